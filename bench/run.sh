#!/usr/bin/env bash
# Measures the adapter and writes docs/benchmarks.md (bench/reports/report.py
# writes the page). Builds Release, starts its own mosquitto on
# 127.0.0.1:8883 and measures, in each round:
#   1. the floor: sequential QoS 1 round trips between two clients built like
#      the adapter's (rtt_probe), and the pattern floor: the same clients
#      doing one query's packets, frame, answer, two reports, next frame
#      (rtt_probe --pattern), then the same pattern with clients on
#      libmosquitto (rtt_probe --pattern --client mosquitto);
#   2. the query path: one gateway with 64 single-query sub-devices answered at
#      once by the simulator, one poll cycle per adapter start, at -log error
#      and at the default level;
#   3. a fleet of 1000 gateways x 16 sub-devices: first poll cycle, CPU (the
#      adapter's against the simulator's), memory, threads, idle CPU;
#   4. a fleet of 10000 gateways x 16 sub-devices: its first poll cycle, memory
#      and threads;
#   5. start-up to the retained "online" hello (every adapter start above);
#   6. the in-process codec benchmark, what a hand-off between two tasks
#      costs here, between threads and on the event loop, and what the system
#      calls of the query path cost here (syscall_bench).
# Everything runs on the loopback, by default in a private network namespace
# (when one can be made), so that other brokers on 8883 and this one never
# meet. Every loop is bounded in time and everything started is stopped.
#
#   bench/run.sh
#
# Settings (environment): BENCH_ROUNDS (2), BENCH_PATH_RUNS (5 adapter starts
# per round at -log error), BENCH_JOBS (2: build jobs), BENCH_FLEET (1000x16),
# BENCH_BIG_FLEET (10000x16; 0: not measured), BENCH_CODEC (0: no in-process
# benchmarks), BENCH_SYSCALLS (1: count the adapter's system calls on the
# fleet with perf, when perf is there), BENCH_BUILD_DIR (build-bench),
# BENCH_OUT (docs/benchmarks.md), BENCH_PLOT (docs/benchmarks-query-path.png),
# BENCH_NETNS (auto; 0: use the machine's loopback, waiting while 8883 is
# taken), BENCH_ADAPTER (another adapter binary to measure, e.g. a patched
# build), BENCH_KEEP (1: keep the raw figures).
# Profiles: BENCH_FLEET_ATTACH, BENCH_BIG_FLEET_ATTACH and BENCH_PATH_ATTACH, a
# command run against the adapter of the fleet, of the large fleet or of the
# first query path start at -log error (on the fleet in place of the system
# call count), with $pid its process and $out the prefix of the round's files
# for it, e.g.
#   BENCH_FLEET_ATTACH='perf record -e cpu-clock -g -o $out.perf.data -p $pid'
# (such a run's page is for the profile only: send it elsewhere with BENCH_OUT
# and keep the files with BENCH_KEEP=1).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD_DIR:-build-bench}
bin=$PWD/$build

if [ "${BENCH_PHASE:-build}" = build ]; then
  ./scripts/bootstrap.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF >/dev/null
  # Two jobs at most: the machine is shared.
  cmake --build "$build" --parallel "${BENCH_JOBS:-2}" --target iot-adapter gateway-sim codec_bench handoff_bench syscall_bench rtt_probe \
    cycle_observer
  export BENCH_PHASE=measure
  . bench/shared/private_network.sh
fi

rounds=${BENCH_ROUNDS:-2}
path_runs=${BENCH_PATH_RUNS:-5}
fleet=${BENCH_FLEET:-1000x16}
big_fleet=${BENCH_BIG_FLEET:-10000x16}
adapter=${BENCH_ADAPTER:-$bin/iot-adapter}
out=${BENCH_OUT:-docs/benchmarks.md}

work=$(mktemp -d /tmp/iot-bench.XXXXXX)
chmod 700 "$work"
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${BENCH_KEEP:-0}" = 1 ]; then
    rm -f "$work/mqtt_password" "$work/sign_key" "$work/passwd"
    echo "bench: raw figures kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Secrets made for this run only.
(umask 077
 head -c 24 /dev/urandom | base64 | tr -d '/+=\n' > "$work/mqtt_password"
 head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 13 > "$work/sign_key")
export IOT_ADAPTER_MQTT_PASSWORD_FILE=$work/mqtt_password
export IOT_ADAPTER_SIGN_KEY_FILE=$work/sign_key
unset IOT_ADAPTER_MQTT_PASSWORD IOT_ADAPTER_SIGN_KEY

listening() { (exec 3<>/dev/tcp/127.0.0.1/8883) 2>/dev/null; }

# Waits (at most BENCH_PORT_WAIT seconds) while another broker holds 8883,
# then starts ours; retried when someone takes the port in between.
start_broker() {
  mosquitto_passwd -b -c "$work/passwd" web "$(cat "$work/mqtt_password")"
  cat > "$work/mosquitto.conf" <<CONF
listener 8883 127.0.0.1
allow_anonymous false
password_file $work/passwd
set_tcp_nodelay true
persistence false
# No limit on what waits for a slow subscriber (10,000 gateways' first queries
# go out at once): a dropped message would be counted as a lost query.
max_queued_messages 0
log_dest file $work/mosquitto.log
CONF
  # As root the broker would switch to its own user, who cannot read this folder.
  if [ "$(id -u)" = 0 ]; then echo "user root" >> "$work/mosquitto.conf"; fi
  local deadline=$((SECONDS + ${BENCH_PORT_WAIT:-900}))
  while :; do
    while listening; do
      [ $SECONDS -lt $deadline ] || { echo "bench: 127.0.0.1:8883 stayed in use" >&2; exit 1; }
      echo "bench: 127.0.0.1:8883 is in use, waiting" >&2
      sleep 5
    done
    mosquitto -c "$work/mosquitto.conf" >> "$work/mosquitto.out" 2>&1 &
    broker=$!
    children+=("$broker")
    for _ in $(seq 100); do
      listening && break
      kill -0 "$broker" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$broker" 2>/dev/null && listening; then return; fi
    kill "$broker" 2>/dev/null || true
    wait "$broker" 2>/dev/null || true
    [ $SECONDS -lt $deadline ] || { echo "bench: could not start the broker on 8883" >&2; exit 1; }
    sleep 2
  done
}

# observe NAME FLEET LEVEL IDLE_SECONDS TIMEOUT [ANSWERS]: one adapter start
# under the observer, with the simulator playing FLEET; figures in NAME.txt.
# ANSWERS 1: the observer also hears the answers, to time each stage.
observe() {
  local name=$1 sim_fleet=$2 level=$3 idle=$4 timeout=$5 answers=${6:-0}
  local configs=${sim_fleet%x*}
  timeout $((timeout + 60)) "$bin/bench/cycle_observer" --adapter-log "$name.adapter.log" --configs "$configs" \
    --idle-seconds "$idle" --samples "$name.samples" --timeout "$timeout" --peers "$name.peers" \
    --answers "$answers" -- "$adapter" -log "$level" > "$name.txt" 2> "$name.err" &
  local observer=$!
  children+=("$observer")
  for _ in $(seq 200); do
    grep -q '^observer_ready=1' "$name.txt" 2>/dev/null && break
    kill -0 "$observer" 2>/dev/null || break
    sleep 0.05
  done
  # On the fleet, the adapter's system calls and context switches over its
  # whole run (perf attached once the observer has started it), or the
  # profile asked for.
  local attach=""
  if [[ $name == */fleet ]] && [ -n "${BENCH_FLEET_ATTACH:-}" ]; then
    attach=$BENCH_FLEET_ATTACH
  elif [[ $name == */bigfleet ]] && [ -n "${BENCH_BIG_FLEET_ATTACH:-}" ]; then
    attach=$BENCH_BIG_FLEET_ATTACH
  elif [[ $name == */path_error_1 ]] && [ -n "${BENCH_PATH_ATTACH:-}" ]; then
    attach=$BENCH_PATH_ATTACH
  elif [ "${BENCH_SYSCALLS:-1}" = 1 ] && [[ $name == */fleet ]] && command -v perf >/dev/null; then
    attach='perf stat -x, -e raw_syscalls:sys_enter,context-switches -p "$pid" -o "$out.perf" 2>/dev/null'
  fi
  if [ -n "$attach" ]; then
    (for _ in $(seq 1200); do
       pid=$(pgrep -nf -- "^$adapter -log") && break
       sleep 0.05
     done
     [ -n "${pid:-}" ] && pid=$pid out=$name bash -c "$attach" >> "$name.attach.out" 2>&1) &
    children+=($!)
  fi
  # The simulator does not check tokens: its CPU is not what is measured.
  env -u IOT_ADAPTER_SIGN_KEY_FILE "$bin/gateway-sim" --fleet "$sim_fleet" --quiet --duration $((timeout + 30)) \
    > "$name.sim" 2>&1 &
  local sim=$!
  children+=("$sim")
  printf 'broker=%s\nsimulator=%s\n' "$broker" "$sim" > "$name.peers.new"
  mv "$name.peers.new" "$name.peers"
  local status=0
  wait "$observer" || status=$?
  kill -TERM "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  if [ "$status" != 0 ]; then
    echo "bench: $name failed:" >&2
    cat "$name.err" >&2
    exit 1
  fi
  echo "bench: $name: $(grep -E '^(startup_ms|cycle1_per_query_us|cycle1_answered_per_s)=' "$name.txt" | tr '\n' ' ')" >&2
}

run_round() {
  local dir=$work/round$1
  mkdir -p "$dir"
  if [ "${BENCH_CODEC:-1}" = 1 ]; then
    echo "bench: round $1: codec" >&2
    "$bin/bench/codec_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_format=csv > "$dir/codec.csv" 2> "$dir/codec.err"
    "$bin/bench/handoff_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_format=csv > "$dir/handoff.csv" 2> "$dir/handoff.err"
    "$bin/bench/syscall_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_format=csv > "$dir/syscall.csv" 2> "$dir/syscall.err"
  fi
  echo "bench: round $1: broker round trips" >&2
  timeout 300 "$bin/bench/rtt_probe" --count 5000 --warmup 200 --samples "$dir/rtt.samples" > "$dir/rtt.txt"
  echo "bench: $(grep -E '^rtt_(p50|p99)_us=' "$dir/rtt.txt" | tr '\n' ' ')" >&2
  timeout 300 "$bin/bench/rtt_probe" --pattern --count 5000 --warmup 200 --samples "$dir/pattern.samples" \
    > "$dir/pattern.txt"
  echo "bench: $(grep -E '^pattern_(p50|p99|mean)_us=' "$dir/pattern.txt" | tr '\n' ' ')" >&2
  timeout 300 "$bin/bench/rtt_probe" --pattern --client mosquitto --count 5000 --warmup 200 \
    --samples "$dir/pattern_mosquitto.samples" > "$dir/pattern_mosquitto.txt"
  echo "bench: libmosquitto $(grep -E '^pattern_(p50|p99|mean)_us=' "$dir/pattern_mosquitto.txt" | tr '\n' ' ')" >&2
  for i in $(seq "$path_runs"); do
    observe "$dir/path_error_$i" 1x64 error 0 60 1
  done
  observe "$dir/path_debug_1" 1x64 debug 0 60 1
  echo "bench: round $1: fleet $fleet" >&2
  observe "$dir/fleet" "$fleet" error 30 300
  if [ "$big_fleet" != 0 ]; then
    echo "bench: round $1: fleet $big_fleet" >&2
    observe "$dir/bigfleet" "$big_fleet" error 0 600
  fi
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

{
  echo "started=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "load_before=$(loadavg)"
} > "$work/run.txt"
start_broker
for round in $(seq "$rounds"); do
  echo "round${round}_load_before=$(loadavg)" >> "$work/run.txt"
  run_round "$round"
  echo "round${round}_load_after=$(loadavg)" >> "$work/run.txt"
done
echo "load_after=$(loadavg)" >> "$work/run.txt"

BENCH_WORK=$work BENCH_ROUNDS=$rounds BENCH_PATH_RUNS=$path_runs BENCH_FLEET=$fleet BENCH_BIG_FLEET=$big_fleet \
  BENCH_ADAPTER_LABEL=${BENCH_ADAPTER:+$BENCH_ADAPTER} python3 bench/reports/report.py > "$out.new"
mv "$out.new" "$out"
echo "bench: wrote $out" >&2
