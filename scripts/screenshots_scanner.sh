#!/usr/bin/env bash
# Screenshots of the scanner side of kx72panel under a virtual X server: the scanner window
# after a scan of the sample cheque, its event list and the setup dialog; the same again on a
# 1024x768 screen.
# Usage: scripts/screenshots_scanner.sh [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
out="${2:-$root/docs/screenshots}"
cmake --build "$build" --target panel_scanner_screenshots kx72lib -j2
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
  "$build/tests/operator_app/scanner/panel_scanner_screenshots" "$out"
# The window fitted to a small screen.
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb \
  "$build/tests/operator_app/scanner/panel_scanner_screenshots" "$out" 1024x768
