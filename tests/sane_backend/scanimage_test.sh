#!/usr/bin/env bash
# scanimage (sane-utils) on the builtin virtual scanner through libsane-kx72 from the
# build tree: the dll backend finds libsane-kx72.so.1 on LD_LIBRARY_PATH and reads
# dll.conf from SANE_CONFIG_DIR, a private folder made here with the lock folder,
# the feed and the output.
#   scanimage_test.sh BACKEND_DIR CASE
# CASE: list | duplex-gray | colour | empty-feeder | sample-feed | options
set -euo pipefail
backend_dir=$1
case_name=$2
source_root=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kx72-scanimage-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/conf" "$work/locks" "$work/out"
echo kx72 > "$work/conf/dll.conf"
echo "wait 200" > "$work/conf/kx72.conf"
export SANE_CONFIG_DIR="$work/conf"
export LD_LIBRARY_PATH="$backend_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export KX72_LOCK_DIR="$work/locks"
export KX72_VIRTUAL_DEVICE=builtin
unset KX72_VIRTUAL_MODEL KX72_VIRTUAL_NO_REAR

fail() { echo "FAIL: $*" >&2; exit 1; }

# Three cheques, the last one smaller; the input is empty after them.
write_feed() {
    cat > "$work/feed.ini" <<'FEED'
[FEED]
LOOP=0
[cheque1]
SAMPLE=0
WIDTH_MM=175
HEIGHT_MM=80
[cheque2]
SAMPLE=1
WIDTH_MM=175
HEIGHT_MM=80
[cheque3]
SAMPLE=0
WIDTH_MM=160
HEIGHT_MM=70
FEED
    export KX72_VIRTUAL_FEED="$work/feed.ini"
}

# check_page FILE WIDTH_MM HEIGHT_MM DPI PHOTOMETRIC: a valid TIFF at the document's size
# (within 3 mm: the cut follows the edges found), upright and unmirrored: the sample's
# dark corner triangle at the top left, the other three corners light.
check_page() {
    local file=$1 width_mm=$2 height_mm=$3 dpi=$4 photometric=$5
    local info
    info=$(tiffinfo "$file" 2>&1) || fail "$file: tiffinfo: $info"
    grep -q "Photometric Interpretation: $photometric" <<<"$info" ||
        fail "$file: not $photometric: $info"
    # One ImageMagick run: the size, then each corner's grey (four pixels of a small square,
    # 6 mm in from both edges, where the top left one meets the corner mark) as the sides'
    # order: top left, top right, bottom left, bottom right.
    local m=$((60 * dpi / 254)) d=$((10 * dpi / 254))
    local spot='(p{X,Y}+p{X+D,Y}+p{X,Y+D}+p{X+D,Y+D})/4' format='%w %h'
    for c in "$m,$m" "w-$m-$d,$m" "$m,h-$m-$d" "w-$m-$d,h-$m-$d"; do
        local e=${spot//X/${c%,*}}
        e=${e//Y/${c#*,}}
        format+=" %[fx:${e//D/$d}]"
    done
    local w h tl tr bl br
    read -r w h tl tr bl br < <(convert "$file" -colorspace Gray -format "$format\n" info:)
    local ew=$((width_mm * dpi * 10 / 254)) eh=$((height_mm * dpi * 10 / 254)) tol=$((3 * dpi * 10 / 254))
    (( w >= ew - tol && w <= ew + tol && h >= eh - tol && h <= eh + tol )) ||
        fail "$file: ${w}x${h}, expected about ${ew}x${eh}"
    awk -v a="$tl" -v b="$tr" -v c="$bl" -v d="$br" 'BEGIN { exit !(a < 0.4 && b > 0.6 && c > 0.6 && d > 0.6) }' ||
        fail "$file: not upright: corners $tl $tr $bl $br (only the top left should be dark)"
}

cd "$work/out"
case $case_name in
list)
    # The virtual device chosen by a kx72.conf line (the library's settings file).
    unset KX72_VIRTUAL_DEVICE
    printf '[USB]\nVIRTUAL=builtin\n' > "$work/kx72lib.ini"
    echo "config $work/kx72lib.ini" >> "$work/conf/kx72.conf"
    out=$(scanimage -L)
    echo "$out"
    grep -qx "device \`kx72:kx72' is a KX72 KX72 check scanner" <<<"$out" || fail "KX72 not listed"
    ;;
duplex-gray)
    write_feed
    scanimage -d kx72 --batch --source "ADF Duplex" --mode Gray --resolution 300 --format=tiff \
        2> "$work/stderr" || { cat "$work/stderr"; fail "scanimage failed"; }
    cat "$work/stderr"
    files=(out*.tif)
    [ "${#files[@]}" -eq 6 ] || fail "${#files[@]} files: ${files[*]}"
    sizes=("175 80" "175 80" "175 80" "175 80" "160 70" "160 70")
    for n in 1 2 3 4 5 6; do
        check_page "out$n.tif" ${sizes[$((n - 1))]} 300 min-is-black
        tiffinfo "out$n.tif" | grep -q "Bits/Sample: 8" || fail "out$n.tif: not 8 bits"
    done
    ;;
colour)
    write_feed
    scanimage -d kx72 --batch --source "ADF Front" --mode Color --resolution 200 --format=tiff \
        2> "$work/stderr" || { cat "$work/stderr"; fail "scanimage failed"; }
    files=(out*.tif)
    [ "${#files[@]}" -eq 3 ] || fail "${#files[@]} files: ${files[*]}"
    sizes=("175 80" "175 80" "160 70")
    for n in 1 2 3; do
        check_page "out$n.tif" ${sizes[$((n - 1))]} 200 RGB
        tiffinfo "out$n.tif" | grep -q "Samples/Pixel: 3" || fail "out$n.tif: not 3 samples"
    done
    ;;
empty-feeder)
    write_feed
    scanimage -d kx72 --batch --source "ADF Front" --resolution 100 --format=tiff 2> "$work/stderr" ||
        { cat "$work/stderr"; fail "scanimage failed"; }
    cat "$work/stderr"
    grep -q "sane_start: Document feeder out of documents" "$work/stderr" || fail "no end of feed"
    grep -q "Batch terminated, 3 pages scanned" "$work/stderr" || fail "not three pages"
    ;;
sample-feed)
    # The README's batch on the builtin device with the shipped finite feed ends by itself
    # (bounded here, so that a batch without end fails instead of filling the disk).
    export KX72_VIRTUAL_FEED="$source_root/virtual_device/samples/cheques.ini"
    timeout 120 scanimage -d kx72 --batch --format=tiff 2> "$work/stderr" ||
        { cat "$work/stderr"; fail "scanimage failed or did not end"; }
    grep -q "Batch terminated, 3 pages scanned" "$work/stderr" || fail "not three pages"
    ;;
options)
    out=$(scanimage -d kx72 -A)
    echo "$out"
    for pattern in '--source ADF Front|ADF Back|ADF Duplex \[ADF Front\]' '--mode Gray|Color \[Gray\]' \
        '--resolution 100|200|300|400|500|600dpi \[300\]' '-l 0..219mm \[0\]' '-t 0..360mm \[0\]' \
        '-x 0..219mm \[219\]' '-y 0..360mm \[360\]' '--cut\[=(yes|no)\] \[yes\]' \
        '--micr-font None|CMC7|E13B \[None\]' '--codeline <string> \[\] \[read-only\]'; do
        grep -qF -- "$(sed 's/\\//g' <<<"$pattern")" <<<"$out" || fail "option missing: $pattern"
    done
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
