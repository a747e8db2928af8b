#!/usr/bin/env bash
# End-to-end on Windows, under Wine on a virtual X server with a window manager: the setup
# program installs silently into a scratch Wine prefix; the installed program is started with
# a roll (.xlsx) in a folder and a file with Japanese names, takes a found, an unknown and a
# repeated ID typed with xdotool, and saves through the menu. The same steps are taken with
# the Linux build; the saved CSV and hist.txt (time stamps aside) must be the same bytes.
# Then the uninstaller must leave nothing of the installation behind.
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

# Wine writes its prefix and the user's folders under HOME: both stay in the run's folder.
export HOME="$work/home"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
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
dialog_of() { # the newest window other than the main one
    local d=""
    has() { d="$(windows | grep -vx "$1" | tail -1)" && [[ -n "$d" ]]; }
    wait_long "a dialog" has "$1"
    echo "$d"
}

# drive DIR SAVE_PATH: the three check-ins and the save, in the tool whose roll is loaded.
drive() {
    local dir="$1" save="$2" dlg
    main=""
    wait_long "the main window" titled
    sleep 2 # the roll is loaded once the message loop runs
    focus "$main"
    xdotool mousemove --window "$main" 92 36 click 1 # the registration tab
    sleep 0.5
    for id in A01 ZZZ A01; do
        xdotool type --delay 40 "$id"
        xdotool key Return
        sleep 0.3
    done
    # The repeat is ignored: hist.txt holds the found and the unknown ID.
    wait_long "hist.txt" hist_lines 2 "$dir/hist.txt"
    focus "$main"
    xdotool key alt+f s
    dlg="$(dialog_of "$main")"
    focus "$dlg"
    sleep 1
    xdotool type --delay 40 "$save"
    xdotool key Return
    wait_long "the saved roll" file_exists "$dir/result.csv"
    sleep 1
    focus "$main"
    xdotool key alt+f x
}
hist_lines() { [[ -f "$2" && $(grep -c . "$2") -ge $1 ]]; }
stamps() { sed -E 's|[0-9]{4}/[0-9]{2}/[0-9]{2}, [0-9]{2}:[0-9]{2}:[0-9]{2}|STAMP|' "$1"; }

# --- the Linux build ------------------------------------------------------------------------
e2e_name="e2e-wine (Linux build)"
mkdir -p "$work/linux/$folder"
cp "$fixtures/roll.xlsx" "$work/linux/$folder/$roll"
(cd "$work/linux" && XDG_CONFIG_HOME="$work/linux/config" QT_QPA_PLATFORM=xcb \
    exec "$linux_app" "$work/linux/$folder/$roll") &
pid=$!
drive "$work/linux" "$work/linux/result.csv"
wait_ended

# --- Windows: install ------------------------------------------------------------------------
e2e_name="e2e-wine (setup)"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot"
# The user's folders, where the setup program writes (Wine updates files of its own in C:\windows).
find "$WINEPREFIX/drive_c/users" | sort >"$work/files-before"
timeout 300 "$wine" reg export 'HKCU\Software' "$work/reg-before.reg" >/dev/null 2>&1 || true
timeout 300 "$wine" "$setup" /S || fail "setup /S ended with $?"
timeout 60 "$wineserver" -w || true
user_dir="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)"
installed="$user_dir/AppData/Local/Programs/Varnolt"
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
"$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnolt' 2>/dev/null |
    grep -q UninstallString || fail "no entry in Apps & features"

# --- Windows: the same steps -----------------------------------------------------------------
e2e_name="e2e-wine (Windows build)"
mkdir -p "$work/win/$folder"
cp "$fixtures/roll.xlsx" "$work/win/$folder/$roll"
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }
(cd "$work/win" && exec "$wine" "$installed/varnolt.exe" "$(winpath "$work/win/$folder/$roll")") &
pid=$!
drive "$work/win" "$(winpath "$work/win/result.csv")"
wait_ended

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

# --- Windows: uninstall ----------------------------------------------------------------------
e2e_name="e2e-wine (uninstall)"
# The uninstaller runs from a copy in the temporary folder: wait for the prefix to go idle.
timeout 120 "$wine" "$installed/uninstall.exe" /S || fail "uninstall /S ended with $?"
timeout 120 "$wineserver" -w || true
[[ ! -e "$installed" ]] || fail "the program's folder is left: $(ls "$installed")"
find "$WINEPREFIX/drive_c/users" | sort >"$work/files-after"
left="$(comm -13 "$work/files-before" "$work/files-after" | grep -v -e '/Temp' -e '/temp' || true)"
[[ -z "$left" ]] || fail "left behind: $left"
timeout 300 "$wine" reg export 'HKCU\Software' "$work/reg-after.reg" >/dev/null 2>&1 || true
if iconv -f UTF-16LE -t UTF-8 "$work/reg-after.reg" 2>/dev/null | grep -i -e varnolt; then
    fail "the registry keeps entries of the program"
fi
cp "$work/win/result.csv" "$artifacts/windows-result.csv"
cp "$work/win/hist.txt" "$artifacts/windows-hist.txt"
e2e_name=e2e-wine
echo "e2e-wine: 1 passed, 0 failed"
