#!/usr/bin/env bash
# Sets up, builds and runs every test through ctest. Usage: scripts/test.sh [preset]
# (preset: release (default), asan, tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
# Paths inside the tree are hashed relative to it, so a fresh clone reuses the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"
