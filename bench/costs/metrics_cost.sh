#!/usr/bin/env bash
# What -metrics costs: the adapter's CPU time per answered query in a fleet
# of 1,000 gateways x 16 sub-devices without -metrics and with it, scraped
# every 15 s; then, at 10,000 gateways x 16, what one scrape takes (request
# to last byte, the page made at the time of the request) and its size.
# Writes bench/reports/metrics-cost.md, the section that
# bench/reports/report.py puts into docs/benchmarks.md, and that section of
# the page.
#
#   bench/costs/metrics_cost.sh      # about 10 minutes
#
# Settings (environment): METRICS_FLEET (1000x16), METRICS_SECONDS (150,
# the measured time of each fleet run: two whole poll cycles after the
# first), METRICS_SCRAPE (15, seconds between scrapes), METRICS_BIG_FLEET
# (10000x16; 0: not measured), METRICS_BUILD_DIR (build; an existing build
# folder is used as configured), BENCH_NETNS (auto; 0: the machine's
# loopback, then 8883 and 9464 must be free).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${METRICS_BUILD_DIR:-build}
bin=$PWD/$build

if [ "${METRICS_PHASE:-build}" = build ]; then
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=OFF >/dev/null
  cmake --build "$build" --target iot-adapter gateway-sim
  export METRICS_PHASE=measure
  . bench/shared/private_network.sh
fi

fleet=${METRICS_FLEET:-1000x16}
seconds=${METRICS_SECONDS:-150}
scrape_every=${METRICS_SCRAPE:-15}
big_fleet=${METRICS_BIG_FLEET:-10000x16}
metrics_port=9464

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
. bench/shared/work_folder.sh iot-metrics-cost

. bench/shared/local_broker.sh
start_local_broker

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# One scrape: "seconds bytes" from the request to the last byte.
scrape() {
  local start end
  start=$(date +%s.%N)
  exec 3<>"/dev/tcp/127.0.0.1/$metrics_port"
  printf 'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
  cat <&3 >"$work/page"
  exec 3<&-
  end=$(date +%s.%N)
  printf '%s %s\n' "$(echo "$end - $start" | bc -l)" "$(sed '1,/^\r$/d' "$work/page" | wc -c)"
}

# A fleet run: the adapter (with the arguments given) and the simulator; after
# the first poll cycle, the adapter's CPU time and the status reports (one
# per answered query) over `seconds`, scraped every `scrape_every` s when
# -metrics is given. Prints "cpu_us_per_answer answers scrapes", and the
# last scrape's "seconds bytes" (0 0 without one).
fleet_run() {
  local adapter sim counter a0 a1 n0 n1 scrapes=0 start last="0 0"
  "$bin/iot-adapter" -log error "$@" >"$work/adapter.log" 2>&1 &
  adapter=$!
  children+=($adapter)
  mosquitto_sub --unix "$socket" -u web -P "$password" -t '/orvex/device/report/+/IotStatus' >"$work/reports" &
  counter=$!
  children+=($counter)
  "$bin/gateway-sim" --fleet "$fleet" --summary-every 0 --quiet >"$work/sim.log" 2>&1 &
  sim=$!
  children+=($sim)
  sleep 20  # past the first poll cycle (about 5 s), with its configurations
  a0=$(ticks "$adapter"); n0=$(wc -l <"$work/reports")
  start=$(date +%s)
  while [ $(($(date +%s) - start)) -lt "$seconds" ]; do
    if [ "$#" -gt 0 ]; then last=$(scrape); scrapes=$((scrapes + 1)); fi
    sleep "$scrape_every"
  done
  a1=$(ticks "$adapter"); n1=$(wc -l <"$work/reports")
  kill "$sim" "$counter" "$adapter"
  wait "$sim" "$counter" "$adapter" 2>/dev/null || true
  printf '%.1f %d %d %s\n' "$(echo "1000000 * ($a1 - $a0) / $hz / ($n1 - $n0)" | bc -l)" $((n1 - n0)) "$scrapes" "$last"
}

echo "metrics_cost.sh: fleet $fleet without -metrics, ${seconds} s" >&2
read -r without_us without_answers _ < <(fleet_run)
echo "metrics_cost.sh: fleet $fleet with -metrics, a scrape every ${scrape_every} s" >&2
read -r with_us with_answers with_scrapes fleet_took fleet_bytes < <(fleet_run -metrics "127.0.0.1:$metrics_port")

big_row=""
if [ "$big_fleet" != 0 ]; then
  echo "metrics_cost.sh: fleet $big_fleet with -metrics, scrape times" >&2
  "$bin/iot-adapter" -log error -metrics "127.0.0.1:$metrics_port" >"$work/adapter.log" 2>&1 &
  adapter=$!
  children+=($adapter)
  "$bin/gateway-sim" --fleet "$big_fleet" --summary-every 0 --quiet >"$work/sim.log" 2>&1 &
  children+=($!)
  gateways=${big_fleet%x*}
  for _ in $(seq 600); do
    listening "$metrics_port" && scrape >/dev/null && grep -q "^iot_adapter_gateways $gateways" "$work/page" && break
    sleep 1
  done
  times=()
  for _ in $(seq 10); do
    read -r took bytes < <(scrape)
    times+=("$took")
    sleep 1
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n '5p')
  worst=$(printf '%s\n' "${times[@]}" | sort -g | tail -n 1)
  big_row="| ${big_fleet/x/ gateways × } sub-devices | $(printf '%.1f' "$(echo "1000 * $median" | bc -l)") ms | $(printf '%.1f' "$(echo "1000 * $worst" | bc -l)") ms | $((bytes / 1024)) KiB |"
fi

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, Linux $(uname -r)"
cat >bench/reports/metrics-cost.md <<MD
<!-- -metrics: written by bench/costs/metrics_cost.sh -->
## What -metrics costs

\`bench/costs/metrics_cost.sh\` runs the adapter (\`-log error\`) and the gateway
simulator on a mosquitto of its own, in $BENCH_NETWORK. Run of
$(date -u '+%Y-%m-%d %H:%M UTC') on $machine, load average before:
$load_before; after: $(cut -d' ' -f1-3 /proc/loadavg).

The adapter's CPU time (from \`/proc\`) per answered query over ${seconds} s
after the first poll cycle of a fleet of ${fleet/x/ gateways × } sub-devices;
answered queries are counted as the status reports they cause:

| run | answered queries | adapter CPU per answered query |
|---|---|---|
| without \`-metrics\` | $without_answers | $without_us µs |
| \`-metrics\`, a scrape every ${scrape_every} s ($with_scrapes scrapes) | $with_answers | $with_us µs |

One scrape, from the request to the last byte of the page (made at the time
of the request: the snapshot of every gateway and its rendering), and the
page's size:

| fleet | median of 10 | slowest | page |
|---|---|---|---|
| ${fleet/x/ gateways × } sub-devices (the last scrape above) | $(printf '%.1f' "$(echo "1000 * $fleet_took" | bc -l)") ms | | $((fleet_bytes / 1024)) KiB |
$big_row
MD
page=docs/benchmarks.md
if [ -f "$page" ]; then
  # The section replaces the one of an earlier run, else goes at the end.
  awk -v section=bench/reports/metrics-cost.md '
    /^<!-- -metrics: written by bench\/costs\/metrics_cost.sh -->$/ { skip = 1; while ((getline line < section) > 0) print line; next }
    skip && /^#+ / && !/^## What -metrics costs$/ { skip = 0 }
    !skip { print }
  ' "$page" >"$work/page.md"
  grep -q '^<!-- -metrics: written by bench/costs/metrics_cost.sh -->$' "$page" || { echo; cat bench/reports/metrics-cost.md; } >>"$work/page.md"
  cp "$work/page.md" "$page"
fi
cat bench/reports/metrics-cost.md
