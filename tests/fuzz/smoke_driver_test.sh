#!/usr/bin/env bash
# The suite's fuzz driver on a target with a planted fault: the random variations reach it, the
# run stops on it and keeps the input that broke it; without seeds or with a bad command line it
# says so and exits with 2.
# Usage: smoke_driver_test.sh BROKEN_TARGET_SMOKE
set -uo pipefail
smoke=${1:?usage: smoke_driver_test.sh BROKEN_TARGET_SMOKE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir "$work/seeds" "$work/empty"
printf 'abc' >"$work/seeds/one"
"$smoke" --seconds 20 --crash "$work/crash" "$work/seeds" >"$work/out" 2>"$work/err"
status=$?
((status != 0)) || fail "the planted fault was not found (exit 0)"
grep -q "broken: no X in the input" "$work/err" || fail "the broken property was not named"
[[ -f $work/crash ]] && grep -q X "$work/crash" || fail "the breaking input was not kept"

"$smoke" --seconds 1 --crash "$work/crash2" "$work/empty" >/dev/null 2>"$work/err"
(($? == 2)) || fail "no seeds: exit $? instead of 2"
grep -q "no seeds" "$work/err" || fail "no seeds: not said"

"$smoke" --seconds zero --crash "$work/crash2" "$work/seeds" >/dev/null 2>&1
(($? == 2)) || fail "a bad --seconds was taken"

((failures == 0)) && echo "smoke driver: all checks passed"
exit $((failures > 0))
