#!/usr/bin/env bash
# The kit's main job on a fresh machine: sets up, builds, and scans the built-in
# virtual scanner's sample documents into JPEG images and one PDF, reading the
# cheques' codelines.
#   scripts/demo.sh [FOLDER]     (default: demo-output)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
export KX72_VIRTUAL_DEVICE=${KX72_VIRTUAL_DEVICE:-builtin}
out=${1:-demo-output}
# Never wipe a folder the demo did not make: a reused demo folder carries a marker.
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ] && [ ! -e "$out/.kx72-demo" ]; then
  echo "demo: $out exists and is not a demo folder; name another folder" >&2
  exit 2
fi
rm -rf "$out"
mkdir -p "$out"
touch "$out/.kx72-demo"
# --font auto reads the E13B and the CMC7 cheque's codelines; the passbook page has none,
# so it is reported on its line and the scan ends with exit code 6 (codeline not read).
status=0
build/release/tools/kx72 scan --count 3 --font auto --out "$out" --front jpeg --rear jpeg \
  --pdf "$out/documents.pdf" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 6 ]; then exit "$status"; fi
echo "demo: the images and documents.pdf are in $out/"
