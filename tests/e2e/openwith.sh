#!/usr/bin/env bash
# End-to-end: "open with" from a file manager. gio launches the installed desktop entry
# with a roll whose name has a space, as a file manager hands it over (%f); the window
# loads it, and the roll saved through the menu shows that it did.
# Usage (under xvfb-run): openwith.sh DESKTOP_ENTRY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
entry="$1"
fixtures="$2"
artifacts="$3"
work="$(mktemp -d)"
mkdir -p "$artifacts"
cp "$fixtures/roll.xls" "$work/名簿 2年.xls"
cd "$work"
export XDG_STATE_HOME="$work/state" # recovery data of this run, not the user's
pid=""

fail() {
    echo "e2e-openwith: FAIL: $*" >&2
    import -window root "$artifacts/openwith-failure.png" 2>/dev/null || true
    exit 1
}
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

gio launch "$entry" "$work/名簿 2年.xls" || fail "gio launch failed"
main="$(timeout 60 xdotool search --sync --onlyvisible --name '^Quennet$' | head -1)" ||
    fail "no window"
pid="$(xdotool getwindowpid "$main")"
sleep 1 # the roll is loaded once the message loop runs

# Save through the menu: the file shows which roll was loaded.
xdotool windowfocus --sync "$main"
xdotool key alt+f s
dlg=""
for ((i = 0; i < 300; i++)); do
    dlg="$(xdotool search --onlyvisible --pid "$pid" | grep -vx "$main" | head -1 || true)"
    [[ -n "$dlg" ]] && break
    sleep 0.1
done
[[ -n "$dlg" ]] || fail "no save dialog"
xdotool windowfocus --sync "$dlg"
xdotool type --delay 15 "$work/opened.csv"
xdotool key Return
for ((i = 0; i < 300; i++)); do
    [[ -f opened.csv ]] && break
    sleep 0.1
done
[[ -f opened.csv ]] || fail "nothing saved: the roll was not loaded"
lines=$(wc -l <opened.csv)
[[ $lines -eq 4 ]] || fail "opened.csv has $lines lines, expected the 4 of roll.xls"
grep -q ',B01,1B,1,' opened.csv || fail "opened.csv is not roll.xls"

# Nothing unsaved: the menu's exit ends the program without a question.
xdotool windowfocus --sync "$main"
xdotool key alt+f x
for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the tool did not end"
pid=""
echo "e2e-openwith: 1 passed, 0 failed"
