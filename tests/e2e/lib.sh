# Helpers shared by the end-to-end scripts. Every wait is bounded: a window that never
# comes or a focus that never moves fails the test at once, names the step and leaves a
# screenshot, instead of hanging until CTest's timeout.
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

# Polls a shell condition every 0.1 s, for at most 30 s.
wait_until() { # what, condition...
    local what="$1" i
    shift
    for ((i = 0; i < 300; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    fail "timed out waiting for $what"
}

# Visible windows of the tool.
windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true; }
window_count_is() { [[ $(windows | grep -c .) -eq $1 ]]; }
wait_windows() { wait_until "$1 visible window(s) of the tool" window_count_is "$1"; }
first_window() { windows | head -1; }
has_window() { [[ -n "$(first_window)" ]]; }
wait_main() { # prints the main window once it is visible
    wait_until "the main window" has_window
    first_window
}
# The newest visible window other than the given one: a dialog or message box.
other_window() { windows | grep -vx "$1" | tail -1 || true; }

focus() {
    timeout 10 xdotool windowfocus --sync "$1" || fail "window $1 did not take the focus"
}

file_exists() { [[ -f "$1" ]]; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_ended() { # [--not-ours]: another program started the tool; its exit code is not ours
    wait_until "the tool to end" ended
    [[ "${1:-}" == --not-ours ]] || wait "$pid" || fail "exit code $?"
    pid=""
}

# Saves the roll through 「ファイル」→「保存」 and the file dialog; waits for the file.
save_through_menu() { # main-window file
    local main="$1" file="$2" dlg=""
    focus "$main"
    xdotool key alt+f s
    has_dialog() { dlg="$(other_window "$main")" && [[ -n "$dlg" ]]; }
    wait_until "the save dialog" has_dialog
    focus "$dlg"
    xdotool type --delay 15 "$file"
    xdotool key Return
    wait_until "$file to be saved" file_exists "$file"
}
