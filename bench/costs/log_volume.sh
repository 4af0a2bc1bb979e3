#!/usr/bin/env bash
# What the adapter's log costs a small host (docs/deployment.md, "The log on
# a small host"): lines and bytes per gateway-day at each level with the demo
# building and with a fleet, the most lines in any 30 s at 1,000 gateways
# (what the unit's journald rate limit must let through), and what a line
# costs in a journal file. bench/costs/log_volume.py says how it counts.
#
#   bench/costs/log_volume.sh      # about 30 minutes: 12 runs of 150 s
#
# Settings (environment): LOGVOL_SECONDS (150 per run), LOGVOL_WARM (30: the
# start-up, counted apart), LOGVOL_LEVELS (trace debug info warn error),
# LOGVOL_FLEET (200x8), LOGVOL_PEAK_FLEET (1000x16; 0: not run),
# LOGVOL_PEAK_LEVELS (warn debug), LOGVOL_OUT (a file for the table),
# LOGVOL_BUILD_DIR (build), BENCH_NETNS (auto; 0: the machine's loopback,
# then 8883 must be free).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${LOGVOL_BUILD_DIR:-build}

if [ "${LOGVOL_PHASE:-build}" = build ]; then
  ./scripts/bootstrap.sh
  # systemd-journal-remote writes the journal files whose size is measured.
  if [ ! -x /lib/systemd/systemd-journal-remote ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends systemd-journal-remote >/dev/null
  fi
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=OFF >/dev/null
  cmake --build "$build" --target iot-adapter gateway-sim
  export LOGVOL_PHASE=run
  . bench/shared/private_network.sh
fi

. bench/shared/work_folder.sh iot-log-volume
(umask 077
 head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$work/mqtt_password"
 head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 13 >"$work/sign_key")
if (exec 3<>/dev/tcp/127.0.0.1/8883) 2>/dev/null; then
  echo "log_volume.sh: something already listens on 127.0.0.1:8883" >&2
  exit 1
fi
LOGVOL_BIN=$PWD/$build LOGVOL_WORK=$work LOGVOL_DEMO=$PWD/tools/gateway-sim/buildings/demo.json python3 bench/costs/log_volume.py &
children+=($!)
trap 'kill -TERM "${children[0]}" 2>/dev/null; wait' INT TERM
status=0
wait "${children[0]}" || status=$?
exit "$status"
