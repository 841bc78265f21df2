#!/bin/bash
# Interleaved pairs of `kx72 scan --device builtin` runs, a baseline build against this
# one, in one session: CPU per document (user + system, the builtin virtual scanner
# included), page faults per document and documents per minute against the bound the
# device pauses set (5 download polls of 50 ms and 25 ms after queuing: 275 ms a document).
#
#   bench/scripts/scan_pairs.sh BASE_KX72 NEW_KX72 [PAIRS] [COUNT] [extra scan options]
#   bench/scripts/scan_pairs.sh --alone KX72 [RUNS] [COUNT] [extra scan options]
#
# Each kx72 is run with its own library (LD_LIBRARY_PATH set to the folder of the
# binary when a libkx72lib.so.1 lies beside it). Prints one line per run, then the
# median and range of the ratios new/base; with --alone, one build's runs and the
# median and range of its documents per minute and share of the bound.
# COUNT is 200 by default: the documents of
#   kx72 scan --device builtin --count 200 --dpi 300 --front jpeg --rear jpeg
set -euo pipefail
if [[ ${1:-} == --alone ]]; then
    alone=1 base=$2 new=$2
    shift
    set -- "$1" "$@"  # as BASE and NEW: the same build
else
    alone=0 base=$1 new=$2
fi
pairs=${3:-5} count=${4:-200}
shift $(( $# < 4 ? $# : 4 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KX72_LOCK_DIR=$work/locks
mkdir -m 700 "$KX72_LOCK_DIR"
bound_ms=275

run() {  # run BIN -> "cpu_ms_per_doc faults_per_doc docs_per_min share_of_bound"
    local bin=$1 dir lib=()
    shift
    dir=$(dirname "$bin")
    [[ -e $dir/libkx72lib.so.1 ]] && lib=(env "LD_LIBRARY_PATH=$dir")
    rm -rf "$work/out"
    "${lib[@]}" /usr/bin/time -f '%U %S %e %R' -o "$work/time" "$bin" scan --device builtin \
        --count "$count" --dpi 300 --front jpeg --rear jpeg --out "$work/out" --force "$@" \
        > "$work/scan.log" 2> "$work/scan.err"
    local got
    got=$(grep -c jpg "$work/scan.log" || true)
    if [[ $got -ne $count ]]; then
        echo "scan gave $got of $count documents" >&2
        cat "$work/scan.err" >&2
        exit 1
    fi
    awk -v n="$count" -v b="$bound_ms" '{
        cpu = ($1 + $2) * 1000 / n; dpm = n * 60 / $3
        printf "%.1f %.0f %.1f %.3f\n", cpu, $4 / n, dpm, dpm / (60000 / b) }' "$work/time"
}

printf '%-5s %-4s %12s %12s %10s %14s\n' pair run cpu_ms/doc faults/doc docs/min share_of_bound
if ((alone)); then
    : > "$work/runs"
    for ((i = 1; i <= pairs; ++i)); do
        read -r c f d b < <(run "$new" "$@")
        printf '%-5s %-4s %12s %12s %10s %14s\n' "$i" run "$c" "$f" "$d" "$b"
        echo "$c $d $b" >> "$work/runs"
    done
    /usr/bin/python3 - "$work/runs" "$bound_ms" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
print(f"bound: {60000 / float(sys.argv[2]):.1f} docs/min (device pauses {sys.argv[2]} ms a document)")
for name, k in (("cpu ms/doc", 0), ("docs/min", 1), ("share of bound", 2)):
    v = [r[k] for r in rows]
    print(f"{name:28s} median {statistics.median(v):7.3f}  range {min(v):.3f} .. {max(v):.3f}")
PY
    exit 0
fi
: > "$work/ratios"
for ((i = 1; i <= pairs; ++i)); do
    read -r bc bf bd bs < <(run "$base" "$@")
    read -r nc nf nd ns < <(run "$new" "$@")
    printf '%-5s %-4s %12s %12s %10s %14s\n' "$i" base "$bc" "$bf" "$bd" "$bs" "$i" new "$nc" "$nf" "$nd" "$ns"
    echo "$bc $nc $bd $nd $bs $ns" >> "$work/ratios"
done
/usr/bin/python3 - "$work/ratios" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
def show(name, values):
    print(f"{name:28s} median {statistics.median(values):7.3f}  range {min(values):.3f} .. {max(values):.3f}")
show("cpu new/base", [r[1] / r[0] for r in rows])
show("docs/min new/base", [r[3] / r[2] for r in rows])
show("share of bound, base", [r[4] for r in rows])
show("share of bound, new", [r[5] for r in rows])
PY
