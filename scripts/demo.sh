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
rm -rf "$out"
mkdir -p "$out"
build/release/tools/kx72 scan --count 3 --out "$out" --front jpeg --rear jpeg \
  --pdf "$out/documents.pdf"
echo "demo: the images and documents.pdf are in $out/"
