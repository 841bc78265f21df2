#!/usr/bin/env bash
# Checks the installed kit and its Debian packages, reusing an existing build folder:
#   1. cmake --install into a temporary root (DESTDIR: files the build puts under /etc,
#      such as the SANE backend's settings, stay inside it too);
#   2. examples/scan_info.c built with pkg-config against that prefix, run on the builtin
#      virtual device;
#   3. a small CMake project (packaging/check/consumer) using find_package(KX72), built
#      and run the same way;
#   4. cpack -G DEB: the packages, their expected files (dpkg-deb --contents), lintian
#      without errors;
#   5. the SONAMEs (objdump -p).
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
libdir=$(pkg-config --variable=libdir kx72lib)
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc -std=c11 -Wall -Wextra -Werror -o "$work/scan_info" examples/scan_info.c \
   $(pkg-config --cflags --libs kx72lib) -Wl,-rpath,"$libdir"
(cd "$work" && ./scan_info) || fail "scan_info against the installed kit"

step "find_package(KX72) project"
cmake -S packaging/check/consumer -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log" || { cat "$work/consumer.log"; fail "consumer build"; }
(cd "$work" && "$work/consumer/kx72_consumer") || fail "consumer run"

step "SONAMEs"
for lib in kx72lib kx72wrap; do
    file=$(find "$prefix" -name "lib$lib.so.1" | head -n 1)
    soname=$(objdump -p "$file" | awk '$1 == "SONAME" { print $2 }')
    echo "lib$lib: $soname"
    [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib SONAME is '$soname'"
done
runpath=$(objdump -p "$prefix/bin/kx72" | awk '$1 == "RUNPATH" { print $2 }')
echo "kx72 RUNPATH: $runpath"
[[ $runpath == '$ORIGIN'* ]] || fail "kx72's RUNPATH '$runpath' is not relative to \$ORIGIN"

step "Debian packages"
packages=$work/packages
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$packages" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; fail "cpack"; }
# package: files that must be in it
expect=(
  "libkx72lib1_*.deb:$debian_libdir/libkx72lib.so.1 $debian_libdir/libkx72libstd.so.1"
  "libkx72wrap1_*.deb:$debian_libdir/libkx72wrap.so.1"
  "libkx72-dev_*.deb:./usr/include/kx72/kx72lib.h ./usr/include/kx72/kx72wrap.h $debian_libdir/libkx72lib.so $debian_libdir/libkx72wrap.so $debian_libdir/pkgconfig/kx72lib.pc $debian_libdir/pkgconfig/kx72wrap.pc $debian_libdir/cmake/KX72/KX72Config.cmake"
  "kx72-tools_*.deb:./usr/bin/kx72 ./usr/bin/kx72-virtual ./usr/lib/udev/rules.d/70-kx72.rules ./usr/share/man/man1/kx72.1.gz ./usr/share/man/man1/kx72-virtual.1.gz ./usr/share/bash-completion/completions/kx72 ./usr/share/kx72/kx72lib.ini"
)
if [ -d "$build/sane_backend" ]; then
    expect+=("libsane-kx72_*.deb:$debian_libdir/sane/libsane-kx72.so.1 ./etc/sane.d/kx72.conf ./etc/sane.d/dll.d/kx72")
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

step "lintian"
lintian_ok=1
lintian --fail-on error --tag-display-limit 0 "$packages"/*.deb >"$work/lintian.log" 2>&1 || lintian_ok=0
grep -v 'running with root privileges' "$work/lintian.log" || true
((lintian_ok)) || fail "lintian reports errors"
step "all checks passed"
