#!/usr/bin/env bash
# The program as a user gets it, from a copy of the source tree:
# 1. scripts/install as an ordinary user (as root: as nobody, with a home in a scratch
#    folder): into ~/.local, with that prefix's desktop database and icon cache refreshed;
# 2. scripts/package (reusing that build): lintian without an error or a warning; installed
#    with apt-get; --version from the installed path; "open with" on the installed entry
#    under Xvfb; removed with nothing left behind.
# Usage: tests/dist/check.sh   (root, or a user who may use sudo)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fixtures="$ROOT/tests/window/fixtures"
work="$(mktemp -d)"
installed_here=""
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
cleanup() {
    if [[ -n "$installed_here" ]]; then
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q varnolt >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "dist: FAIL: $*" >&2
    exit 1
}
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

chmod 755 "$work"
mkdir "$work/src" "$work/home"
tar -C "$ROOT" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$work/src" -xf -

echo "-- scripts/install as a user"
if [[ $(id -u) -eq 0 ]]; then
    chown -R nobody:nogroup "$work/src" "$work/home"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
    as_user=()
fi
"${as_user[@]}" env -i HOME="$work/home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    "$work/src/scripts/install" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "scripts/install as a user"; }
user="$work/home/.local"
[[ -x "$user/bin/varnolt" ]] || fail "no ~/.local/bin/varnolt"
version="$(no_display "$user/bin/varnolt" --version)" || fail "~/.local/bin/varnolt --version"
entry="$user/share/applications/io.varnolt.Varnolt.desktop"
grep -qxF "Exec=\"$user/bin/varnolt\" %f" "$entry" || fail "the entry's Exec: $(grep ^Exec "$entry")"
grep -q 'io\.varnolt\.Varnolt\.desktop' "$user/share/applications/mimeinfo.cache" ||
    fail "the desktop database of ~/.local was not refreshed"
[[ -f "$user/share/icons/hicolor/icon-theme.cache" ]] ||
    fail "the icon cache of ~/.local was not refreshed"

echo "-- scripts/package"
"$work/src/scripts/package" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "scripts/package"; }
deb="$(echo "$work"/src/build-dist/package/varnolt_*.deb)"
[[ -f "$deb" ]] || fail "no package"
[[ "Varnolt $(dpkg-deb -f "$deb" Version)" == "$version" ]] ||
    fail "package version $(dpkg-deb -f "$deb" Version), program $version"
lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian"
# Built with Debian's hardening flags: lintian tells of none missing, at any level.
hardening="$(lintian -I --pedantic --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie,hardening-no-relro "$deb" 2>/dev/null || true)"
[[ -z "$hardening" ]] || fail "lintian: $hardening"

if dpkg-query -W -f='${db:Status-Status}' varnolt 2>/dev/null | grep -qx installed; then
    echo "-- varnolt is installed on this machine already: the package is not installed here"
    echo "dist: 1 passed, 0 failed"
    exit 0
fi
echo "-- the package installed, run and removed"
installed_here=1
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install"; }
[[ "$(no_display /usr/bin/varnolt --version)" == "$version" ]] || fail "/usr/bin/varnolt --version"
[[ "$(man -w varnolt)" == /usr/share/man/man1/varnolt.1.gz ]] || fail "man -w varnolt"
dbus-run-session -- "$ROOT/tests/xsession.sh" "$ROOT/tests/e2e/openwith.sh" \
    /usr/share/applications/io.varnolt.Varnolt.desktop "$fixtures" "$work/artifacts" ||
    fail "open with on the installed entry"
mapfile -t files < <(dpkg -L varnolt)
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q varnolt >/dev/null
installed_here=""
for f in "${files[@]}" /usr/share/doc/varnolt; do
    [[ ! -e "$f" || (-d "$f" && "$f" != /usr/share/doc/varnolt) ]] || fail "left after removal: $f"
done
echo "dist: 1 passed, 0 failed"
