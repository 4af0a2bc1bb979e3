#!/usr/bin/env bash
# The HTTP surfaces under load and under hostile local clients: the adapter
# with -metrics and `iot-trace serve`, beside a simulated fleet (10,000
# gateways x 16 sub-devices by default) on a mosquitto of their own. In each
# phase a platform client sends a command every 100 ms and times it to its
# frame (bench/command_latency.cpp), and the resident memory of the process
# under test is sampled every 100 ms. The phases, first on /metrics, then on
# serve's /events (its costly answer, the whole building) and /device:
#   quiet     no HTTP client;
#   scrapers  four clients asking back to back, each reading its answer;
#   greedy    64 clients that send eight pipelined requests and never read
#             (on serve's /events, one request each: a stream's is its last);
#   trickle   200 clients that send a head a byte a second, and one real
#             request a second, answered or not;
# and one request that names another host. For serve, a probe times a small
# request (/device) every 100 ms as well. Writes bench/http-load-FLEET.md,
# the section of that fleet that goes into docs/benchmarks.md, and that
# section of the page.
#
#   bench/http_load.sh            # about 12 minutes
#
# Settings (environment): LOAD_FLEET (10000x16), LOAD_SECONDS (30, each
# phase), LOAD_BUILD_DIR (build-bench), BENCH_NETNS (auto; 0: the machine's
# loopback, then 8883, 9464 and 8080 must be free).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LOAD_BUILD_DIR:-build-bench}
bin=$PWD/$build

if [ "${LOAD_PHASE:-build}" = build ]; then
  [ -f "$build/build.ninja" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=ON >/dev/null
  cmake --build "$build" --target iot-adapter gateway-sim iot-trace command_latency
  export LOAD_PHASE=measure
  . bench/private_network.sh
fi

fleet=${LOAD_FLEET:-10000x16}
seconds=${LOAD_SECONDS:-30}
gateways=${fleet%x*}
metrics_port=9464
page_port=8080
clients=bench/http_clients.py
commands=$((seconds * 10 - 20))  # one every 100 ms, ending within the phase

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
. bench/work_folder.sh iot-http-load
. bench/local_broker.sh
start_local_broker "max_queued_messages 100000"

mib() { awk '$1 == "VmRSS:" { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# Samples the resident memory of $1 every 100 ms into $2 until $3 exists.
sample_memory() {
  while [ ! -e "$3" ]; do
    mib "$1" >>"$2"
    echo >>"$2"
    sleep 0.1
  done
}

# A phase: the command timer and the given clients (may be none) side by
# side; prints "name p50_ms p99_ms max_ms missed rss_start rss_peak clients' figures".
phase() {
  local name=$1 pid=$2 sampler started load=""
  shift 2
  rm -f "$work/done" "$work/rss" "$work/clients"
  sample_memory "$pid" "$work/rss" "$work/done" &
  sampler=$!
  started=$(mib "$pid")
  if [ "$#" -gt 0 ]; then
    python3 "$@" >"$work/clients" &
    load=$!
  fi
  "$bin/bench/command_latency" --gateway fleet0001 --sub 9 --count "$commands" --every-ms 100 >"$work/commands"
  [ -z "$load" ] || wait "$load" || true
  touch "$work/done"
  wait "$sampler" 2>/dev/null || true
  local figure
  figure() { sed -n "s/^command_$1=//p" "$work/commands"; }
  printf '%s %.1f %.1f %.1f %s %s %s %s\n' "$name" "$(echo "$(figure p50_us) / 1000" | bc -l)" \
    "$(echo "$(figure p99_us) / 1000" | bc -l)" "$(echo "$(figure max_us) / 1000" | bc -l)" "$(figure missed)" \
    "$started" "$(sort -g "$work/rss" | tail -n 1)" "$(tr '\n' ' ' 2>/dev/null <"$work/clients")"
}

row() {  # a phase's line as a table row
  read -r name p50 p99 max missed start peak rest <<<"$1"
  echo "| $name | $p50 ms | $p99 ms | $max ms | $missed | $start MiB | $peak MiB | ${rest:-} |"
}

"$bin/iot-adapter" -log error -metrics "127.0.0.1:$metrics_port" >"$work/adapter.log" 2>&1 &
adapter=$!
children+=($adapter)
"$bin/gateway-sim" --fleet "$fleet" --summary-every 0 --quiet >"$work/sim.log" 2>&1 &
children+=($!)
echo "http_load.sh: waiting for the adapter to know $gateways gateways" >&2
for _ in $(seq 600); do
  python3 "$clients" get $metrics_port /metrics | grep -q "^iot_adapter_gateways $gateways$" && break
  sleep 1
done
sleep 20  # past the first poll cycle
page_bytes=$(python3 "$clients" get $metrics_port /metrics | wc -c)

echo "http_load.sh: the adapter's /metrics" >&2
m_quiet=$(phase quiet "$adapter")
m_scrapers=$(phase scrapers "$adapter" "$clients" scrapers $metrics_port /metrics 4 "$seconds")
m_greedy=$(phase greedy "$adapter" "$clients" greedy $metrics_port /metrics 64 8 "$seconds")
m_trickle=$(phase trickle "$adapter" "$clients" trickle $metrics_port /metrics 200 "$seconds")
m_host=$(python3 "$clients" host $metrics_port /metrics attacker.example)

echo "http_load.sh: iot-trace serve" >&2
"$bin/iot-trace" serve --listen "127.0.0.1:$page_port" >"$work/serve.log" 2>&1 &
serve=$!
children+=($serve)
for _ in $(seq 300); do
  python3 "$clients" get $page_port "/device?gw=fleet0001&id=9" | grep -q '"gw"' && break
  sleep 1
done
sleep 20  # every gateway seen by serve
greeting_bytes=$(python3 "$clients" first-event $page_port /events)
probe() {
  python3 "$clients" probe $page_port "/device?gw=fleet0001&id=9" "$seconds" 100 >"$work/probe_$1" &
  probe_pid=$!
}
probe quiet; s_quiet=$(phase quiet "$serve"); wait $probe_pid
probe scrapers; s_scrapers=$(phase scrapers "$serve" "$clients" scrapers $page_port /events 4 "$seconds"); wait $probe_pid
# A stream's request is its last: 64 clients of the stream that never read.
probe greedy; s_greedy=$(phase greedy "$serve" "$clients" greedy $page_port /events 64 1 "$seconds"); wait $probe_pid
s_trickle=$(phase trickle "$serve" "$clients" trickle $page_port "/device?gw=fleet0001&id=9" 200 "$seconds")
s_host=$(python3 "$clients" host $page_port /events attacker.example)
probe_row() {
  local f=$work/probe_$1
  [ -f "$f" ] || { echo "| $1 | | | |"; return; }
  echo "| $1 | $(sed -n 's/.*probe_p50_ms=\([^ ]*\).*/\1/p' "$f") ms | $(sed -n 's/.*probe_p99_ms=\([^ ]*\).*/\1/p' "$f") ms | $(sed -n 's/.*probe_max_ms=\([^ ]*\).*/\1/p' "$f") ms |"
}

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, Linux $(uname -r)"
section=bench/http-load-$fleet.md
marker="<!-- HTTP under load, $fleet: written by bench/http_load.sh -->"
heading="## The HTTP surfaces under load and hostile clients, ${fleet/x/ × }"
cat >"$section" <<MD
$marker
$heading

\`bench/http_load.sh\` runs the adapter (\`-log error -metrics\`), a simulated
fleet of ${fleet/x/ gateways × } sub-devices and then \`iot-trace serve\` on a
mosquitto of their own, in $BENCH_NETWORK. Run of $(date -u '+%Y-%m-%d %H:%M UTC')
on $machine, load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg).
Each phase lasts ${seconds} s; meanwhile a platform client sends a switch command
every 100 ms and times it to its frame (\`bench/command_latency.cpp\`), and
the resident memory of the process under test is sampled every 100 ms (at
the phase's start, and its peak). The metrics page: $((page_bytes / 1024)) KiB; serve's
greeting (the whole building): $((greeting_bytes / 1024)) KiB.

The adapter's \`/metrics\`:

| phase | command p50 | p99 | slowest | no frame | memory at start | peak | clients |
|---|---|---|---|---|---|---|---|
$(row "$m_quiet")
$(row "$m_scrapers")
$(row "$m_greedy")
$(row "$m_trickle")

\`Host: attacker.example\`: \`$m_host\`.

\`iot-trace serve\` (the clients on \`/events\`; the trickle's real request
is \`/device\`); memory is serve's, the commands go through the adapter
beside it:

| phase | command p50 | p99 | slowest | no frame | memory at start | peak | clients |
|---|---|---|---|---|---|---|---|
$(row "$s_quiet")
$(row "$s_scrapers")
$(row "$s_greedy")
$(row "$s_trickle")

serve's own answers meanwhile: \`/device\` every 100 ms,

| phase | p50 | p99 | slowest |
|---|---|---|---|
$(probe_row quiet)
$(probe_row scrapers)
$(probe_row greedy)

\`Host: attacker.example\` on \`/events\`: \`$s_host\`.
MD
page=docs/benchmarks.md
if [ -f "$page" ]; then
  # The section replaces the one of an earlier run of this fleet, else goes at the end.
  awk -v section="$section" -v marker="$marker" -v heading="$heading" '
    $0 == marker { skip = 1; while ((getline line < section) > 0) print line; next }
    skip && /^#+ / && $0 != heading { skip = 0 }
    !skip { print }
  ' "$page" >"$work/page.md"
  grep -qxF "$marker" "$page" || { echo; cat "$section"; } >>"$work/page.md"
  cp "$work/page.md" "$page"
fi
cat "$section"
