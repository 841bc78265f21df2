#!/usr/bin/env bash
# Installs the Debian 12 packages the kit needs, only those that are missing.
# (The browser test's npm packages come from its committed lock file: ctest runs
# `npm ci` into the build folder before it, without any browser download.)
set -euo pipefail
packages=(
  cmake g++ ninja-build pkg-config ccache
  libusb-1.0-0-dev libjpeg62-turbo-dev libtiff-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format doxygen
  qpdf poppler-utils libtiff-tools libjpeg-turbo-progs jpeginfo imagemagick
  libsane-dev sane-utils
  qt6-base-dev qt6-svg-dev qt6-tools-dev libqt6opengl6-dev libgl-dev xvfb xauth fonts-dejavu-core
  umockdev
  libumockdev-dev
  dpkg-dev
  lintian
  python3 python3-pytest python3-numpy python3-pil
  libboost-dev nlohmann-json3-dev libpng-dev
  chromium nodejs
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's nodejs comes without npm; a nodejs that brings its own npm needs no other.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
