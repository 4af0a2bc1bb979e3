#!/usr/bin/env bash
# Installs what building and testing the ARM packages needs, on top of
# scripts/bootstrap.sh: Debian's cross compilers, the target architectures'
# libraries through multiarch, and qemu-user to run the target's programs.
# Quick and silent when everything is already there.
#
#   scripts/bootstrap-cross.sh [ARCH...]    default: arm64 armhf
set -euo pipefail

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf)

packages=(qemu-user dpkg-dev)
for arch in "${arches[@]}"; do
  packages+=(
    "crossbuild-essential-$arch"
    # The adapter and iot-trace; the simulator also links libmosquitto.
    "libfmt-dev:$arch" "libssl-dev:$arch" "libmosquitto-dev:$arch"
    # liburiparser-dev cannot be installed for two architectures at once
    # (it is not marked Multi-Arch): the native one gives the headers, which
    # are the same for every architecture, and the build links the target's
    # runtime library (cmake/cross/).
    "liburiparser1:$arch"
    # The tests, built for the target and run under qemu.
    "libgtest-dev:$arch" "libgmock-dev:$arch"
  )
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
known=$(dpkg --print-foreign-architectures)
added=0
for arch in "${arches[@]}"; do
  if ! grep -qx "$arch" <<<"$known"; then
    $sudo dpkg --add-architecture "$arch"
    added=1
  fi
done
echo "bootstrap-cross: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
[ "$added" = 0 ] || echo "bootstrap-cross: added the architectures ${arches[*]} to dpkg" >&2
