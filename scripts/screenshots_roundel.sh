#!/usr/bin/env bash
# Screenshot of the Roundel example (two elliptic buttons, one with a picture) under Xvfb,
# captured once its window shows (more than one colour on the screen; bounded wait).
# Usage: scripts/screenshots_roundel.sh [OUTDIR]   (needs a release build: cmake --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
build=build/release
cmake --build "$build" -j2 --target kx72_roundel_demo >/dev/null
mkdir -p "$out"
xvfb-run -a -s "-screen 0 360x260x24 -dpi 96" bash -c '
  "$0/examples/kx72_roundel_demo" & demo=$!
  for _ in $(seq 50); do
    sleep 0.2
    import -window root "$1/roundel-example.png"
    [ "$(convert "$1/roundel-example.png" -format %k info:)" -gt 1 ] && break
  done
  sleep 0.5
  import -window root "$1/roundel-example.png"
  kill "$demo"' "$build" "$out"
echo "saved $out/roundel-example.png"
