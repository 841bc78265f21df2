#!/bin/bash
# Interleaved pairs of checks_bench runs, a baseline build against this one, in one
# session: per run, every check of one side over a memcpy of its bytes (x_memcpy of
# Side/<dpi>/grey) and the CPU --checks adds to a document (added_cpu_ms of
# Document/<dpi>/grey); then the median and range of each over the pairs.
#
#   bench/scripts/checks_pairs.sh BASE_CHECKS_BENCH NEW_CHECKS_BENCH [PAIRS] [DPI]
set -euo pipefail
base=$1 new=$2 pairs=${3:-5} dpi=${4:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run BIN -> "x_memcpy added_cpu_ms"
    "$1" --benchmark_filter="(Side|Document)/dpi:$dpi/colour:0\$" --benchmark_min_time=0.5 \
        --benchmark_format=json 2>/dev/null |
        /usr/bin/python3 -c '
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(sys.stdin)["benchmarks"]}
print(runs["Side"]["x_memcpy"], runs["Document"]["added_cpu_ms"])'
}

printf '%-5s %-4s %9s %13s\n' pair run x_memcpy added_cpu_ms
for ((i = 1; i <= pairs; ++i)); do
    read -r bx ba < <(run "$base")
    read -r nx na < <(run "$new")
    printf '%-5s %-4s %9.2f %13.2f\n%-5s %-4s %9.2f %13.2f\n' "$i" base "$bx" "$ba" "$i" new "$nx" "$na"
    echo "$bx $ba $nx $na" >> "$work/runs"
done
/usr/bin/python3 - "$work/runs" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
def show(name, values, digits=2):
    print(f"{name:26s} median {statistics.median(values):6.{digits}f}  range {min(values):.{digits}f} .. {max(values):.{digits}f}")
show("x_memcpy, base", [r[0] for r in rows])
show("x_memcpy, new", [r[2] for r in rows])
show("x_memcpy new/base", [r[2] / r[0] for r in rows], 3)
show("added_cpu_ms, base", [r[1] for r in rows])
show("added_cpu_ms, new", [r[3] for r in rows])
show("added_cpu_ms new/base", [r[3] / r[1] for r in rows], 3)
PY
