#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (1024x768, 96 dpi), reporting ready through
# -displayfd. -noreset: by default the server resets itself when its last client goes, and a
# program started just then (the tool started again after a kill, as the restore tests do)
# cannot connect and aborts. The display number is drawn at random from a wide range rather
# than left to the server, so that runs side by side never take the number one of them has
# just given up; a number taken already makes the server fail at once, and another is drawn.
# No authority file is involved (xvfb-run had both races and failed under load).
# Usage: xsession.sh COMMAND [ARG...]
set -euo pipefail
dir="$(mktemp -d)"
server=""
trap '[[ -z "$server" ]] || kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT

# Each server has 60 s to come up, scaled by VARNOLT_TEST_TIMEOUT_SCALE as every wait of the
# tests is.
tries="$(awk -v s="${VARNOLT_TEST_TIMEOUT_SCALE:-1}" 'BEGIN { printf "%d", 600 * s }')"
number=""
for ((attempt = 0; attempt < 20; attempt++)); do
    [[ -z "$number" ]] || break
    candidate=$((100 + RANDOM % 30000))
    : >"$dir/display"
    Xvfb ":$candidate" -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset \
        3>"$dir/display" 2>"$dir/log" &
    server=$!
    # The number comes as one whole line once the server accepts connections.
    for ((i = 0; i < tries; i++)); do
        if read -r number <"$dir/display" && [[ -n "$number" ]]; then break; fi
        number=""
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z "$number" ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        server=""
    fi
done
[[ "$number" =~ ^[0-9]+$ ]] || { cat "$dir/log" >&2; echo "xsession: no display" >&2; exit 1; }
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
