#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzzers
shopt -s nullglob
status=0
for target in build/fuzz/fuzz/*/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  folder="fuzz/$(basename "$(dirname "$target")")"
  corpus_seed="$folder/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus_seed" ] && seeds+=("$corpus_seed")
  options=()
  # A dictionary of the format's keywords, where it has some: <folder>/<target>.dict.
  [ -f "$folder/$name.dict" ] && options+=("-dict=$folder/$name.dict")
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "${options[@]}" \
       "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    tail -40 "$work/log"
    echo "fuzz: $name FAILED (artifacts in $work)"
    status=1
  else
    grep -E 'stat::number_of_executed_units' "$work/log" || true
    rm -rf "$work"
  fi
done
exit $status
