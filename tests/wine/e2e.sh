#!/usr/bin/env bash
# End-to-end on Windows, under Wine on a virtual X server with a window manager, in a Japanese
# locale and with no XDG_* variable (so that the program keeps its data where Windows keeps
# it, in %LOCALAPPDATA%):
#  1. setup.exe /S into a scratch Wine prefix: program, shortcut, "open with", Apps & features;
#  2. the installed program opens a roll (.xlsx, Japanese folder and file names) through the
#     system's file dialog, takes a found, an unknown and a repeated ID typed with xdotool and
#     saves through the menu: the saved CSV and hist.txt (time stamps aside) are the bytes the
#     Linux build writes on the same steps;
#  3. check-ins, a hard kill (taskkill /F) and a new start, three times: each time the offer
#     comes and 復元 restores the roll call, so that the last save holds every check-in;
#  4. over the running program, setup (silent and interactive) and the uninstaller refuse
#     with exit code 3 and change nothing, and the program goes on working; once it has
#     ended, setup succeeds;
#  5. the uninstaller with recovery data present keeps it, asked (its default answer) and
#     with /S, and removes the program, its entries and the Apps & features entry;
#  6. a clean /S install and uninstall leave no file or registry key that was not there.
# Usage (on an X server with a session bus, e.g. under dbus-run-session -- tests/xsession.sh):
#   e2e.sh SETUP_EXE LINUX_VARNOLT FIXTURE_DIR ARTIFACT_DIR
set -euo pipefail
setup="$(realpath "$1")"
linux_app="$(realpath "$2")"
fixtures="$(realpath "$3")"
mkdir -p "$4"
artifacts="$(realpath "$4")"
e2e_name=e2e-wine
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

# No XDG_* variable reaches the Windows program (the Linux build gets its own below).
linux_env=(XDG_STATE_HOME="$XDG_STATE_HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"
    XDG_CONFIG_HOME="$work/linux/config" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb)
while read -r name; do unset "$name"; done < <(compgen -e | grep '^XDG_' || true)

# Wine writes its prefix and the user's folders under HOME: both stay in the run's folder.
export HOME="$work/home"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all WINEARCH=win64
# No sound card here: Wine's sound drivers would only fill the log.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv,winepulse.drv=d"
# A Japanese locale, made for this run where the system has none.
unset LC_ALL LANGUAGE
export LANG=ja_JP.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
    mkdir -p "$work/locale"
    localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" 2>/dev/null ||
        fail "cannot make the ja_JP.UTF-8 locale (package locales)"
    export LOCPATH="$work/locale"
fi
mkdir -p "$HOME"
wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
wineserver=/usr/lib/wine/wineserver
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver)"
openbox --sm-disable >/dev/null 2>&1 &
helpers+=($!)
# Programs start once the window manager runs: a window mapped while it takes over the
# screen may never be shown.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
cleanup_wine() { timeout 20 "$wineserver" -k 2>/dev/null || true; }
trap 'cleanup_wine; cleanup' EXIT

wait_until "the window manager" wm_ready

folder="名簿フォルダ"
roll="一組の名簿.xlsx"
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }

# The tool's windows, by WM_CLASS: the Linux build's and Wine's (varnolt.exe) alike.
windows() { xdotool search --onlyvisible --class '^varnolt' 2>/dev/null || true; }
titled() { main="$(xdotool search --onlyvisible --name '^Quennet$' 2>/dev/null | head -1)" && [[ -n "$main" ]]; }
# Waits up to 120 s: a first start under Wine sets up the prefix's fonts and registry.
wait_long() { # what, condition...
    local what="$1" i
    shift
    for ((i = 0; i < 1200; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    fail "timed out waiting for $what"
}
# The newest window other than the main one that is still there a moment later (Wine shows
# windows of its own for an instant on the way).
dialog_of() {
    local d="" i
    for ((i = 0; i < 600; i++)); do
        d="$(windows | grep -vx "$1" | tail -1)"
        if [[ -n "$d" ]]; then
            sleep 0.5
            if windows | grep -qx "$d"; then
                echo "$d"
                return 0
            fi
        fi
        sleep 0.1
    done
    fail "timed out waiting for a dialog"
}
hist_lines() { [[ -f "$2" && $(grep -c . "$2") -ge $1 ]]; }
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
stamps() { sed -E 's|[0-9]{4}/[0-9]{2}/[0-9]{2}, [0-9]{2}:[0-9]{2}:[0-9]{2}|STAMP|' "$1"; }

# check_in ID [LINES HIST]: types an ID and Enter in the registration tab; waits until
# hist.txt has LINES lines when given.
check_in() {
    focus "$main"
    xdotool type --delay 40 "$1"
    xdotool key Return
    if [[ $# -ge 3 ]]; then wait_long "hist.txt line $2" hist_lines "$2" "$3"; fi
    sleep 0.3
}
registration_tab() {
    focus "$main"
    xdotool mousemove --window "$main" 92 36 click 1
    sleep 0.5
}
# save_as PATH_AS_TYPED FILE: the save dialog through the menu; waits for FILE.
save_as() {
    local dlg
    focus "$main"
    xdotool key alt+f s
    dlg="$(dialog_of "$main")"
    focus "$dlg"
    sleep 1
    xdotool type --delay 40 "$1"
    xdotool key Return
    wait_long "the saved roll" file_exists "$2"
    sleep 1
}

# drive DIR SAVE_PATH: the three check-ins and the save, in the tool whose roll is loaded.
drive() {
    local dir="$1" save="$2"
    registration_tab
    for id in A01 ZZZ A01; do check_in "$id"; done
    # The repeat is ignored: hist.txt holds the found and the unknown ID.
    wait_long "hist.txt" hist_lines 2 "$dir/hist.txt"
    save_as "$save" "$dir/result.csv"
    focus "$main"
    xdotool key alt+f x
}

# --- the Linux build ------------------------------------------------------------------------
e2e_name="e2e-wine (Linux build)"
mkdir -p "$work/linux/$folder"
cp "$fixtures/roll.xlsx" "$work/linux/$folder/$roll"
(cd "$work/linux" && exec env "${linux_env[@]}" "$linux_app" "$work/linux/$folder/$roll") &
pid=$!
main=""
wait_long "the main window" titled
sleep 2 # the roll is loaded once the message loop runs
drive "$work/linux" "$work/linux/result.csv"
wait_ended

# --- Windows: install ------------------------------------------------------------------------
e2e_name="e2e-wine (setup)"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot"
timeout 120 "$wineserver" -w || true
user_dir="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)"
local_data="$user_dir/AppData/Local"
installed="$local_data/Programs/Varnolt"
recovery="$local_data/Varnolt/recovery"
# What is there: the user's folders (where the setup program writes; Wine updates files of its
# own in C:\windows) and the user's registry keys.
snapshot() { # NAME
    find "$WINEPREFIX/drive_c/users" | sort >"$work/files-$1"
    rm -f "$work/reg-$1.reg"
    timeout 300 "$wine" reg export 'HKCU' "$work/reg-$1.reg" /y >/dev/null 2>&1 || true
    iconv -f UTF-16LE -t UTF-8 "$work/reg-$1.reg" | tr -d '\r' | grep '^\[' | sort >"$work/keys-$1"
}
run_setup() { timeout 300 "$wine" "$setup" "$@"; }
uninstall() { timeout 300 "$wine" "$installed/uninstall.exe" "$@"; }
# The uninstaller ends with a copy of itself that removes it: wait for the prefix to go idle.
settle() { timeout 120 "$wineserver" -w || true; }
run_setup /S || fail "setup /S ended with $?"
settle
[[ -f "$installed/varnolt.exe" ]] || fail "no varnolt.exe in $installed"
shortcut="$(find "$user_dir" -name 'Varnolt.lnk' | head -1)"
[[ -n "$shortcut" ]] || fail "no Start-menu shortcut"
# The shortcut's working folder is Documents (its path is stored in UTF-16).
strings -el "$shortcut" | grep -qi 'documents' || fail "the shortcut does not start in Documents"
"$wine" reg query 'HKCU\Software\Classes\.xlsx\OpenWithProgids' 2>/dev/null | grep -q Varnolt.Roll ||
    fail "no open-with entry for .xlsx"
if "$wine" reg query 'HKCU\Software\Classes\.xlsx' /ve 2>/dev/null | grep -qi varnolt; then
    fail "the setup took the default for .xlsx"
fi
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnolt'
listed() { "$wine" reg query "$uninstall_key" 2>/dev/null | grep -q UninstallString; }
listed || fail "no entry in Apps & features"

# --- Windows: a roll through the system's file dialog, the same steps --------------------------
e2e_name="e2e-wine (Windows build)"
mkdir -p "$work/win/$folder"
cp "$fixtures/roll.xlsx" "$work/win/$folder/$roll"
start_program() { # [ARG...]: the installed program, in $work/win
    (cd "$work/win" && exec "$wine" "$installed/varnolt.exe" "$@") &
    pid=$!
    main=""
    wait_long "the main window" titled
}
start_program
focus "$main"
xdotool key alt+f o
dlg="$(dialog_of "$main")"
focus "$dlg"
sleep 1
# xdotool cannot type Japanese into Wine's windows: the path goes through the clipboard and is
# pasted into the file name box.
printf '%s' "$(winpath "$work/win/$folder/$roll")" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
clip=$!
helpers+=($clip)
sleep 0.5
xdotool key ctrl+v
sleep 0.5
xdotool key Return
sleep 2
kill "$clip" 2>/dev/null || true
drive "$work/win" "$(winpath "$work/win/result.csv")"
wait_ended --not-ours

cmp "$work/linux/result.csv" "$work/win/result.csv" || {
    cp "$work/linux/result.csv" "$artifacts/linux-result.csv"
    cp "$work/win/result.csv" "$artifacts/windows-result.csv"
    fail "the saved CSV differs from the Linux build's"
}
cmp <(stamps "$work/linux/hist.txt") <(stamps "$work/win/hist.txt") || {
    cp "$work/linux/hist.txt" "$artifacts/linux-hist.txt"
    cp "$work/win/hist.txt" "$artifacts/windows-hist.txt"
    fail "hist.txt differs from the Linux build's"
}
[[ ! -e "$recovery" ]] || [[ -z "$(ls -A "$recovery")" ]] ||
    fail "a saved roll call left recovery data: $(ls -A "$recovery")"

# --- Windows: a hard kill and the offer, three times ---------------------------------------------
e2e_name="e2e-wine (recovery)"
rm -f "$work/win/hist.txt"
kill_program() {
    "$wine" taskkill /F /IM varnolt.exe >/dev/null 2>&1 || fail "taskkill ended with $?"
    wait_ended --not-ours
    settle
    [[ -n "$(ls -A "$recovery" 2>/dev/null)" ]] || fail "no recovery data in $recovery"
}
# restore: the offer comes after the start; Enter takes 復元 for the set it lists.
restore() {
    local offer
    start_program
    offer="$(dialog_of "$main")"
    [[ "$(xdotool getwindowname "$offer")" == 確認 ]] || fail "no recovery offer after a kill"
    focus "$offer"
    xdotool key Return
    wait_long "the offer to close" gone "$offer"
}
start_program "$(winpath "$work/win/$folder/$roll")"
sleep 2
registration_tab
check_in A01 1 "$work/win/hist.txt"
kill_program
n=1
for id in A02 B01 ZZZ; do
    restore
    registration_tab
    n=$((n + 1))
    check_in "$id" "$n" "$work/win/hist.txt"
    kill_program
done

# --- Windows: setup and uninstall over the running program ---------------------------------------
e2e_name="e2e-wine (running)"
restore
before="$(sha256sum "$installed/varnolt.exe")"
status=0
run_setup /S || status=$?
[[ $status -eq 3 ]] || fail "setup /S over the running program ended with $status, not 3"
status=0
uninstall /S || status=$?
[[ $status -eq 3 ]] || fail "uninstall /S while the program runs ended with $status, not 3"
# Interactive: the setup program asks to end Varnolt first; Cancel ends it with 3.
other() { xdotool search --onlyvisible --name 'Varnolt' 2>/dev/null | grep -vx "$main" | tail -1; }
asked() { [[ -n "$(other)" ]]; }
run_setup &
setup_pid=$!
wait_long "the setup program's question" asked
focus "$(other)"
xdotool key Escape
status=0
wait "$setup_pid" || status=$?
[[ $status -eq 3 ]] || fail "setup, cancelled while the program runs, ended with $status, not 3"
[[ "$(sha256sum "$installed/varnolt.exe")" == "$before" ]] || fail "the running program was replaced"
listed || fail "the Apps & features entry went while the program runs"
# The program goes on working; then the restored roll call is saved with every check-in.
registration_tab
check_in YYY 5 "$work/win/hist.txt"
save_as "$(winpath "$work/win/restored.csv")" "$work/win/restored.csv"
for id in A01 A02 B01; do
    grep -q "^1,$id," "$work/win/restored.csv" ||
        { cp "$work/win/restored.csv" "$artifacts/restored.csv"; fail "$id not restored"; }
done
# Left with a check-in not saved: its recovery data stays for the uninstaller.
check_in XXX 6 "$work/win/hist.txt"
kill_program
run_setup /S || fail "setup /S after the program ended: $?"
settle

# --- Windows: uninstall with recovery data --------------------------------------------------------
e2e_name="e2e-wine (uninstall)"
kept="$(ls -A "$recovery")"
# Interactive: the first page, then the question, whose default keeps the data, then the last
# page (Enter until it goes: the pages change inside one window).
uninstall &
un_pid=$!
uninstaller() { xdotool search --onlyvisible --name 'Varnolt' 2>/dev/null | head -1; }
has_uninstaller() { [[ -n "$(uninstaller)" ]]; }
wait_long "the uninstaller" has_uninstaller
w="$(uninstaller)"
focus "$w"
sleep 0.5
xdotool key Return
question() { xdotool search --onlyvisible --name 'Varnolt' 2>/dev/null | grep -vx "$w" | tail -1; }
asked() { [[ -n "$(question)" ]]; }
wait_long "the recovery question" asked
q="$(question)"
focus "$q"
xdotool key Return
wait_long "the question to go" gone "$q"
for ((i = 0; i < 60; i++)); do
    gone "$w" && break
    focus "$w"
    xdotool key Return
    sleep 1
done
gone "$w" || fail "the uninstaller did not end"
status=0
wait "$un_pid" || status=$?
[[ $status -eq 0 ]] || fail "uninstall ended with $status"
settle
[[ "$(ls -A "$recovery")" == "$kept" ]] || fail "the recovery data was not kept"
[[ ! -e "$installed" ]] || fail "the program's folder is left: $(ls "$installed")"
! listed || fail "the Apps & features entry is left"
# And with /S.
run_setup /S || fail "setup /S: $?"
uninstall /S || fail "uninstall /S ended with $?"
settle
[[ "$(ls -A "$recovery")" == "$kept" ]] || fail "uninstall /S did not keep the recovery data"
[[ ! -e "$installed" ]] || fail "the program's folder is left after /S"

# --- Windows: a clean install and uninstall leave nothing ----------------------------------------
e2e_name="e2e-wine (clean)"
# As docs/windows.md says: the recovery data goes with its folder.
rm -rf "$local_data/Varnolt"
snapshot before
run_setup /S || fail "setup /S: $?"
settle
uninstall /S || fail "uninstall /S ended with $?"
settle
snapshot after
left="$(comm -13 "$work/files-before" "$work/files-after")"
[[ -z "$left" ]] || fail "left behind: $left"
keys="$(comm -13 "$work/keys-before" "$work/keys-after")"
[[ -z "$keys" ]] || fail "registry keys left behind: $keys"
if grep -qi varnolt "$work/keys-after"; then
    fail "the registry keeps entries of the program"
fi
cp "$work/win/result.csv" "$artifacts/windows-result.csv"
cp "$work/win/hist.txt" "$artifacts/windows-hist.txt"
e2e_name=e2e-wine
echo "e2e-wine: 1 passed, 0 failed"
