#!/usr/bin/env bash
# End-to-end: a real drag and drop of two files from another program onto the full-roll
# grid; only the first is loaded, and the saved roll shows it.
# Usage (on an X server, e.g. under tests/xsession.sh): drop.sh VARNOLT_BINARY DRAGSOURCE_BINARY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
app="$1"
source_app="$2"
fixtures="$3"
artifacts="$4"
e2e_name=e2e-drop
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

"$app" &
pid=$!
# The source reports each drag it starts and ends on its standard output. A source that ends
# before its window shows (a connection to the display refused in a busy moment) is started
# again, three times at most.
start_source() {
    "$source_app" "$fixtures/roll.xls" "$fixtures/roll1199.xlsx" >"$work/drag.log" &
    spid=$!
    helpers+=("$spid")
}
start_source
main="$(wait_main)"
source_visible() {
    if ! kill -0 "$spid" 2>/dev/null && ((tries < 3)); then
        tries=$((tries + 1))
        start_source
    fi
    src="$(xdotool search --onlyvisible --pid "$spid" 2>/dev/null | head -1)" && [[ -n "$src" ]]
}
tries=1
wait_until "the drag source window" source_visible

# Press in the source and wait until its drag runs: a release that came before the drag
# grabbed the pointer would leave the drag waiting for ever.
logged() { grep -qx "$1" "$work/drag.log"; }
xdotool mousemove --window "$src" 100 100 mousedown 1
wait_until "the drag to start" logged started
# Move in steps onto the grid of the Tally tab, release.
for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --window "$main" $((100 + step * 10)) $((200 + step * 5))
    sleep 0.1
done
xdotool mouseup 1
drag_ended() { grep -q '^ended ' "$work/drag.log"; }
wait_until "the drag to end" drag_ended
logged "ended copy" || fail "the drop was refused: $(grep '^ended ' "$work/drag.log")"

# Save through the menu: the file shows which roll the drop loaded.
save_until_lines "$main" "$work/dropped.csv" 4 # the 4 rows of roll.xls
grep -q ',B01,1B,1,' dropped.csv || fail "dropped.csv is not roll.xls"
echo "e2e-drop: 1 passed, 0 failed"
