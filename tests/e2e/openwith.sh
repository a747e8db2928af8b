#!/usr/bin/env bash
# End-to-end: "open with" from a file manager. gio launches the installed desktop entry
# with a roll whose name has a space, as a file manager hands it over (%f); the window
# loads it, and the roll saved through the menu shows that it did. A second roll opened so
# goes to the same window.
# Usage (on an X server, e.g. under tests/xsession.sh): openwith.sh DESKTOP_ENTRY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
entry="$1"
fixtures="$2"
artifacts="$3"
e2e_name=e2e-openwith
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cp "$fixtures/roll.xls" "$work/名簿 2年.xls"

gio launch "$entry" "$work/名簿 2年.xls" || fail "gio launch failed"
main=""
titled() { main="$(xdotool search --onlyvisible --name '^Quennet$' 2>/dev/null | head -1)" && [[ -n "$main" ]]; }
wait_until "the main window" titled
pid="$(xdotool getwindowpid "$main")"

# Save through the menu: the file shows which roll was loaded (once the load, which runs
# after the window shows, has ended).
save_until_lines "$main" "$work/opened.csv" 4 # the 4 rows of roll.xls
grep -q ',B01,1B,1,' opened.csv || fail "opened.csv is not roll.xls"

# A second roll opened the same way while the window runs: the same window loads it, and no
# second one comes.
cp "$fixtures/roll1199.xlsx" "$work/名簿 全員.xlsx"
gio launch "$entry" "$work/名簿 全員.xlsx" || fail "the second gio launch failed"
save_until_lines "$main" "$work/second.csv" 1199
[[ $(xdotool search --onlyvisible --name '^Quennet$' | grep -c .) -eq 1 ]] ||
    fail "a second window came"
[[ $(pgrep -c -f -- "$work/名簿") -eq 1 ]] || fail "a second process stayed"

# Nothing unsaved: the menu's exit ends the program without a question.
focus "$main"
xdotool key alt+f x
wait_ended --not-ours
echo "e2e-openwith: 1 passed, 0 failed"
