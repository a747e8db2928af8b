#!/usr/bin/env bash
# The scripts' package check on a plain Debian, against a stand-in dpkg-query and apt-get:
# a package with only its configuration or triggers pending counts as installed; a user who
# is not root gets the apt-get line to run as root and the exit code 2, and nothing is
# called (no sudo); root gets the missing packages installed, and only those.
# Usage: packages.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lib="$here/../../scripts/lib.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() {
    echo "packages: FAIL: $*" >&2
    exit 1
}
mkdir "$work/bin"
# dpkg-query -W -f=... NAME: the state named in NAME after "state-" (or "not-installed").
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
for a; do name="$a"; done
case "$name" in
state-*) printf '%s' "${name#state-}" ;;
*) echo "dpkg-query: no packages found matching $name" >&2; exit 1 ;;
esac
FAKE
cat >"$work/bin/apt-get" <<FAKE
#!/bin/sh
echo "apt-get \$*" >>"$work/apt.log"
FAKE
# sudo is there, and must not be called.
cat >"$work/bin/sudo" <<FAKE
#!/bin/sh
echo "sudo \$*" >>"$work/apt.log"
FAKE
chmod 755 "$work/bin/"*
present=(state-installed state-triggers-pending state-triggers-awaited state-half-configured
    state-unpacked)
run() { # as_user_command... : ensure_packages with the stand-ins first on PATH
    "$@" env -i PATH="$work/bin:/usr/bin:/bin" bash -c \
        'source "$0"; ensure_packages "${@}"' "$lib" "${present[@]}" state-config-files absent
}

as_user=()
if [[ $(id -u) -eq 0 ]]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
status=0
out="$(run "${as_user[@]}" 2>&1)" || status=$?
[[ $status -eq 2 ]] || fail "as a user: exit $status: $out"
grep -qxF '    apt-get install --no-install-recommends state-config-files absent' <<<"$out" ||
    fail "as a user, the line to run as root is missing: $out"
[[ ! -e "$work/apt.log" ]] || fail "as a user, called: $(cat "$work/apt.log")"
if [[ $(id -u) -eq 0 ]]; then
    run >/dev/null 2>&1 || fail "as root: exit $?"
    grep -qxF 'apt-get install -y -q --no-install-recommends state-config-files absent' \
        "$work/apt.log" || fail "as root: $(cat "$work/apt.log")"
    ! grep -q '^sudo' "$work/apt.log" || fail "sudo was called"
fi
echo "packages: 1 passed, 0 failed"
