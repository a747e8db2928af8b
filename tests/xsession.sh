#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (1024x768, 96 dpi). Xvfb picks a free
# display itself and reports it when it is ready (-displayfd), so runs side by side and lock
# files left by earlier runs never make two servers race for one number, and no authority
# file is involved (xvfb-run had both races and failed under load).
# Usage: xsession.sh COMMAND [ARG...]
set -euo pipefail
dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
# The number comes as one whole line once the server accepts connections: 60 s at most,
# scaled by VARNOLT_TEST_TIMEOUT_SCALE as every wait of the tests is.
number=""
tries="$(awk -v s="${VARNOLT_TEST_TIMEOUT_SCALE:-1}" 'BEGIN { printf "%d", 600 * s }')"
for ((i = 0; i < tries; i++)); do
    read -r number <"$dir/display" && break
    kill -0 "$server" 2>/dev/null || { cat "$dir/log" >&2; echo "xsession: Xvfb ended" >&2; exit 1; }
    sleep 0.1
done
[[ "$number" =~ ^[0-9]+$ ]] || { cat "$dir/log" >&2; echo "xsession: no display in time" >&2; exit 1; }
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
