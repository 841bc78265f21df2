#!/usr/bin/env bash
# Sets up, builds and runs the kit's main job against the built-in virtual device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
export KX72_VIRTUAL_DEVICE=${KX72_VIRTUAL_DEVICE:-builtin}
build/release/tools/kx72 info
