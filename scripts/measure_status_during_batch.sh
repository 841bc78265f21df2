#!/usr/bin/env bash
# How often a waiting process gets its turn: runs a batch of N documents on a kx72-virtual
# daemon and, beside it, `kx72 status` calls one after the other until the batch ends;
# prints how many status calls failed and how long the batch took.
#   scripts/measure_status_during_batch.sh [build folder] [documents]   (default build/release 200)
set -euo pipefail
build=${1:-build/release}
count=${2:-200}
kx72=$build/tools/kx72
virtual=$build/virtual_device/kx72-virtual
work=$(mktemp -d "${TMPDIR:-/tmp}/kx72_turns.XXXXXX")
daemon=
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export KX72_LOCK_DIR=$work/locks
mkdir -p "$KX72_LOCK_DIR"
"$virtual" --dir "$work/dev" --log "$work/daemon.log" &
daemon=$!
for _ in $(seq 100); do [ -S "$work/dev/control" ] && break; sleep 0.05; done
start=$(date +%s.%N)
"$kx72" scan --device "$work/dev" --count "$count" --front jpeg --out "$work/out" \
    >"$work/scan.log" 2>&1 &
scan=$!
calls=0 failed=0 slowest=0
while kill -0 "$scan" 2>/dev/null; do
    t0=$(date +%s%N)
    if ! "$kx72" status --device "$work/dev" >"$work/status.log" 2>&1; then
        failed=$((failed + 1))
    fi
    ms=$((($(date +%s%N) - t0) / 1000000))
    ((ms > slowest)) && slowest=$ms
    calls=$((calls + 1))
done
wait "$scan" && scan_status=0 || scan_status=$?
end=$(date +%s.%N)
echo "documents=$count batch_exit=$scan_status batch_seconds=$(echo "$end - $start" | bc)" \
     "status_calls=$calls failed=$failed slowest_status_ms=$slowest"
