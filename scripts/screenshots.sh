#!/usr/bin/env bash
# Screenshots of the operator panel on the builtin virtual device, taken under a real X
# server (Xvfb) at layout scale 1.0 (screen 1920x1080) and 1.44 (screen 1152x864):
# the main window with a result, a prompt, the MSRW data frame and the printer setup
# dialog, as PNG files in docs/screenshots/. Then the real kx72panel is started as a
# person would start it and the whole screen captured with ImageMagick. Calls
# scripts/screenshots_scanner.sh for the scanner side when it is there.
# Usage: scripts/screenshots.sh [OUTDIR]   (needs a release build: cmake --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
build=build/release
cmake --build "$build" -j2 --target kx72panel kx72panel-screenshots kx72wrap >/dev/null
mkdir -p "$out"
export KX72_VIRTUAL_DEVICE=builtin
export KX72_VIRTUAL_PRINT_DIR=${TMPDIR:-/tmp}/kx72-screenshots-pages
export KX72WRAP_DEBUG_FILE=/dev/null

for screen in 1920x1080:1.0 1152x864:1.44; do
  size=${screen%%:*}
  scale=${screen##*:}
  xvfb-run -a -s "-screen 0 ${size}x24 -dpi 96" \
    "$build/operator_app/app/kx72panel-screenshots" "$out" "scale-$scale"
done

# The program itself on an 800x600 screen, captured once its window shows (more than one
# colour on the screen; bounded wait).
xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" bash -c '
  "$0/operator_app/app/kx72panel" & panel=$!
  for _ in $(seq 50); do
    sleep 0.2
    import -window root "$1/kx72panel-800x600.png"
    [ "$(convert "$1/kx72panel-800x600.png" -format %k info:)" -gt 1 ] && break
  done
  sleep 0.5
  import -window root "$1/kx72panel-800x600.png"
  kill "$panel"' "$build" "$out"
echo "saved $out/kx72panel-800x600.png"

[ -x scripts/screenshots_roundel.sh ] && scripts/screenshots_roundel.sh "$out"

if [ -x scripts/screenshots_scanner.sh ]; then
  scripts/screenshots_scanner.sh "$build" "$out"
fi
