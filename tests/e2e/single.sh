#!/usr/bin/env bash
# End-to-end: one window per user session. Later starts of the program, as a file manager's
# "open with" makes them, hand their file to the running window and end with 0: the window
# loads it as a dropped file (the save question first when check-ins are unsaved), once an
# open box of the window is closed; a start without a file only brings the window to the front.
# Usage (on an X server, e.g. under tests/xsession.sh): single.sh VARNOLT_BINARY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
app="$1"
fixtures="$2"
artifacts="$3"
e2e_name=e2e-single
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cp "$fixtures/roll.xls" "$work/名簿 2年.xls"
cp "$fixtures/roll1199.xlsx" "$work/roll1199.xlsx"

"$app" &
pid=$!
main="$(wait_main)"

# A later start with a file, from another folder: it ends with 0 at once, the window loads it.
later() { # [FILE]: starts the program again and waits for it to end; its exit code
    local status=0
    (cd / && timeout 60 "$app" "$@") || status=$?
    [[ $status -eq 0 ]] || fail "a later start ended with $status"
    [[ $(xdotool search --onlyvisible --name '^Quennet$' | grep -c .) -eq 1 ]] ||
        fail "more than one window after a later start"
}
later "$work/名簿 2年.xls"
save_until_lines "$main" "$work/handed.csv" 4 # the 4 rows of roll.xls

# An unsaved check-in: the next file handed over first brings the save question, as a drop does.
focus "$main"
xdotool mousemove --window "$main" 92 36 click 1
xdotool type --delay 15 B01
xdotool key Return
later "$work/roll1199.xlsx"
box="$(wait_named 確認)" # the save question
focus "$box"
xdotool key alt+n # 「いいえ」: no save, the file is loaded
save_until_lines "$main" "$work/big.csv" 1199 # the 1,199 rows of roll1199.xlsx

# While a box of the window is open (About), a handed file waits for it to close: the save
# question it brings never comes over another box.
focus "$main"
xdotool mousemove --window "$main" 92 36 click 1
xdotool type --delay 15 S00001
xdotool key Return
xdotool key alt+h a
about="$(wait_named バージョン情報)"
later "$work/名簿 2年.xls"
# A second start, without a file, is answered only after the window has taken the first
# one's file: by then that file waits with the window's requests or has brought its question.
later
named_gone 確認 || fail "the handed file did not wait for the About box"
focus "$about"
xdotool key Return # OK
box="$(wait_named 確認)" # the save question, after the About box
named_gone バージョン情報 || fail "the About box is still open"
focus "$box"
xdotool key alt+n
save_until_lines "$main" "$work/after_about.csv" 4 # roll.xls again

# Without a file: the window stays as it is, and the start ends with 0.
later
focus "$main"
xdotool key alt+f x
wait_ended
echo "e2e-single: 1 passed, 0 failed"
