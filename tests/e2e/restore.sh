#!/usr/bin/env bash
# End-to-end: a roll call killed with an unsaved check-in comes back at the next start. 復元
# (Enter in the offer) brings it back on the Registration tab with the focus in the ID box,
# so an ID scanned at once, with no click, is checked in.
# Usage (on an X server, e.g. under tests/xsession.sh): restore.sh VARNOLT_BINARY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
app="$1"
fixtures="$2"
artifacts="$3"
e2e_name=e2e-restore
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cp "$fixtures/roll.xls" "$work/roll.xls"

"$app" "$work/roll.xls" &
pid=$!
main="$(wait_main)"
# Until the load has ended the window drops clicks and keys: the ID is typed again until
# hist.txt has it (a second A01 after the first is a repeat, which leaves no line).
checked_in() {
    focus "$main"
    xdotool mousemove --window "$main" 92 36 click 1
    xdotool type --delay 15 A01
    xdotool key Return
    grep -q '^A01, ' hist.txt 2>/dev/null
}
wait_until "the check-in of A01" checked_in
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=""

start_and_restore
# No click: the next ID goes to the ID box.
xdotool type --delay 15 A02
xdotool key Return
wait_until "A02 in hist.txt" grep -q '^A02, ' hist.txt

save_through_menu "$main" "$work/restored.csv"
grep -q $'^1,A01,' restored.csv || fail "restored.csv lacks the check-in before the kill"
grep -q $'^1,A02,' restored.csv || fail "restored.csv lacks the check-in after the restore"
focus "$main"
xdotool key alt+f x # saved: no question
wait_ended
echo "e2e-restore: 1 passed, 0 failed"
