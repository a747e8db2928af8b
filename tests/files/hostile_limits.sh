#!/usr/bin/env bash
# Every hostile file, loaded as the window loads it, with 1 GB of address space at most, ends in
# a clean answer (read, or refused with a reason), never a crash. Besides the files in the given
# folders, large ones are made here for the run (one at a time, removed after) rather than kept
# in the repository.
# Usage: hostile_limits.sh LOADCHECK DIR...
set -uo pipefail
loader="$1"
shift
tried=0
failed=0

check() {
    tried=$((tried + 1))
    (ulimit -v 1048576; timeout 60 "$loader" "$1" >/dev/null 2>&1)
    local rc=$?
    if [[ $rc -gt 1 ]]; then
        echo "FAIL ($rc): $1"
        failed=$((failed + 1))
    fi
}

while IFS= read -r -d '' f; do
    check "$f"
done < <(find "$@" -type f ! -name '*.py' -print0)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# N bytes of one letter; a text repeated N times.
letters() { head -c "$1" /dev/zero | tr '\0' a; }
repeated() { yes -- "$1" | head -n "$2" | tr -d '\n'; }
# made NAME: writes standard input to NAME in the scratch folder, checks it, removes it.
made() {
    cat >"$work/$1"
    check "$work/$1"
    rm -f "$work/$1"
}
xmlhead='<?xml version="1.0"?><Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet" xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet"><Worksheet><Table><Row><Cell><Data ss:Type="String">'
xmltail='</Data></Cell></Row></Table></Worksheet></Workbook>'

{ printf '<html><table><tr><td>'; letters 100000000; printf '</td></tr></table></html>'; } |
    made html_cell_100mb.xls
{ printf '<html><table><tr><td>'; letters 60000000; printf '</td></tr></table></html>'; } |
    made html_cell_60mb.xls
{ printf '<html><table><tr><td title="'; letters 60000000; printf '">x</td></tr></table>'; } |
    made html_attribute_60mb.xls
{ printf '<html><table><tr><td>'; repeated '<div>' 1000000; } | made html_deep.xls
{ printf '<html><table><tr>'; repeated '<td>x' 2000000; } | made html_wide.xls
{ printf '<html><table>'; repeated '<tr><td>1' 3000000; } | made html_tall.xls
{ printf '%s' "$xmlhead"; letters 60000000; printf '%s' "$xmltail"; } | made xml_cell_60mb.xls
{ printf '%s' "$xmlhead"; letters 100000000; printf '%s' "$xmltail"; } | made xml_100mb.xls
{ printf '%s' "$xmlhead"; repeated '<B>' 1000000; } | made xml_deep.xls
{ printf 'ID\t'; letters 100000000; } | made tsv_field_100mb.xls

echo "hostile files: $((tried - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
