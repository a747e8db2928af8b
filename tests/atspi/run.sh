#!/usr/bin/env bash
# The program with a screen reader's stack, as a blind teacher's desktop has it: the
# accessibility bus switched on before the program starts, the program reading a roll, and
# check.py reading its accessible tree and events through pyatspi (and killing the program
# and starting it again, to meet the recovery offer). With --speech, Orca runs too, speaking
# through a speech server of the run's own whose output module writes each utterance to a
# file instead of a sound device, and check.py asserts what was said.
# check.py makes the files it needs in the run's scratch folder, removed at the end.
# Usage (on an X server with a session bus, e.g. dbus-run-session -- tests/xsession.sh):
#   run.sh VARNOLT_BINARY FIXTURE_DIR PYTHON [--speech]
set -euo pipefail
app="$1"
fixtures="$2"
python="$3"
speech="${4:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

work="$(mktemp -d)"
pids=() # every process the run started, ended at exit by its id
cleanup() {
    local p i alive
    # The program first: Orca gone first would leave it waiting on key events it forwards.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    # Bounded: a process stuck in a D-Bus call under a sanitizer is killed after 10 s.
    for ((i = 0; i < 100; i++)); do
        alive=0
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for p in "${pids[@]}"; do
        kill -9 "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    # The accessibility services this run's session bus started hold the test's output open:
    # they go too (only those of this bus, found by its address in their environment).
    local bus="${DBUS_SESSION_BUS_ADDRESS:-}"
    if [[ -n "$bus" ]]; then
        for p in $(pgrep -f 'at-spi' 2>/dev/null || true); do
            if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null |
                grep -qxF -e "DBUS_SESSION_BUS_ADDRESS=$bus" -e "DBUS_STARTER_ADDRESS=$bus"; then
                kill -9 "$p" 2>/dev/null || true
            fi
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "atspi: FAIL: $*" >&2
    exit 1
}
mkdir -m 700 "$work/run"
export HOME="$work" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
export XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP QT_ACCESSIBILITY
cd "$work"

# The accessibility bus of this session, switched on as a screen reader switches it on.
timeout 60 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null ||
    fail "the accessibility bus could not be switched on"

spoken=-
if [[ "$speech" == --speech ]]; then
    # A speech server of the run's own: its only output module writes what it is given.
    spoken="$work/spoken.txt"
    mkdir -p "$work/speechd/modules"
    : >"$spoken"
    cat >"$work/speechd/speechd.conf" <<EOF
LogDir "$work/speechd"
AddModule "capture" "sd_generic" "capture.conf"
DefaultModule capture
DefaultLanguage "en"
AudioOutputMethod "alsa"
SymbolsPreproc "char"
SymbolsPreprocFile "symbols.dic"
SymbolsPreprocFile "orca.dic"
EOF
    cat >"$work/speechd/modules/capture.conf" <<EOF
GenericExecuteSynth "printf '%s\\\\n' \\'\$DATA\\' >> '$spoken'"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "en"
DefaultVoice "en"
EOF
    # The module opens a sound device even though it plays nothing: a null one.
    printf 'pcm.!default { type null }\n' >"$work/.asoundrc"
    export SPEECHD_ADDRESS="unix_socket:$work/run/speechd.sock"
    speech-dispatcher -s -t 0 -C "$work/speechd" -c unix_socket -S "$work/run/speechd.sock" \
        >"$work/speechd.out" 2>&1 &
    pids+=($!)
    for ((i = 0; i < 300; i++)); do [[ -S "$work/run/speechd.sock" ]] && break; sleep 0.1; done
    [[ -S "$work/run/speechd.sock" ]] || { cat "$work/speechd.out" >&2; fail "no speech server"; }
    # Orca itself, with preferences of the run's own; started through its module rather than
    # its launcher, which refuses to run beside another user's session's Orca.
    "$python" "$here/screenreader.py" "$work/orca-prefs" >"$work/orca.out" 2>&1 &
    pids+=($!)
    said() { grep -q 'Screen reader on' "$spoken"; }
    for ((i = 0; i < 300; i++)); do said && break; sleep 0.1; done
    said || { cat "$work/orca.out" >&2; fail "Orca did not start speaking"; }
fi

cp "$fixtures/roll.xlsx" "$work/roll.xlsx"
"$app" "$work/roll.xlsx" &
pids+=($!)
status=0
timeout 240 "$python" "$here/check.py" "${pids[-1]}" "$spoken" "$app" "$work" || status=$?
[[ $status -eq 0 ]] || fail "check.py ended with $status"
echo "atspi: 1 passed, 0 failed"
