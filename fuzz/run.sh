#!/usr/bin/env bash
# run.sh BINARY SECONDS: runs one fuzz target over a scratch copy of its seed corpus (so the
# repo's corpus only grows by hand), with its dictionary where there is one. Fails on a finding.
set -euo pipefail
bin="$1"
seconds="$2"
name="$(basename "$bin")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
if [[ -d "$here/corpus/$name" ]]; then
    cp -r "$here/corpus/$name/." "$work/corpus/"
fi
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb="${FUZZ_RSS_MB:-1024}" -print_final_stats=1
      -artifact_prefix="${FUZZ_ARTIFACTS:-$work}/")
if [[ -f "$here/$name.dict" ]]; then
    args+=(-dict="$here/$name.dict")
fi
# A target may carry its own sanitizer options (one line), e.g. where the default allocator
# settings make a long run outgrow the memory limit without any leak in our code.
if [[ -f "$here/$name.asan_options" ]]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}$(<"$here/$name.asan_options")"
fi
exec "$bin" "${args[@]}" "$work/corpus"
