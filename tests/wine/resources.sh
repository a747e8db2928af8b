#!/usr/bin/env bash
# What Windows shows in the program's properties, its shortcut and Apps & features, read back
# from the built program's resources: the icon in every size of data/icons (16 to 256 pixels)
# and the version of project().
# Usage: resources.sh WINDRES VARNOLT_EXE VERSION
set -euo pipefail
windres="$1" exe="$2" version="$3"
rc="$("$windres" -i "$exe" -O rc)"
fail() { echo "resources: FAIL: $*" >&2; exit 1; }
sizes="$(sed -n 's/^ *"\\\([0-7]*\)\\\([0-7]*\)\\000\\000", 1, 32,.*/\1/p' <<<"$rc" | sort -n | tr '\n' ' ')"
# Octal widths; 256 is written as 0.
[[ "$sizes" == "000 020 030 040 060 100 200 " ]] || fail "icon sizes (octal): $sizes"
IFS=. read -r major minor patch <<<"$version"
grep -q "FILEVERSION $major, $((10#$minor)), $((10#${patch:-0})), 0" <<<"$rc" || fail "no FILEVERSION $version"
grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$rc" || fail "no FileVersion $version"
grep -q 'VALUE "ProductName", "Varnolt"' <<<"$rc" || fail "no ProductName"
grep -q 'VALUE "OriginalFilename", "varnolt.exe"' <<<"$rc" || fail "no OriginalFilename"
echo "resources: icon and version $version"
