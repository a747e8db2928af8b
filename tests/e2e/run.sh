#!/usr/bin/env bash
# End-to-end: the real binary on a virtual X server, driven only through keyboard and mouse
# with xdotool, as a teacher drives it; the saved files are checked from outside.
# Usage (on an X server, e.g. under tests/xsession.sh): run.sh VARNOLT_BINARY FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
app="$1"
fixtures="$2"
artifacts="$3"
e2e_name=e2e
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cp "$fixtures/roll.xlsx" "$work/roll.xlsx"

"$app" &
pid=$!

type_in_dialog() { # title text: the text, then Enter; waits until the dialog has gone
    local d
    d="$(wait_named "$1")"
    focus "$d"
    xdotool type --delay 15 "$2"
    xdotool key Return
    wait_until "the dialog 「$1」 to close" named_gone "$1"
    focus "$main"
}
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }
menu() { focus "$main"; xdotool key "alt+f" "$1"; }

main="$(wait_main)"
wait_windows 1
focus "$main"

# Open the roll through the menu and the file dialog.
menu o
type_in_dialog 開く "$work/roll.xlsx"

# Registration tab: found, unknown, repeated-after-unknown (ignored), found. Until the load has
# ended the window drops clicks and keys: the first ID is typed again until hist.txt has it (a
# second A01 that came after the first is a repeat, which leaves no line).
first_checked_in() {
    click 92 36
    xdotool type --delay 15 A01
    xdotool key Return
    grep -q '^A01, ' hist.txt 2>/dev/null
}
wait_until "the first check-in" first_checked_in
for id in ZZZ A01 A02; do
    xdotool type --delay 15 "$id"
    xdotool key Return
done

# Tally tab: a click on the header of the count column sorts both rolls.
click 275 36
click 30 98

# Save through the menu and the dialog.
menu s
type_in_dialog "$save_dialog_title" "$work/result"

# One more check-in, then close: the save question comes, Yes saves.
click 92 36
xdotool type --delay 15 B01
xdotool key Return
# A paste with a line break: only its first line reaches the box and hist.txt.
printf 'ZZZ\r\nFAKE, 2020/01/01, 00:00:00\r\n' | xclip -selection clipboard
xdotool key ctrl+v
xdotool key Return
menu x
# The question comes over the window, which stays until it is answered (キャンセル keeps it).
box="$(wait_named 確認)"
focus "$box"
xdotool key Return # "出欠を保存しますか？": Yes is the default button
dlg="$(wait_named "$save_dialog_title")"
focus "$dlg"
xdotool type --delay 15 "$work/final.csv"
xdotool key Return
wait_ended

# From outside: the saved bytes and hist.txt.
bom=$'\xEF\xBB\xBF'
expected_result="${bom}確認,学籍番号,クラス,出席番号,学生氏名"$'\r\n'",B01,1B,1,\"鈴木 \"\"一郎\"\"\""$'\r\n'"1,A01,1A,1,\"山田 太郎\""$'\r\n'"1,A02,1A,2,\"佐藤, 花子\""$'\r\n'
[[ -f result.csv ]] || fail "result.csv was not saved"
if [[ "$(cat result.csv; echo .)" != "${expected_result}." ]]; then
    od -c result.csv | head -20 >&2
    fail "result.csv differs"
fi
grep -q $'^1,B01,' final.csv || fail "final.csv lacks the last check-in"
mapfile -t lines < <(tr -d '\r' < hist.txt | cut -d, -f1)
[[ "${lines[*]}" == "A01 ZZZ A02 B01 ZZZ" ]] || fail "hist.txt holds: ${lines[*]}"
grep -Eqc $'^A01, [0-9]{4}/[0-9]{2}/[0-9]{2}, [0-9]{2}:[0-9]{2}:[0-9]{2}\r$' hist.txt ||
    fail "hist.txt line format"
echo "e2e: 1 passed, 0 failed"
