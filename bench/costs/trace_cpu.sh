#!/usr/bin/env bash
# What iot-trace costs while it watches: its CPU time from /proc over a few
# poll cycles of the demo building (the adapter and the gateway simulator on
# their own mosquitto), as a share of one core, and the broker's connected
# clients without and with it. Then the same for a larger simulated fleet,
# for the headroom. Writes bench/reports/trace-cpu.md, the section that
# bench/reports/report.py puts into docs/benchmarks.md, and that section of
# the page.
#
#   bench/costs/trace_cpu.sh      # about 5 minutes
#
# Settings (environment): TRACE_SECONDS (150, the demo's measured time),
# TRACE_FLEET (100x16; 0: no fleet), TRACE_FLEET_SECONDS (120),
# TRACE_BUILD_DIR (build; an existing build folder is used as configured),
# TRACE_JOBS (build jobs; default: the build tool's), BENCH_NETNS (auto; 0:
# the machine's loopback, then 8883 must be free).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TRACE_BUILD_DIR:-build}
bin=$PWD/$build

if [ "${TRACE_PHASE:-build}" = build ]; then
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=OFF >/dev/null
  cmake --build "$build" ${TRACE_JOBS:+-j "$TRACE_JOBS"} --target iot-adapter gateway-sim iot-trace
  export TRACE_PHASE=measure
  . bench/shared/private_network.sh
fi

seconds=${TRACE_SECONDS:-150}
fleet=${TRACE_FLEET:-100x16}
fleet_seconds=${TRACE_FLEET_SECONDS:-120}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
. bench/shared/work_folder.sh iot-trace-cpu

. bench/shared/local_broker.sh
start_local_broker "sys_interval 1"

# Clients the broker counts, less the one that asks. The first value is the
# retained one of the last second, perhaps from before a client came; the
# second is counted with the asking client connected.
clients() {
  local n
  n=$(mosquitto_sub --unix "$socket" -u web -P "$password" -t '$SYS/broker/clients/connected' -C 2 -W 5 | tail -n 1)
  echo $((n - 1))
}
# User and system CPU time of a process, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

"$bin/gateway-sim" --building tools/gateway-sim/buildings/demo.json --summary-every 0 --quiet >"$work/sim.log" 2>&1 &
sim=$!
children+=($sim)
"$bin/iot-adapter" -log error >"$work/adapter.log" 2>&1 &
adapter=$!
children+=($adapter)
sleep 3
clients_without=$(clients)
"$bin/iot-trace" watch --unix "$socket" >"$work/trace.out" 2>"$work/trace.err" &
trace=$!
children+=($trace)
for _ in $(seq 100); do grep -q "watching" "$work/trace.err" && break; sleep 0.05; done
sleep 2
clients_with=$(clients)

# Share of one core over `seconds`, of the tracer and the adapter, and the
# lines the tracer printed meanwhile.
measure() {
  local seconds=$1 t0 a0 l0 start t1 a1 l1 elapsed
  t0=$(ticks "$trace"); a0=$(ticks "$adapter"); l0=$(wc -l <"$work/trace.out")
  start=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks "$trace"); a1=$(ticks "$adapter"); l1=$(wc -l <"$work/trace.out")
  elapsed=$(echo "$(date +%s.%N) - $start" | bc -l)
  printf '%.3f %.3f %d %.0f\n' "$(echo "100 * ($t1 - $t0) / $hz / $elapsed" | bc -l)" \
    "$(echo "100 * ($a1 - $a0) / $hz / $elapsed" | bc -l)" $((l1 - l0)) "$elapsed"
}

echo "trace_cpu.sh: watching the demo building for ${seconds} s" >&2
read -r demo_trace demo_adapter demo_lines demo_elapsed < <(measure "$seconds")

fleet_row=""
if [ "$fleet" != 0 ]; then
  kill "$sim"
  "$bin/gateway-sim" --fleet "$fleet" --summary-every 0 --quiet >"$work/fleet.log" 2>&1 &
  children+=($!)
  sleep 5
  echo "trace_cpu.sh: watching a fleet of $fleet for ${fleet_seconds} s" >&2
  read -r fleet_trace fleet_adapter fleet_lines fleet_elapsed < <(measure "$fleet_seconds")
  fleet_row="| fleet of ${fleet/x/ gateways × } sub-devices (\`gateway-sim --fleet $fleet\`) | $fleet_elapsed s | $fleet_lines | **$fleet_trace %** | $fleet_adapter % |"
fi
kill -INT "$trace"
sleep 1

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, Linux $(uname -r)"
cat >bench/reports/trace-cpu.md <<MD
<!-- iot-trace: written by bench/costs/trace_cpu.sh -->
## iot-trace while it watches

\`bench/costs/trace_cpu.sh\` runs the adapter (\`-log error\`) and the gateway
simulator on a mosquitto of its own, in $BENCH_NETWORK, starts
\`iot-trace watch\` beside them (output to a file), and reads the CPU time
of the tracer and of the adapter from \`/proc\` over the measured time.
Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $machine, load average before:
$load_before; after: $(cut -d' ' -f1-3 /proc/loadavg).

| load | measured | lines printed | iot-trace CPU (share of one core) | adapter CPU |
|---|---|---|---|---|
| demo building (\`tools/gateway-sim/buildings/demo.json\`: 2 gateways, 14 sub-devices) | $demo_elapsed s | $demo_lines | **$demo_trace %** | $demo_adapter % |
$fleet_row

CPU times come from \`/proc\` in clock ticks of $((1000 / hz)) ms, so a figure is
good to one tick over the measured time ($(echo "scale=3; 100 / $hz / $demo_elapsed" | bc -l | sed 's/^\./0./') % of a core for the demo).
The goal is under 1 % of one core while watching the demo building.

The broker counted $clients_without clients before the watch (the adapter and
the simulator) and $clients_with with it: the watch is one more subscriber,
with three subscriptions, and publishes nothing.
MD

page=docs/benchmarks.md
if [ -f "$page" ]; then
  # The section replaces the one of an earlier run, else goes at the end.
  awk -v section=bench/reports/trace-cpu.md '
    /^<!-- iot-trace: written by bench\/costs\/trace_cpu.sh -->$/ { skip = 1; while ((getline line < section) > 0) print line; next }
    skip && /^#+ / && !/^## iot-trace while it watches$/ { skip = 0 }
    !skip { print }
  ' "$page" >"$work/page"
  grep -q '^<!-- iot-trace: written by bench/costs/trace_cpu.sh -->$' "$page" || { echo; cat bench/reports/trace-cpu.md; } >>"$work/page"
  cp "$work/page" "$page"
fi
cat bench/reports/trace-cpu.md
