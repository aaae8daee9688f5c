#!/usr/bin/env bash
# Checks udev rules without udev: every line parses as udev reads it, and the checker itself
# rejects each fault it is meant to catch. The packaged file: its card table is complete, every
# card link carries the socket variable, every removable USB disk and USB CD-ROM gets a drive
# letter, and the local line that limits them to the card vendors (the one the guide shows)
# does. A sockets file made by `brenkor_sockets rules`
# (--sockets): each socket has its card-port line and its relay line, and no card table.
# Usage: udev_rules_test.sh RULES_FILE | udev_rules_test.sh --sockets SOCKETS_RULES_FILE
set -uo pipefail

usage="usage: udev_rules_test.sh RULES_FILE | udev_rules_test.sh --sockets SOCKETS_RULES_FILE"
mode=packaged
if [[ ${1:-} == --sockets ]]; then
    mode=sockets
    shift
fi
rules=${1:?$usage}
# The guide shows the local line that limits the drive letters to the card vendors' volumes.
guide=$(dirname "${BASH_SOURCE[0]}")/../../docs/guide.md

match_keys=" ACTION DEVPATH KERNEL KERNELS SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS TAGS RESULT ATTRS CONST TEST "
assign_keys=" GROUP OWNER MODE LABEL GOTO OPTIONS IMPORT RUN SECLABEL "
either_keys=" ENV ATTR SYSCTL TAG NAME SYMLINK PROGRAM "
brace_keys=" ENV ATTR ATTRS SYSCTL CONST IMPORT SECLABEL "
optional_brace_keys=" RUN TEST "
item_re='^[[:space:]]*([A-Z]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*'
# udev keeps these in a link name and replaces any other character with '_'; a $env{NAME}
# in it is replaced by the property's value first.
link_re='^[A-Za-z0-9#+.:=@_/-]+$'
env_re='\$env\{[A-Z0-9_]+\}'
socket_var='$env{BRENKOR_TEST_SOCKET}'
glob_re='[*?[|]'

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
                while [[ $link =~ $env_re ]]; do
                    link=${link/"${BASH_REMATCH[0]}"/}
                done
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

# Drops the socket variable from the links of a card line, which must each carry it right
# after brenkor_test/; status 1 (and a problem) when one does not.
without_socket_var() {
    local i
    for i in "${!links[@]}"; do
        if [[ ${links[i]} != "brenkor_test/$socket_var"* ]]; then
            problem "$number" "link ${links[i]} lacks $socket_var after brenkor_test/"
            return 1
        fi
        links[i]=brenkor_test/${links[i]#"brenkor_test/$socket_var"}
    done
}

# Checks one rules file; prints its problems and returns 1 when there are any.
check_rules() {
    local file=$1 number=0 section="" raw line
    local -A labels=() ignore=() port=() drives=()
    local -a gotos=() table_vendors=() card_volume_lines=()
    local template_value="" narrowing_line="" narrowing_value=""
    problems=()
    while IFS= read -r raw || [[ -n "$raw" ]]; do
        ((++number))
        case $raw in
        "# >>> card table"*) section=cards; continue ;;
        "# >>> relay adapter"*) section=relay; continue ;;
        "# >>> card volumes only"*) section=narrowing; continue ;;
        "# <<< "*) section=""; continue ;;
        esac
        line=$raw
        if [[ ($section == relay || $section == narrowing) && $line == "#SUBSYSTEM"* ]]; then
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
            without_socket_var || continue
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
        elif [[ $section == narrowing ]]; then
            # The local line that limits the drive letters to the card vendors' volumes.
            if value_of ENV BRENKOR_TEST_DRIVES =; then
                template_value=$REPLY
            else
                problem "$number" "the card-volumes template must set ENV{BRENKOR_TEST_DRIVES}"
            fi
        elif value_of ENV BRENKOR_TEST_CARD_VOLUME =; then
            [[ $REPLY == 1 && -n $vendor ]] ||
                problem "$number" "a card-volume line marks the card vendors' volumes with 1"
            card_volume_lines+=("$number:$vendor")
            [[ -n $narrowing_line ]] &&
                problem "$number" "a card-volume line after the narrowing line"
        elif value_of ENV BRENKOR_TEST_DRIVES ==; then
            narrowing_line=$number narrowing_value=$REPLY
            value_of ENV BRENKOR_TEST_CARD_VOLUME !=
            if [[ $REPLY != 1 ]] || ! value_of GOTO "" =; then
                problem "$number" "the narrowing line must skip what is not a card volume"
            fi
        elif ((${#links[@]} > 0)); then
            # A drive letter, as the station reads drive names: every removable USB disk or
            # USB CD-ROM, whoever made it, so that a plain flash disk is ejected too.
            without_socket_var || continue
            if [[ ! ${links[*]} =~ ^brenkor_test/([A-Z]):$ ]]; then
                problem "$number" "a drive line needs one drive link, a letter A-Z and ':'"
                continue
            fi
            local letter=${BASH_REMATCH[1]} kernel
            value_of KERNEL "" ==
            kernel=$REPLY
            case $kernel in
            "sr[0-9]*") drives[cdrom]=$number ;;
            "sd*")
                drives[disk]=$number
                value_of ATTR removable ==
                [[ $REPLY == 1 ]] ||
                    problem "$number" "a disk line without ATTR{removable}==\"1\" links fixed disks"
                ;;
            *) problem "$number" "a drive line matches KERNEL sd* or sr[0-9]*, not '$kernel'" ;;
            esac
            value_of SUBSYSTEMS "" ==
            [[ $REPLY == usb ]] || problem "$number" "a drive line without SUBSYSTEMS==\"usb\""
            [[ -z $vendor ]] ||
                problem "$number" "drive $letter: only vendor $vendor, a flash disk gets no letter"
            value_of ENV UDISKS_IGNORE =
            [[ $REPLY == 1 ]] || problem "$number" "drive $letter: udisks would mount it (UDISKS_IGNORE)"
            [[ -z $narrowing_line ]] && problem "$number" "drive $letter: before the narrowing line"
        elif [[ -n $vendor ]]; then
            problem "$number" "a vendor line outside the card table, neither card volume nor drive"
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
    ((${#card_volume_lines[@]} > 0)) || problem "$number" "no card-volume line"
    for entry in "${card_volume_lines[@]}"; do
        local have
        have=$(tr '|' '\n' <<<"${entry#*:}" | sort -u | paste -sd'|')
        [[ $have == "$wanted" ]] ||
            problem "${entry%%:*}" "card-volume vendors $have are not the card table's $wanted"
    done
    [[ -n ${drives[cdrom]:-} ]] || problem "$number" "no drive line for USB CD-ROMs"
    [[ -n ${drives[disk]:-} ]] || problem "$number" "no drive line for removable USB disks"
    if [[ -z $narrowing_line ]]; then
        problem "$number" "no line that limits the drives to the card volumes"
    elif [[ $narrowing_value != "$template_value" ]]; then
        problem "$narrowing_line" \
            "narrowing tests '$narrowing_value', the local line sets '$template_value'"
    fi
    local template_line="SUBSYSTEM==\"block\", ENV{BRENKOR_TEST_DRIVES}=\"$template_value\""
    if [[ -n $template_value ]] && ! grep -qxF "$template_line" "$guide" 2>/dev/null; then
        problem "$number" "the guide does not show the local line $template_line"
    fi

    ((${#problems[@]} == 0)) && return 0
    printf '  %s\n' "${problems[@]}"
    return 1
}

# Checks a sockets file; prints its problems and returns 1 when there are any.
check_sockets_rules() {
    local file=$1 number=0 raw
    local -A labels=() card=() relay=() ports=()
    local -a gotos=()
    problems=()
    while IFS= read -r raw || [[ -n "$raw" ]]; do
        ((++number))
        [[ $raw =~ ^[[:space:]]*(#|$) ]] && continue
        parse_line "$number" "$raw" || continue
        if value_of LABEL "" =; then
            [[ -n ${labels[$REPLY]:-} ]] && problem "$number" "LABEL $REPLY twice"
            labels[$REPLY]=$number
            continue
        fi
        if value_of GOTO "" =; then
            gotos+=("$number:$REPLY")
            continue
        fi
        if value_of ATTRS idVendor ==; then
            problem "$number" "a card table line in a sockets file: the packaged file holds them"
            continue
        fi
        links_of
        if value_of ENV BRENKOR_TEST_SOCKET =; then
            local socket=$REPLY
            if [[ -z $socket ]]; then
                ((${#keys[@]} == 1)) || problem "$number" "the line that clears the socket must match nothing"
                continue
            fi
            if [[ ! $socket =~ ^socket([1-8])/$ ]]; then
                problem "$number" "BRENKOR_TEST_SOCKET $socket is not socket<N>/ with N from 1 to 8"
                continue
            fi
            local n=${BASH_REMATCH[1]}
            [[ -n ${card[$n]:-} ]] && problem "$number" "socket $n twice"
            card[$n]=$number
            if ! value_of ENV ID_PATH ==; then
                problem "$number" "socket $n without ENV{ID_PATH}"
            elif [[ $REPLY != *?:\* || ${REPLY%:\*} =~ $glob_re ]]; then
                problem "$number" "card port $REPLY must be a plain ID_PATH ending in ':*'"
            else
                [[ -n ${ports[$REPLY]:-} ]] && problem "$number" "card port $REPLY twice"
                ports[$REPLY]=$number
            fi
            ((${#links[@]} == 0)) || problem "$number" "a card-port line makes no links"
        elif ((${#links[@]} > 0)); then
            if [[ ${#links[@]} -ne 1 || ! ${links[0]} =~ ^brenkor_test/socket([1-8])/COM1$ ]]; then
                problem "$number" "a relay line links brenkor_test/socket<N>/COM1 only"
                continue
            fi
            local n=${BASH_REMATCH[1]}
            [[ -n ${relay[$n]:-} ]] && problem "$number" "second relay line for socket $n"
            relay[$n]=$number
            value_of SUBSYSTEM "" ==
            [[ $REPLY == tty ]] || problem "$number" "relay line without SUBSYSTEM==\"tty\""
            value_of ENV ID_MM_DEVICE_IGNORE =
            [[ $REPLY == 1 ]] ||
                problem "$number" "relay line must keep ModemManager away (ID_MM_DEVICE_IGNORE)"
            if value_of ATTRS serial == || value_of ENV ID_PATH ==; then
                [[ $REPLY =~ $glob_re ]] && problem "$number" "relay match $REPLY is a pattern"
            else
                problem "$number" "relay line matches neither ATTRS{serial} nor ENV{ID_PATH}"
            fi
        else
            problem "$number" "neither a card-port line nor a relay line"
        fi
    done <"$file"

    local entry n
    for entry in "${gotos[@]}"; do
        local from=${entry%%:*} target=${entry#*:}
        [[ -n ${labels[$target]:-} && ${labels[$target]} -gt $from ]] ||
            problem "$from" "GOTO $target has no LABEL after it"
    done
    for n in "${!card[@]}"; do
        [[ -n ${relay[$n]:-} ]] || problem "${card[$n]}" "socket $n has no relay line"
    done
    for n in "${!relay[@]}"; do
        [[ -n ${card[$n]:-} ]] || problem "${relay[$n]}" "socket $n has no card-port line"
    done
    ((${#card[@]} > 0)) || problem "$number" "no socket"

    ((${#problems[@]} == 0)) && return 0
    printf '  %s\n' "${problems[@]}"
    return 1
}

passed=0
failed=0
pass() { echo "ok   $1"; ((++passed)); }
fail() { echo "FAIL $1"; ((++failed)); }

# Faults the checker must catch, three fields a row: name, sed script applied to a copy of
# the file, the problem expected.
if [[ $mode == packaged ]]; then
    check=check_rules
    if check_rules "$rules"; then pass "shipped rules"; else fail "shipped rules"; fi
    faults=(
    'card link without the socket variable' '/"1001", SUBSYSTEM/s/$env{BRENKOR_TEST_SOCKET}COM5/COM5/'
        'lacks $env{BRENKOR_TEST_SOCKET}'
    'drive link without the socket variable' '/KERNEL=="sd/s/$env{BRENKOR_TEST_SOCKET}//'
        'lacks $env{BRENKOR_TEST_SOCKET}'
    'link with a substitution other than $env' '/KERNEL=="sr/s/$env{BRENKOR_TEST_SOCKET}/$kernel/'
        'would replace'

    'upper-case product id' '/idProduct}=="140c"/s/140c/140C/g' 'four lower-case hex digits'
    'port line without modem link' '/"1001", SUBSYSTEM/s/, SYMLINK+="brenkor_test\/$env{BRENKOR_TEST_SOCKET}modem"//'
        'without the modem link'
    'port line without interface number' '/"1506", SUBSYSTEM/s/ENV{ID_USB_INTERFACE_NUM}=="02", //'
        'without ENV{ID_USB_INTERFACE_NUM}'
    'interface number of one digit' '/"0117", SUBSYSTEM/s/=="01"/=="1"/' 'not two hex digits'
    'model without ModemManager line' '/"0117", ENV{ID_MM_DEVICE_IGNORE}/d' 'has no ModemManager line'
    'ModemManager line without port line' '/"68a3", SUBSYSTEM/d' 'has no port line'
    'card on the relay port' '/"0031", SUBSYSTEM/s/COM5/COM1/' 'COM1 is the relay'
    'card-volume vendor missing' '/CARD_VOLUME}="1"$/s/|1199//' 'are not the card table'
    'disk letter for any bus' '/KERNEL=="sd/s/SUBSYSTEMS=="usb", //' 'without SUBSYSTEMS=="usb"'
    'CD-ROM letter for any bus' '/KERNEL=="sr/s/SUBSYSTEMS=="usb", //' 'without SUBSYSTEMS=="usb"'
    'fixed disks linked' '/KERNEL=="sd/s/ATTR{removable}=="1", //' 'links fixed disks'
    'disk letter for card vendors only' '/KERNEL=="sd/s/^/ATTRS{idVendor}=="12d1", /'
        'a flash disk gets no letter'
    'no disk letter' '/KERNEL=="sd/d' 'no drive line for removable USB disks'
    'volume left to udisks' '/KERNEL=="sr/s/ENV{UDISKS_IGNORE}="1", //' 'UDISKS_IGNORE'
    'narrowing line missing' '/ENV{BRENKOR_TEST_DRIVES}=="cards"/d' 'no line that limits'
    'narrowing on another value' '/ENV{BRENKOR_TEST_DRIVES}=="cards"/s/"cards"/"card"/'
        "the local line sets 'cards'"
    'narrowing skipping card volumes' '/ENV{BRENKOR_TEST_DRIVES}=="cards"/s/!="1"/=="1"/'
        'must skip what is not a card volume'
    'local line the guide does not show' '/^#SUBSYSTEM=="block"/s/"cards"/"vendors"/'
        'the guide does not show'
    'assignment to a match key' '/"1001", SUBSYSTEM/s/SUBSYSTEM=="tty"/SUBSYSTEM="tty"/'
        'can only be matched'
    'unknown key' '/"1436", ENV/s/ATTRS{idVendor}/ATRS{idVendor}/' 'unknown key ATRS'
    'unquoted value' 's/MODE="0660"/MODE=0660/' 'cannot parse'
    'missing comma' '/"140c", SUBSYSTEM/s/", SYMLINK/" SYMLINK/' "missing ','"
    'GOTO to no label' '0,/brenkor_test_storage_end/s//brenkor_test_storge_end/' 'has no LABEL'
    'drive link without colon' 's/SOCKET}F:"/SOCKET}F"/' 'one drive link'
    'link name udev would change' '/KERNEL=="sr/s/SOCKET}E:/SOCKET}E;/' 'would replace'
    'relay template on COM2' '/^#SUBSYSTEM.*ID_PATH/s/COM1/COM2/' 'must link COM1 only'
    )
else
    check=check_sockets_rules
    if check_sockets_rules "$rules"; then pass "sockets rules"; else fail "sockets rules"; fi
    faults=(
    'card port without :*' '0,/:\*", ENV{BRENKOR_TEST_SOCKET}/s//", ENV{BRENKOR_TEST_SOCKET}/'
        "ending in ':*'"
    'card port as a pattern' '0,/-usb-0:/s//-usb-?:/' "ending in ':*'"
    'socket value without its slash' 's/="socket1\/"/="socket1"/' 'with N from 1 to 8'
    'socket 9' 's/="socket2\/"/="socket9\/"/' 'with N from 1 to 8'
    'socket given twice' '/="socket1\/"/p' 'socket 1 twice'
    'socket without relay line' '/socket1\/COM1/d' 'socket 1 has no relay line'
    'relay line without card port' '/="socket2\/"/d' 'socket 2 has no card-port line'
    'relay link in the root' '0,/socket1\/COM1/s//COM1/' 'socket<N>/COM1 only'
    'relay without ModemManager ignore' '/socket1\/COM1/s/ENV{ID_MM_DEVICE_IGNORE}="1", //'
        'ID_MM_DEVICE_IGNORE'
    'relay serial as a pattern' '0,/ATTRS{serial}=="/s//ATTRS{serial}=="*/' 'is a pattern'
    'card table line' '$a ATTRS{idVendor}=="12d1", ATTRS{idProduct}=="1001", ENV{ID_MM_DEVICE_IGNORE}="1"'
        'card table line'
    'missing comma' '0,/", SYMLINK/s//" SYMLINK/' "missing ','"
    'GOTO to no label' '$d' 'has no LABEL'
    )
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((row = 0; row < ${#faults[@]}; row += 3)); do
    name=${faults[row]} script=${faults[row + 1]} expected=${faults[row + 2]}
    sed -e "$script" "$rules" >"$work/rules"
    if cmp -s "$rules" "$work/rules"; then
        fail "$name (the sed script changed nothing)"
        continue
    fi
    output=$("$check" "$work/rules")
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
