#!/usr/bin/env bash
# Every hostile file, loaded as the window loads it, with 1 GB of address space at most, ends in
# a clean answer (read, or refused with a reason), never a crash.
# Usage: hostile_limits.sh LOADCHECK DIR...
set -uo pipefail
loader="$1"
shift
tried=0
failed=0
while IFS= read -r -d '' f; do
    tried=$((tried + 1))
    (ulimit -v 1048576; timeout 60 "$loader" "$f" >/dev/null 2>&1)
    rc=$?
    if [[ $rc -gt 1 ]]; then
        echo "FAIL ($rc): $f"
        failed=$((failed + 1))
    fi
done < <(find "$@" -type f ! -name '*.py' -print0)
echo "hostile files: $((tried - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
