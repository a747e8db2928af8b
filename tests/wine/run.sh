#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: CTest's emulator for the cross-built tests,
# and the end-to-end run's way to start the setup program and the installed tool.
# A Wine prefix of its own (VARNOLT_WINEPREFIX, else build-windows/wine beside this tree),
# made on first use; the SDK's and the compiler's DLLs are found through WINEPATH.
# Usage: run.sh PROGRAM.exe [ARG...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${VARNOLT_WINEPREFIX:-$root/build-windows/wine}"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"

# Wine keeps the Unix QT_* variables away from Windows programs (they are meant for the Linux
# Qt); a Windows program gets them through their WINE-prefixed names.
while IFS='=' read -r name value; do
    export "WINE$name=$value"
done < <(env | grep '^QT_[A-Z0-9_]*=' || true)

# The SDK's DLLs: scripts/windows' SDK where the caller names none (a benchmark, a developer),
# for a program whose DLLs cannot be found ends at once, with no window and no message.
if [[ -z "${VARNOLT_WINDOWS_SDK:-}" ]]; then
    VARNOLT_WINDOWS_SDK="$(source "$root/scripts/lib.sh" && windows_sdk_dir)"
    [[ -f "$VARNOLT_WINDOWS_SDK/.complete" ]] || VARNOLT_WINDOWS_SDK=""
fi

# Z: is the root of the Linux file system in every prefix.
windows_path() { local p="${1//\//\\}"; echo "Z:$p"; }
dirs=()
if [[ -n "${VARNOLT_WINDOWS_SDK:-}" ]]; then
    dirs+=("$(windows_path "$VARNOLT_WINDOWS_SDK/bin")")
fi
dirs+=("$(windows_path /usr/lib/gcc/x86_64-w64-mingw32/12-posix)"
    "$(windows_path /usr/x86_64-w64-mingw32/lib)")
WINEPATH="$(IFS=';'; echo "${dirs[*]}")"
export WINEPATH

# One first start of the prefix, however many tests start together.
mkdir -p "$WINEPREFIX"
(
    flock -w 300 9 || { echo "run.sh: Wine prefix locked" >&2; exit 1; }
    if [[ ! -f "$WINEPREFIX/.ready" ]]; then
        timeout 300 "$wine" wineboot -i >/dev/null 2>&1
        touch "$WINEPREFIX/.ready"
    fi
) 9>"$WINEPREFIX/.lock"
# Qt Test's log does not reach a Unix pipe from a program under Wine: a test writes it to a
# file, shown when it ends.
if [[ "$(basename "$1")" == *_tst_*.exe ]]; then
    log="$(mktemp)"
    trap 'rm -f "$log"' EXIT
    status=0
    "$wine" "$@" -o "$(windows_path "$log"),txt" || status=$?
    cat "$log"
    exit "$status"
fi
exec "$wine" "$@"
