#!/bin/bash
# JPEG files with Huffman tables made for each picture (JPEGOPTIMIZE=1) against the
# standard tables, over the builtin device's sample documents (both sides) at 200 and
# 300 dpi, grey and colour: the optimised files' size over the standard ones', and the
# CPU of writing them over the standard writer's, as the median and range of
# interleaved repetitions.
#
#   bench/scripts/jpeg_huffman.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
build=$1 repetitions=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KX72_LOCK_DIR=$work/locks
mkdir -m 700 "$KX72_LOCK_DIR"
printf '%-14s %22s %22s\n' pictures "size optimised/std" "CPU optimised/std"
for dpi in 200 300; do
    for light in green colour; do
        out=$work/$dpi-$light
        # Exit 6 (a document with a problem: the passbook page has no codeline) is no failure.
        "$build/tools/kx72" scan --device builtin --count 5 --dpi "$dpi" --color "$light" \
            --front bmp --rear bmp --out "$out" --force > /dev/null 2> "$work/scan.err" || [[ $? -eq 6 ]]
        KX72_BENCH_PICTURES=$out "$build/bench/files/bench_files" \
            --benchmark_filter=jpeg_huffman --benchmark_repetitions="$repetitions" \
            --benchmark_format=json > "$work/run.json"
        /usr/bin/python3 - "$work/run.json" "$dpi dpi $light" <<'PY'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
def show(key):
    v = [r[key] for r in runs]
    return f"{statistics.median(v):.3f} ({min(v):.3f}..{max(v):.3f})"
print(f"{sys.argv[2]:14s} {show('size_ratio'):>22s} {show('x_theirs'):>22s}")
PY
    done
done
