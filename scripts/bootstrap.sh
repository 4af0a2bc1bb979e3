#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the adapter
# need. Quick and silent when everything is already there.
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config
  libmosquitto-dev mosquitto mosquitto-clients libasio-dev
  nats-server libcrypt-dev
  nlohmann-json3-dev libfmt-dev libssl-dev liburiparser-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  procps iproute2
  openssl
  gnuplot-nox
  dpkg-dev systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "bootstrap: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The broker packages enable system-wide services; tests and run.sh start their own.
for service in mosquitto nats-server; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$service" 2>/dev/null; then
    $sudo systemctl stop "$service" || true
  fi
done
