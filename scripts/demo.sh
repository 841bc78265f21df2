#!/usr/bin/env bash
# The kit's main job on a fresh machine: sets up, builds, and scans the built-in
# virtual scanner's sample documents into JPEG images and one PDF.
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
build/release/tools/kx72 scan --count 3 --out "$out" --front jpeg --rear jpeg \
  --pdf "$out/documents.pdf"
echo "demo: the images and documents.pdf are in $out/"
