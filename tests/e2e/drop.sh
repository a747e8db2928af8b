#!/usr/bin/env bash
# End-to-end: a real drag and drop of two files from another program onto the full-roll
# grid; only the first is loaded, and the saved roll shows it.
# Usage (under xvfb-run): drop.sh VARNOLT_BINARY DRAGSOURCE_BINARY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
app="$1"
source_app="$2"
fixtures="$3"
artifacts="$4"
work="$(mktemp -d)"
# Recovery data of the run stays in the run's folder.
export XDG_STATE_HOME="$work/state"
mkdir -p "$artifacts"
cd "$work"
unset XDG_CURRENT_DESKTOP QT_QPA_PLATFORMTHEME

fail() {
    echo "e2e-drop: FAIL: $*" >&2
    import -window root "$artifacts/drop-failure.png" 2>/dev/null || true
    exit 1
}

"$app" &
pid=$!
"$source_app" "$fixtures/roll.xls" "$fixtures/roll1199.xlsx" &
spid=$!
trap 'kill $pid $spid 2>/dev/null || true; rm -rf "$work"' EXIT
main="$(xdotool search --sync --onlyvisible --pid "$pid" | head -1)"
src="$(xdotool search --sync --onlyvisible --name '^dragsource$' | head -1)"

# Press in the source, move in steps onto the grid of the Tally tab, release.
xdotool mousemove --window "$src" 100 100 mousedown 1
for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --window "$main" $((100 + step * 10)) $((200 + step * 5))
    sleep 0.1
done
xdotool mouseup 1

# Save through the menu: the file shows which roll the drop loaded.
xdotool windowfocus --sync "$main"
xdotool key alt+f s
for ((i = 0; i < 300; i++)); do
    dlg="$(xdotool search --onlyvisible --pid "$pid" | grep -vx "$main" | head -1 || true)"
    [[ -n "$dlg" ]] && break
    sleep 0.1
done
[[ -n "$dlg" ]] || fail "no save dialog"
xdotool windowfocus --sync "$dlg"
xdotool type --delay 15 "$work/dropped.csv"
xdotool key Return
for ((i = 0; i < 300; i++)); do
    [[ -f dropped.csv ]] && break
    sleep 0.1
done
[[ -f dropped.csv ]] || fail "nothing saved"
lines=$(wc -l < dropped.csv)
[[ $lines -eq 4 ]] || fail "dropped.csv has $lines lines, expected the 4 of roll.xls"
grep -q ',B01,1B,1,' dropped.csv || fail "dropped.csv is not roll.xls"
echo "e2e-drop: 1 passed, 0 failed"
