#!/usr/bin/env bash
# Installs what is missing, builds the adapter, and runs it in the foreground
# against a broker on 127.0.0.1:8883: the one already listening there, or a
# local mosquitto started here. With a local broker it also starts the gateway
# simulator with a sample building (set IOT_DEMO=0 to run the adapter alone).
# Ctrl-C ends the adapter and whatever this script started.
#
#   ./run.sh [-log LEVEL]
set -euo pipefail
cd "$(dirname "$0")"

./scripts/bootstrap.sh
# A unity build (the files of a package compiled in batches) without the
# tests and benchmarks, at -O1 (a quarter less compile time than -O3): the
# demo starts within two minutes on two cores. The packages and the
# benchmarks are built at -O3.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=OFF >/dev/null
cmake --build build --target iot-adapter gateway-sim

state=.run
mkdir -p "$state"
chmod 700 "$state"

# Secrets: the deployment's when set, otherwise generated once for this demo.
if [ -z "${IOT_ADAPTER_MQTT_PASSWORD:-}" ] && [ -z "${IOT_ADAPTER_MQTT_PASSWORD_FILE:-}" ]; then
  [ -s "$state/mqtt_password" ] || (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=\n' > "$state/mqtt_password")
  export IOT_ADAPTER_MQTT_PASSWORD_FILE="$PWD/$state/mqtt_password"
fi
if [ -z "${IOT_ADAPTER_SIGN_KEY:-}" ] && [ -z "${IOT_ADAPTER_SIGN_KEY_FILE:-}" ]; then
  [ -s "$state/sign_key" ] || (umask 077; head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 13 > "$state/sign_key")
  export IOT_ADAPTER_SIGN_KEY_FILE="$PWD/$state/sign_key"
fi

children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

listening() { (exec 3<>/dev/tcp/127.0.0.1/8883) 2>/dev/null; }

if listening; then
  echo "run.sh: using the broker already listening on 127.0.0.1:8883" >&2
  demo=${IOT_DEMO:-0}
else
  password=${IOT_ADAPTER_MQTT_PASSWORD:-$(cat "$IOT_ADAPTER_MQTT_PASSWORD_FILE")}
  rm -f "$state/passwd"
  (umask 077; touch "$state/passwd")
  mosquitto_passwd -b "$state/passwd" web "$password"
  # mosquitto started by root drops to its own user, which could not read
  # .run/: it keeps the user that runs this script instead.
  cat > "$state/mosquitto.conf" <<CONF
user $(id -un)
listener 8883 127.0.0.1
allow_anonymous false
password_file $PWD/$state/passwd
set_tcp_nodelay true
persistence false
log_dest file $PWD/$state/mosquitto.log
CONF
  # mosquitto_sub and mosquitto_pub switch to TLS on port 8883, so the same
  # broker also listens on a socket in .run/ for them (README): a socket, not
  # a second port, which could belong to another broker (Debian's own listens
  # on 1883). Socket paths are limited to about 100 bytes.
  socket="$PWD/$state/mqtt.sock"
  rm -f "$socket"
  where="127.0.0.1:8883"
  if [ "${#socket}" -lt 100 ]; then
    printf 'listener 0 %s\n' "$socket" >> "$state/mosquitto.conf"
    where="$where and $state/mqtt.sock"
  fi
  mosquitto -c "$state/mosquitto.conf" &
  children+=($!)
  for _ in $(seq 100); do listening && break; sleep 0.05; done
  listening || { echo "run.sh: the local broker did not start, see $state/mosquitto.log" >&2; exit 1; }
  echo "run.sh: local broker on $where (user web, password in $state/)" >&2
  demo=${IOT_DEMO:-1}
fi

if [ "$demo" = 1 ]; then
  ./build/gateway-sim --building tools/gateway-sim/buildings/demo.json --summary-every 10 > "$state/gateway-sim.log" 2>&1 &
  children+=($!)
  echo "run.sh: gateway simulator playing tools/gateway-sim/buildings/demo.json (summary in $state/gateway-sim.log)" >&2
fi

# iot-trace, for watching the demo, is built while the demo runs: the first
# report does not wait for it (about 25 s of compiling on two cores).
(cmake --build build --target iot-trace >"$state/iot-trace-build.log" 2>&1 &&
  echo "run.sh: build/iot-trace is ready" >&2 ||
  echo "run.sh: building iot-trace failed, see $state/iot-trace-build.log" >&2) &
children+=($!)

./build/iot-adapter "$@"
