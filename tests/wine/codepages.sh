#!/usr/bin/env bash
# Compares the code page tables of the two conversions the readers use: the C library's iconv
# (Linux) and Windows' MultiByteToWideChar (here Wine's, made from Microsoft's published
# tables). Prints each code page's differing entries; the test corpus is then searched for the
# byte sequences concerned.
# Usage: codepages.sh OUT_DIR [CODEPAGE...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$1"
shift
pages=("$@")
((${#pages[@]})) || pages=(932 1250 1251 1252 1253 1254 1255 1256 1257 1258 874 936 949 950)
mkdir -p "$out"
c++ -std=c++20 -O1 -o "$out/cptable" "$here/cptable.cpp"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$out/cptable.exe" "$here/cptable.cpp"
for cp in "${pages[@]}"; do
    "$out/cptable" "$cp" >"$out/iconv-$cp.txt"
    "$here/run.sh" "$out/cptable.exe" "$cp" | tr -d '\r' >"$out/windows-$cp.txt"
    n="$(diff "$out/iconv-$cp.txt" "$out/windows-$cp.txt" | grep -c '^<' || true)"
    echo "code page $cp: $n entries differ"
    diff "$out/iconv-$cp.txt" "$out/windows-$cp.txt" >"$out/diff-$cp.txt" || true
done
