#!/usr/bin/env bash
# Builds the Debian packages of the adapter for the gateway hosts: the
# machine's own architecture (amd64 here) and, with Debian's cross compilers
# and multiarch libraries, arm64 (64-bit ARM boards) and armhf (32-bit ARMv7
# boards). Installs what is missing first (scripts/bootstrap.sh,
# scripts/bootstrap-cross.sh). Release builds in build-package-ARCH/; the
# packages land in dist/, each one's control fields printed.
#
#   scripts/build-packages.sh              # amd64, arm64 and armhf
#   scripts/build-packages.sh arm64        # only the architectures named
set -euo pipefail
cd "$(dirname "$0")/.."

native=$(dpkg --print-architecture)
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=("$native" arm64 armhf)

./scripts/bootstrap.sh
foreign=()
for arch in "${arches[@]}"; do
  [ "$arch" = "$native" ] || foreign+=("$arch")
done
[ ${#foreign[@]} -eq 0 ] || ./scripts/bootstrap-cross.sh "${foreign[@]}"

mkdir -p dist
for arch in "${arches[@]}"; do
  build=build-package-$arch
  toolchain=()
  if [ "$arch" != "$native" ]; then
    multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/cross/$multiarch.cmake")
  fi
  echo "build-packages: $arch in $build/" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=OFF \
    "${toolchain[@]}" >/dev/null
  cmake --build "$build"
  rm -rf "$build/cpack"
  (cd "$build" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
  for deb in "$build"/cpack/*.deb; do
    mv "$deb" dist/
    deb=dist/$(basename "$deb")
    echo "$deb"
    dpkg-deb -f "$deb" Package Version Architecture Depends Recommends | sed 's/^/  /'
  done
done
