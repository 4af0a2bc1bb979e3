#!/usr/bin/env bash
# The chaos soak: the adapter and a fleet of simulated gateways (answering,
# slow, silent and misbehaving) on a mosquitto of its own, for a bounded time,
# under list changes, commands, junk answers, metrics scrapes, a broker frozen
# for 25 s, restarted, and a log reader that stalls for 90 s, each once per 10
# minutes. Prints a table per 5 minutes (memory, descriptors, CPU, queue
# depths, the share answered, frames and reports published against received)
# and the accounting of every message published; exits 1 on drift of memory or
# descriptors, on a loss no line of the adapter explains, or if the adapter
# ends. bench/fleets/soak.py says how it counts.
#
#   bench/fleets/soak.sh                   # 30 minutes
#   SOAK_MINUTES=120 bench/fleets/soak.sh  # the run on docs/reliability.md
#
# Settings (environment): SOAK_MINUTES (30), SOAK_FLEET (200x8: the answering
# fleet), SOAK_GROUP (20 gateways of 8 sub-devices in each of the slow,
# silent and misbehaving groups), SOAK_LOG_LEVEL (debug: the accounting reads
# the "publish msg" lines), SOAK_OUT (a file for the report),
# SOAK_BUILD_DIR (build; an existing build folder is used as configured),
# BENCH_NETNS (auto; 0: the machine's loopback, then 8883 and 9464 must be
# free).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${SOAK_BUILD_DIR:-build}

if [ "${SOAK_PHASE:-build}" = build ]; then
  ./scripts/bootstrap.sh
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=OFF >/dev/null
  cmake --build "$build" --target iot-adapter gateway-sim
  export SOAK_PHASE=run
  . bench/shared/private_network.sh
fi

. bench/shared/work_folder.sh iot-soak
# Secrets made for this run only.
(umask 077
 head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$work/mqtt_password"
 head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 13 >"$work/sign_key")

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for port in 8883 9464; do
  if listening "$port"; then
    echo "soak.sh: something already listens on 127.0.0.1:$port" >&2
    exit 1
  fi
done

SOAK_BIN=$PWD/$build SOAK_WORK=$work python3 bench/fleets/soak.py &
children+=($!)
trap 'kill -TERM "${children[0]}" 2>/dev/null; wait' INT TERM
status=0
wait "${children[0]}" || status=$?
exit "$status"
