# Helpers shared by the end-to-end scripts. Every wait waits for a condition (a window, a
# file's content, a process's end), never for a fixed time, and is bounded: a window that
# never comes or a focus that never moves fails the test, names the step and leaves a
# screenshot, instead of hanging until CTest's timeout. The bound is generous (60 s) and
# VARNOLT_TEST_TIMEOUT_SCALE (a number, 1 when unset) scales it, for a busy or slow machine.
# The script sets e2e_name (for messages) and artifacts (a folder) before sourcing this, and
# pid once the tool runs.
pid=""

# A scratch folder for the run, its working folder: hist.txt and the recovery data of the run
# stay there, and Qt's own dialogs come whatever desktop the machine has. Removed at exit,
# after the tool has been ended if it still runs: also a tool started by another program
# (whose pid the script may never have learnt), found by the run's folder in its arguments,
# for a process left behind would keep CTest waiting on its output.
work="$(mktemp -d)"
export XDG_STATE_HOME="$work/state"
# The run's own runtime folder: the tool's one-window-per-session socket lives there, so
# that runs side by side never meet.
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
unset XDG_CURRENT_DESKTOP QT_QPA_PLATFORMTHEME
mkdir -p "$artifacts"
cd "$work"
helpers=() # other programs of the run (a drag source), ended at exit too
cleanup() {
    if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    if ((${#helpers[@]})); then kill "${helpers[@]}" 2>/dev/null || true; fi
    pkill -f -- "$work/" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "$e2e_name: FAIL: $*" >&2
    import -window root "$artifacts/$e2e_name-failure.png" 2>/dev/null || true
    exit 1
}

# The bound of every wait, in seconds.
wait_bound="$(awk -v s="${VARNOLT_TEST_TIMEOUT_SCALE:-1}" 'BEGIN { b = 60 * s; printf "%d", b < 1 ? 1 : b }')"

# Polls a shell condition every 0.1 s, until it holds or the bound has passed.
wait_until() { # what, condition...
    local what="$1" deadline=$((SECONDS + wait_bound))
    shift
    while ((SECONDS < deadline)); do
        "$@" && return 0
        sleep 0.1
    done
    "$@" && return 0
    fail "timed out waiting for $what"
}

# Visible windows of the tool.
windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true; }
window_count_is() { [[ $(windows | grep -c .) -eq $1 ]]; }
wait_windows() { wait_until "$1 visible window(s) of the tool" window_count_is "$1"; }
# The visible window of the tool with this title, if any. A dialog is found by its title, as
# menus (popup windows of their own, titled "Varnolt") come and go beside it.
named_window() { # title
    local w
    for w in $(windows); do
        if [[ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$1" ]]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
# Waits for the window with this title; prints it.
wait_named() { # title
    local found=""
    has_named() { found="$(named_window "$1")"; }
    wait_until "the window 「$1」" has_named "$1"
    echo "$found"
}
named_gone() { ! named_window "$1" >/dev/null; }
save_dialog_title="名前を付けて保存"
wait_main() { wait_named Quennet; } # prints the main window once it is visible

# The X server of the tests has no window manager. A window manager moves the focus, with the
# events that tell the program so, whenever a window is activated; here the focus may already
# sit on the window while the program, after a dialog of its own has come and gone, counts no
# window as active (its shortcuts and menu keys then go nowhere). So the focus leaves for the
# root window first and comes back, as a window manager's activation would bring it.
root_window="$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')"
focus() {
    xdotool windowfocus --sync "$root_window" 2>/dev/null || true
    timeout "$wait_bound" xdotool windowfocus --sync "$1" || fail "window $1 did not take the focus"
}

# Starts the tool ($app) again after a kill and answers its recovery offer with Enter (復元,
# the default); sets pid, and main once the offer has gone.
start_and_restore() {
    local offer
    "$app" &
    pid=$!
    offer="$(wait_named 確認)"
    focus "$offer"
    xdotool key Return # 復元, the default
    wait_until "the offer to close" named_gone 確認
    main="$(wait_main)"
}

file_exists() { [[ -f "$1" ]]; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_ended() { # [--not-ours]: another program started the tool; its exit code is not ours
    wait_until "the tool to end" ended
    [[ "${1:-}" == --not-ours ]] || wait "$pid" || fail "exit code $?"
    pid=""
}

# Saves the roll through 「ファイル」→「保存」 and the file dialog; waits for the file. While a
# request of the window is in progress (a load just handed over or dropped) the window drops
# keys, so the menu is asked for again whenever the dialog has not come a while after the
# keys: the condition is the dialog, not a time.
save_through_menu() { # main-window file
    local main="$1" file="$2" dlg=""
    has_dialog() { dlg="$(named_window "$save_dialog_title")"; }
    ask_menu() {
        local i
        has_dialog && return 0
        focus "$main"
        xdotool key alt+f s
        for ((i = 0; i < 30; i++)); do
            has_dialog && return 0
            sleep 0.1
        done
        xdotool key Escape # a menu left open by a key half taken
        return 1
    }
    wait_until "the save dialog" ask_menu
    focus "$dlg"
    xdotool type --delay 15 "$file"
    xdotool key Return
    wait_until "$file to be saved" file_exists "$file"
    wait_until "the save dialog to close" named_gone "$save_dialog_title"
}

# Saves through the menu until the saved roll has the given number of lines: the roll that a
# hand-over or a drop loads is on screen once it has ended, and a save before that shows the
# roll before it.
save_until_lines() { # main-window file lines
    saved_lines() {
        rm -f "$2"
        save_through_menu "$1" "$2"
        [[ $(wc -l <"$2") -eq $3 ]]
    }
    wait_until "$2 with $3 lines" saved_lines "$@"
}
