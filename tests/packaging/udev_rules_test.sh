#!/usr/bin/env bash
# Checks the packaged udev rules without udev: every line parses as udev reads it, the card
# table is complete, and the checker itself rejects each fault it is meant to catch.
# Usage: udev_rules_test.sh RULES_FILE
set -uo pipefail

rules=${1:?usage: udev_rules_test.sh RULES_FILE}

match_keys=" ACTION DEVPATH KERNEL KERNELS SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS TAGS RESULT ATTRS CONST TEST "
assign_keys=" GROUP OWNER MODE LABEL GOTO OPTIONS IMPORT RUN SECLABEL "
either_keys=" ENV ATTR SYSCTL TAG NAME SYMLINK PROGRAM "
brace_keys=" ENV ATTR ATTRS SYSCTL CONST IMPORT SECLABEL "
optional_brace_keys=" RUN TEST "
item_re='^[[:space:]]*([A-Z]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*'
# udev keeps these in a link name and replaces any other character with '_'.
link_re='^[A-Za-z0-9#+.:=@_/-]+$'

problems=()
problem() { problems+=("line $1: $2"); }

# Parses one rule line into the arrays keys, attrs, ops, values; reports what udev would refuse.
parse_line() {
    local number=$1 rest=$2
    keys=() attrs=() ops=() values=()
    while [[ -n "$rest" ]]; do
        if ! [[ "$rest" =~ $item_re ]]; then
            problem "$number" "cannot parse at: $rest"
            return 1
        fi
        local key=${BASH_REMATCH[1]} brace=${BASH_REMATCH[2]} attr=${BASH_REMATCH[3]}
        local op=${BASH_REMATCH[4]} value=${BASH_REMATCH[5]}
        rest=${rest:${#BASH_REMATCH[0]}}
        if [[ -n "$rest" ]]; then
            if [[ "$rest" != ,* ]]; then
                problem "$number" "missing ',' before: $rest"
                return 1
            fi
            rest=${rest#,}
        fi
        local is_match=0
        [[ $op == "==" || $op == "!=" ]] && is_match=1
        if [[ $match_keys == *" $key "* ]]; then
            ((is_match)) || problem "$number" "$key can only be matched, not assigned with $op"
        elif [[ $assign_keys == *" $key "* ]]; then
            ((is_match)) && problem "$number" "$key can only be assigned, not matched with $op"
        elif [[ $either_keys != *" $key "* ]]; then
            problem "$number" "unknown key $key"
        fi
        if [[ $brace_keys == *" $key "* && -z "$attr" ]]; then
            problem "$number" "$key needs {name}"
        elif [[ -n "$brace" && $brace_keys != *" $key "* && $optional_brace_keys != *" $key "* ]]; then
            problem "$number" "$key takes no {name}"
        fi
        case $key in
        MODE) [[ $value =~ ^0?[0-7]{3}$ ]] || problem "$number" "MODE $value is not octal" ;;
        SYMLINK)
            local link words=()
            ((is_match)) || read -ra words <<<"$value"
            for link in "${words[@]}"; do
                [[ $link =~ $link_re ]] ||
                    problem "$number" "link $link has a character udev would replace with '_'"
            done
            ;;
        esac
        keys+=("$key") attrs+=("$attr") ops+=("$op") values+=("$value")
    done
}

# REPLY = the value of KEY{ATTR} with operator OP on the parsed line; status 1 when absent.
value_of() {
    local i
    REPLY=""
    for i in "${!keys[@]}"; do
        if [[ ${keys[i]} == "$1" && ${attrs[i]} == "$2" && ${ops[i]} == "$3" ]]; then
            REPLY=${values[i]}
            return 0
        fi
    done
    return 1
}

# links = the links that the parsed line adds.
links_of() {
    local i
    links=()
    for i in "${!keys[@]}"; do
        if [[ ${keys[i]} == SYMLINK && ${ops[i]} != "==" && ${ops[i]} != "!=" ]]; then
            local -a words
            read -ra words <<<"${values[i]}"
            links+=("${words[@]}")
        fi
    done
}

# Checks one rules file; prints its problems and returns 1 when there are any.
check_rules() {
    local file=$1 number=0 section="" raw line
    local -A labels=() ignore=() port=()
    local -a gotos=() table_vendors=() storage_lines=()
    problems=()
    while IFS= read -r raw || [[ -n "$raw" ]]; do
        ((++number))
        case $raw in
        "# >>> card table"*) section=cards; continue ;;
        "# >>> relay adapter"*) section=relay; continue ;;
        "# <<< "*) section=""; continue ;;
        esac
        line=$raw
        if [[ $section == relay && $line == "#SUBSYSTEM"* ]]; then
            line=${line#\#}  # a template line: it must work once uncommented
        fi
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        parse_line "$number" "$line" || continue

        if value_of LABEL "" =; then
            [[ -n ${labels[$REPLY]:-} ]] && problem "$number" "LABEL $REPLY twice"
            labels[$REPLY]=$number
        fi
        value_of GOTO "" = && gotos+=("$number:$REPLY")

        local vendor product
        value_of ATTRS idVendor ==
        vendor=$REPLY
        value_of ATTRS idProduct ==
        product=$REPLY
        links_of
        if [[ $section == cards ]]; then
            if [[ ! $vendor =~ ^[0-9a-f]{4}$ || ! $product =~ ^[0-9a-f]{4}$ ]]; then
                problem "$number" "vendor and product must be four lower-case hex digits"
                continue
            fi
            local id=$vendor:$product
            table_vendors+=("$vendor")
            if ((${#links[@]} == 0)); then
                value_of ENV ID_MM_DEVICE_IGNORE =
                [[ $REPLY == 1 ]] ||
                    problem "$number" "a card line without links must set ID_MM_DEVICE_IGNORE"
                ignore[$id]=$number
                continue
            fi
            [[ -n ${port[$id]:-} ]] && problem "$number" "second port line for $id"
            port[$id]=$number
            value_of SUBSYSTEM "" ==
            [[ $REPLY == tty ]] || problem "$number" "port line without SUBSYSTEM==\"tty\""
            if ! value_of ENV ID_USB_INTERFACE_NUM ==; then
                problem "$number" "port line without ENV{ID_USB_INTERFACE_NUM}"
            elif [[ ! $REPLY =~ ^[0-9a-f]{2}$ ]]; then
                problem "$number" "interface number $REPLY is not two hex digits"
            fi
            local link modem=0 coms=()
            for link in "${links[@]}"; do
                [[ $link == brenkor_test/modem ]] && modem=1
                [[ $link == brenkor_test/COM* ]] && coms+=("${link#brenkor_test/}")
            done
            ((modem)) || problem "$number" "port line without the modem link"
            if ((${#coms[@]} != 1)); then
                problem "$number" "port line needs exactly one COM link"
            elif [[ ! ${coms[0]} =~ ^COM([1-9][0-9]*)$ ]] ||
                ((BASH_REMATCH[1] < 2 || BASH_REMATCH[1] > 256)); then
                problem "$number" "${coms[0]}: a card's port is COM2 to COM256 (COM1 is the relay's)"
            fi
        elif [[ $section == relay ]]; then
            [[ ${links[*]} == brenkor_test/COM1 ]] || problem "$number" "relay template must link COM1 only"
            value_of ENV ID_MM_DEVICE_IGNORE =
            [[ $REPLY == 1 ]] ||
                problem "$number" "relay template must keep ModemManager away (ID_MM_DEVICE_IGNORE)"
        elif [[ -n $vendor ]]; then
            # A storage volume of a card: one drive link, as the station reads drive names.
            [[ ${links[*]} =~ ^brenkor_test/[A-Z]:$ ]] ||
                problem "$number" "a storage line needs one drive link, a letter A-Z and ':'"
            storage_lines+=("$number:$vendor")
        fi
    done <"$file"

    local entry
    for entry in "${gotos[@]}"; do
        local from=${entry%%:*} target=${entry#*:}
        [[ -n ${labels[$target]:-} && ${labels[$target]} -gt $from ]] ||
            problem "$from" "GOTO $target has no LABEL after it"
    done
    local id
    for id in "${!port[@]}"; do
        [[ -n ${ignore[$id]:-} ]] || problem "${port[$id]}" "$id has no ModemManager line"
    done
    for id in "${!ignore[@]}"; do
        [[ -n ${port[$id]:-} ]] || problem "${ignore[$id]}" "$id has no port line"
    done
    ((${#port[@]} > 0)) || problem "$number" "the card table is empty"
    local wanted
    wanted=$(printf '%s\n' "${table_vendors[@]}" | sort -u | paste -sd'|')
    ((${#storage_lines[@]} > 0)) || problem "$number" "no drive-letter lines"
    for entry in "${storage_lines[@]}"; do
        local have
        have=$(tr '|' '\n' <<<"${entry#*:}" | sort -u | paste -sd'|')
        [[ $have == "$wanted" ]] ||
            problem "${entry%%:*}" "storage vendors $have are not the card table's $wanted"
    done

    ((${#problems[@]} == 0)) && return 0
    printf '  %s\n' "${problems[@]}"
    return 1
}

passed=0
failed=0
pass() { echo "ok   $1"; ((++passed)); }
fail() { echo "FAIL $1"; ((++failed)); }

# The shipped rules.
if check_rules "$rules"; then pass "shipped rules"; else fail "shipped rules"; fi

# Faults the checker must catch, three fields a row: name, sed script applied to a copy of
# the shipped file, the problem expected.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=(
    'upper-case product id' '/idProduct}=="140c"/s/140c/140C/g' 'four lower-case hex digits'
    'port line without modem link' '/"1001", SUBSYSTEM/s/, SYMLINK+="brenkor_test\/modem"//'
        'without the modem link'
    'port line without interface number' '/"1506", SUBSYSTEM/s/ENV{ID_USB_INTERFACE_NUM}=="02", //'
        'without ENV{ID_USB_INTERFACE_NUM}'
    'interface number of one digit' '/"0117", SUBSYSTEM/s/=="01"/=="1"/' 'not two hex digits'
    'model without ModemManager line' '/"0117", ENV{ID_MM_DEVICE_IGNORE}/d' 'has no ModemManager line'
    'ModemManager line without port line' '/"68a3", SUBSYSTEM/d' 'has no port line'
    'card on the relay port' '/"0031", SUBSYSTEM/s/COM5/COM1/' 'COM1 is the relay'
    'storage vendor missing' '/KERNEL=="sr/s/|1199//' 'are not the card table'
    'assignment to a match key' '/"1001", SUBSYSTEM/s/SUBSYSTEM=="tty"/SUBSYSTEM="tty"/'
        'can only be matched'
    'unknown key' '/"1436", ENV/s/ATTRS{idVendor}/ATRS{idVendor}/' 'unknown key ATRS'
    'unquoted value' 's/MODE="0660"/MODE=0660/' 'cannot parse'
    'missing comma' '/"140c", SUBSYSTEM/s/", SYMLINK/" SYMLINK/' "missing ','"
    'GOTO to no label' '0,/brenkor_test_storage_end/s//brenkor_test_storge_end/' 'has no LABEL'
    'drive link without colon' 's/brenkor_test\/F:"/brenkor_test\/F"/' 'one drive link'
    'link name udev would change' '/KERNEL=="sr/s/brenkor_test\/E:/brenkor_test\/E;/' 'would replace'
    'relay template on COM2' '/^#SUBSYSTEM.*ID_PATH/s/COM1/COM2/' 'must link COM1 only'
)
for ((row = 0; row < ${#faults[@]}; row += 3)); do
    name=${faults[row]} script=${faults[row + 1]} expected=${faults[row + 2]}
    sed -e "$script" "$rules" >"$work/rules"
    if cmp -s "$rules" "$work/rules"; then
        fail "$name (the sed script changed nothing)"
        continue
    fi
    output=$(check_rules "$work/rules")
    status=$?
    if ((status != 0)) && [[ $output == *"$expected"* ]]; then
        pass "$name"
    else
        fail "$name: wanted a problem '$expected', got:"
        echo "$output"
    fi
done

echo "$passed passed, $failed failed"
((failed == 0))
