#!/usr/bin/env bash
# Checks the installed kit and its Debian packages, reusing an existing build folder:
#   1. cmake --install into a temporary root (DESTDIR: files the build puts under /etc,
#      such as the SANE backend's settings, stay inside it too);
#   2. examples/scan_info.c built with pkg-config against that prefix, run on the builtin
#      virtual device;
#   3. a small CMake project (packaging/check/consumer) using find_package(KX72), built
#      and run the same way;
#   4. the SONAMEs (objdump -p);
#   5. cpack -G DEB: the packages, their expected files (dpkg-deb --contents), no Qt for
#      libkx72-dev, the symbols files against dpkg-gensymbols, lintian without errors or
#      warnings;
#   6. the packages unpacked into a throwaway root (dpkg-deb -x, no container): kx72
#      --version, kx72 scan --checks through the packaged libkx72checks, the installed
#      example built with pkg-config and run, scanimage -L with the installed SANE
#      configuration's builtin line uncommented.
# Usage: scripts/package_check.sh [build folder] (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || { echo "package_check: no build in $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kx72_package_check.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Everything the programs run here leave behind (locks, logs) stays in the work folder.
export TMPDIR=$work KX72_LOCK_DIR=$work/locks KX72_VIRTUAL_DEVICE=builtin
mkdir -p "$KX72_LOCK_DIR"
cached() { awk -F= -v key="$1" 'index($0, key ":") == 1 { print $2 }' "$build/CMakeCache.txt"; }
prefix=$work/root$(cached CMAKE_INSTALL_PREFIX)
# The packages' library folder (lib/<multiarch> when the build's prefix is /usr).
debian_libdir=./usr/$(cached CMAKE_INSTALL_LIBDIR)
step() { echo "== package_check: $*"; }
fail() { echo "package_check: FAILED: $*" >&2; exit 1; }

step "install into a temporary root"
DESTDIR=$work/root cmake --install "$build" >"$work/install.log"
pcdir=$(dirname "$(find "$prefix" -name kx72lib.pc -path '*/pkgconfig/*' | head -n 1)")
[ -d "$pcdir" ] || fail "no kx72lib.pc installed"
export PKG_CONFIG_PATH=$pcdir

step "examples/scan_info.c with pkg-config"
# The .pc files name the prefix's own paths; the tree under DESTDIR is the sysroot.
libdir=$work/root$(pkg-config --variable=libdir kx72lib)
export PKG_CONFIG_SYSROOT_DIR=$work/root
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc -std=c11 -Wall -Wextra -Werror -o "$work/scan_info" examples/scan_info.c \
   $(pkg-config --cflags --libs kx72lib) -L"$libdir" -Wl,-rpath,"$libdir"
(cd "$work" && ./scan_info) || fail "scan_info against the installed kit"
unset PKG_CONFIG_SYSROOT_DIR

step "find_package(KX72) project"
cmake -S packaging/check/consumer -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log" || { cat "$work/consumer.log"; fail "consumer build"; }
(cd "$work" && "$work/consumer/kx72_consumer") || fail "consumer run"

step "the Python package against the installed libraries"
if [ -f "$build/python/cmake_install.cmake" ]; then
    (cd "$work" && PYTHONPATH=$prefix/lib/python3/dist-packages KX72_LIBRARY_PATH=$libdir \
        PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import warnings
warnings.simplefilter("error")  # a missing libkx72checks only warns: fail on it here
import kx72
from kx72 import fields
with kx72.Scanner(device="builtin") as scanner:
    assert "KX72" in scanner.status()["identity"]
assert fields.split_e13b("<021000021<123456789:")["transit"] == "021000021"
print("kx72", kx72.__version__, "from", kx72.__file__, "with codeline fields")') || fail "import kx72 from the installed tree"
fi

step "SONAMEs"
for lib in kx72lib kx72wrap kx72checks; do
    file=$(find "$prefix" -name "lib$lib.so.1" | head -n 1)
    soname=$(objdump -p "$file" | awk '$1 == "SONAME" { print $2 }')
    echo "lib$lib: $soname"
    [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib SONAME is '$soname'"
done
runpath=$(objdump -p "$prefix/bin/kx72" | awk '$1 == "RUNPATH" { print $2 }')
echo "kx72 RUNPATH: $runpath"
[[ $runpath == '$ORIGIN'* ]] || fail "kx72's RUNPATH '$runpath' is not relative to \$ORIGIN"
needed=$(objdump -p "$prefix/bin/kx72" | awk '$1 == "NEEDED" { print $2 }')
grep -qxF libkx72checks.so.1 <<<"$needed" || fail "kx72 does not link libkx72checks.so.1"

step "Debian packages"
packages=$work/packages
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$packages" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; fail "cpack"; }
# package: files that must be in it
expect=(
  "libkx72lib1_*.deb:$debian_libdir/libkx72lib.so.1 $debian_libdir/libkx72libstd.so.1 $debian_libdir/kx72/kx72-builtin-device.so $debian_libdir/kx72lib.ini ./etc/kx72/kx72lib.ini ./usr/share/lintian/overrides/libkx72lib1"
  "libkx72wrap1_*.deb:$debian_libdir/libkx72wrap.so.1"
  "libkx72checks1_*.deb:$debian_libdir/libkx72checks.so.1"
  "libkx72-dev_*.deb:./usr/include/kx72/kx72lib.h ./usr/include/kx72/kx72wrap.h ./usr/include/kx72/kx72checks.h $debian_libdir/libkx72lib.so $debian_libdir/libkx72wrap.so $debian_libdir/libkx72checks.so $debian_libdir/pkgconfig/kx72lib.pc $debian_libdir/pkgconfig/kx72wrap.pc $debian_libdir/pkgconfig/kx72checks.pc $debian_libdir/cmake/KX72/KX72Config.cmake ./usr/share/doc/libkx72-dev/examples/scan_info.c ./usr/share/doc/libkx72-dev/html/index.html ./usr/share/doc/libkx72-dev/html/kx72lib_8h.html ./usr/share/doc/libkx72-dev/html/kx72wrap_8h.html ./usr/share/doc/libkx72-dev/html/kx72checks_8h.html"
  "kx72-tools_*.deb:./usr/bin/kx72 ./usr/bin/kx72-virtual ./usr/lib/udev/rules.d/70-kx72.rules ./usr/share/man/man1/kx72.1.gz ./usr/share/man/man1/kx72-virtual.1.gz ./usr/share/bash-completion/completions/kx72 ./usr/share/doc/kx72-tools/README.md ./usr/share/doc/kx72-tools/virtual-device.md"
)
if [ -d "$build/sane_backend" ]; then
    expect+=("libsane-kx72_*.deb:$debian_libdir/sane/libsane-kx72.so.1 ./etc/sane.d/kx72.conf ./etc/sane.d/dll.d/kx72 ./usr/share/man/man5/sane-kx72.5.gz ./usr/share/kx72/kx72lib-builtin.ini ./usr/share/kx72/cheques.ini")
fi
if [ -f "$build/button_control/KX72RoundelConfig.cmake" ]; then
    expect+=("libkx72roundel-dev_*.deb:./usr/include/kx72/elliptic_button.h $debian_libdir/libkx72roundel.so $debian_libdir/pkgconfig/kx72roundel.pc $debian_libdir/cmake/KX72Roundel/KX72RoundelConfig.cmake")
fi
if [ -f "$build/python/cmake_install.cmake" ]; then
    expect+=("python3-kx72_*.deb:./usr/lib/python3/dist-packages/kx72/__init__.py ./usr/lib/python3/dist-packages/kx72/py.typed ./usr/lib/python3/dist-packages/kx72/_constants.py")
fi
if [ -x "$build/service/kx72-service" ]; then
    expect+=("kx72-service_*.deb:./usr/bin/kx72-service ./usr/lib/systemd/user/kx72-service.service ./usr/share/man/man1/kx72-service.1.gz ./usr/share/doc/kx72-service/service-api.yaml")
fi
if [ -x "$build/operator_app/app/kx72panel" ]; then
    expect+=("kx72panel_*.deb:./usr/bin/kx72panel ./usr/share/applications/kx72panel.desktop ./usr/share/icons/hicolor/scalable/apps/kx72panel.svg $debian_libdir/kx72panel/libkx72libstd.so")
fi
for entry in "${expect[@]}"; do
    pattern=${entry%%:*}
    deb=$(compgen -G "$packages/$pattern" | head -n 1) || fail "no package $pattern"
    contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
    echo "$(basename "$deb"): $(wc -l <<<"$contents") entries"
    for path in ${entry#*:}; do
        grep -qxF "$path" <<<"$contents" || fail "$(basename "$deb") lacks $path"
    done
done

dev_depends=$(dpkg-deb --field "$(compgen -G "$packages/libkx72-dev_*.deb" | head -n 1)" Depends)
[[ $dev_depends != *qt* ]] || fail "libkx72-dev depends on Qt: $dev_depends"

step "symbols files"
for lib in kx72lib kx72wrap kx72checks; do
    deb=$(compgen -G "$packages/lib${lib}1_*.deb" | head -n 1)
    tree=$work/symbols/$lib
    mkdir -p "$tree/debian" && dpkg-deb -R "$deb" "$tree/pkg"
    printf 'Source: kx72kit\n\nPackage: lib%s1\nArchitecture: any\n' "$lib" >"$tree/debian/control"
    # -c4: any difference between the shipped file and the library's exports fails.
    (cd "$tree" && dpkg-gensymbols -c4 -q -plib${lib}1 -Ppkg -Ipkg/DEBIAN/symbols \
        -v"$(dpkg-deb --field "$deb" Version)" -O/dev/null -e"pkg${debian_libdir#.}/lib$lib.so.1") ||
        fail "the symbols file of lib${lib}1 differs from the library's exports"
done

step "lintian"
lintian_ok=1
lintian --fail-on error,warning --tag-display-limit 0 "$packages"/*.deb >"$work/lintian.log" 2>&1 ||
    lintian_ok=0
grep -v 'running with root privileges' "$work/lintian.log" || true
((lintian_ok)) || fail "lintian reports errors or warnings"

step "the packages unpacked into a throwaway root"
root=$work/unpacked
for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$root"; done
multiarch_libdir=$root${debian_libdir#.}
"$root/usr/bin/kx72" --version || fail "the unpacked kx72"
# The unpacked kx72 judges a document of the builtin device with the packaged libkx72checks.
mkdir -p "$work/scan-checks"
(cd "$work/scan-checks" && "$root/usr/bin/kx72" scan --count 1 --checks --json >"$work/scan-checks.out") ||
    fail "kx72 scan --checks from the unpacked root: $(cat "$work/scan-checks.out")"
grep -q '"checks":\[{"name":"undersize"' "$work/scan-checks.out" ||
    fail "kx72 scan --checks gave no findings: $(cat "$work/scan-checks.out")"
grep -q '"pass":false' "$work/scan-checks.out" && fail "a sample failed a check: $(cat "$work/scan-checks.out")"
# The installed example with pkg-config: the .pc files print the system's own paths.
export PKG_CONFIG_PATH=$multiarch_libdir/pkgconfig
cflags=$(pkg-config --cflags kx72lib | xargs) libs=$(pkg-config --libs kx72lib | xargs)
[ "$cflags" = "-I/usr/include/kx72" ] || fail "pkg-config --cflags kx72lib: '$cflags'"
[ "$libs" = "-lkx72lib" ] || fail "pkg-config --libs kx72lib names a library folder: '$libs'"
# shellcheck disable=SC2046
PKG_CONFIG_SYSROOT_DIR=$root cc -std=c11 -Wall -Wextra -Werror -o "$work/scan_info_unpacked" \
    "$root/usr/share/doc/libkx72-dev/examples/scan_info.c" \
    $(PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs kx72lib) -L"$multiarch_libdir" \
    -Wl,-rpath,"$multiarch_libdir"
(cd "$work" && ./scan_info_unpacked | tee "$work/scan_info.out") &&
    grep -q "kxInit: 1 (ok)" "$work/scan_info.out" || fail "the installed example"
if [ -f "$root/etc/sane.d/kx72.conf" ]; then
    # The builtin device by uncommenting the documented line (its file is in the root).
    builtin_line='^#config \(/usr/share/kx72/kx72lib-builtin.ini\)$'
    grep -q "$builtin_line" "$root/etc/sane.d/kx72.conf" || fail "kx72.conf lacks the builtin line"
    sed -i "s|$builtin_line|config $root\1|" "$root/etc/sane.d/kx72.conf"
    sane_list=$(env -u KX72_VIRTUAL_DEVICE SANE_CONFIG_DIR=$root/etc/sane.d \
                LD_LIBRARY_PATH=$multiarch_libdir/sane:$multiarch_libdir scanimage -L 2>&1)
    echo "$sane_list"
    grep -q "^device \`kx72[:a-z0-9]*' is a KX72" <<<"$sane_list" || fail "scanimage -L from the unpacked root"
    # The documented batch on the builtin device with the installed finite feed ends.
    mkdir -p "$work/sane-batch"
    (cd "$work/sane-batch" && env -u KX72_VIRTUAL_DEVICE SANE_CONFIG_DIR=$root/etc/sane.d \
        KX72_VIRTUAL_FEED=$root/usr/share/kx72/cheques.ini \
        LD_LIBRARY_PATH=$multiarch_libdir/sane:$multiarch_libdir \
        timeout 120 scanimage -d kx72 --batch --format=tiff 2> "$work/sane-batch.err") ||
        { cat "$work/sane-batch.err"; fail "scanimage --batch with the installed feed"; }
    grep -q "Batch terminated, 3 pages scanned" "$work/sane-batch.err" ||
        fail "scanimage --batch with the installed feed: $(cat "$work/sane-batch.err")"
fi
step "all checks passed"
