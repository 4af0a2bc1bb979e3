#!/usr/bin/env bash
# The HTTP surfaces under load and under hostile local clients: the adapter
# with -metrics and `iot-trace serve`, beside a simulated fleet (10,000
# gateways x 16 sub-devices by default) on a mosquitto of their own. In each
# phase a platform client sends a command every 100 ms and times it to its
# frame (bench/probes/command_latency.cpp), and the resident memory of the
# process under test is sampled every 100 ms. The phases, first on /metrics, then on
# serve's /events (its costly answer, the whole building) and /device:
#   quiet     no HTTP client;
#   scrapers  four clients asking back to back, each reading its answer;
#   greedy    64 clients that send eight pipelined requests and never read
#             (on serve's /events, one request each: a stream's is its last);
#   trickle   200 clients that send a head a byte a second, and one real
#             request a second, answered or not;
# and one request that names another host. serve starts with the fleet and
# is measured once it has learned it (its memory grew by less than 2 MiB in
# the last 30 s), so that what its clients cost is not mixed with what the
# building costs. serve sends no command: in its phases two probes time its
# own answers as well, a small request (/device) every 100 ms, and a page's
# stream on which a gateway's sub-device list, published every 200 ms with a
# new name, is timed from the broker to its event. For serve's greedy phase
# the 64 clients ask for the page, the stream and /device in turn. Writes
# bench/reports/http-load-FLEET.md, the section of that fleet that goes into
# docs/benchmarks.md, and that section of the page.
#
#   bench/fleets/http_load.sh      # about 25 minutes
#
# Settings (environment): LOAD_FLEET (10000x16), LOAD_SECONDS (60, each
# phase: one poll cycle, so that every phase holds the cycle's burst once), LOAD_SURFACES (both; metrics or serve: only that one),
# LOAD_LEARN_SECONDS (900: the longest wait for serve to learn the fleet),
# LOAD_BUILD_DIR (build-bench), BENCH_NETNS (auto; 0: the machine's
# loopback, then 8883, 9464 and 8080 must be free).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${LOAD_BUILD_DIR:-build-bench}
case $build in /*) bin=$build ;; *) bin=$PWD/$build ;; esac

if [ "${LOAD_PHASE:-build}" = build ]; then
  [ -f "$build/build.ninja" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=ON >/dev/null
  cmake --build "$build" --target iot-adapter gateway-sim iot-trace command_latency
  export LOAD_PHASE=measure
  . bench/shared/private_network.sh
fi

fleet=${LOAD_FLEET:-10000x16}
seconds=${LOAD_SECONDS:-60}
surfaces=${LOAD_SURFACES:-both}
learn_seconds=${LOAD_LEARN_SECONDS:-900}
gateways=${fleet%x*}
metrics_port=9464
page_port=8080
clients=bench/fleets/http_clients.py
commands=$((seconds * 10 - 20))  # one every 100 ms, ending within the phase

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
. bench/shared/work_folder.sh iot-http-load
. bench/shared/local_broker.sh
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

# The phases' lines as a table, the first (quiet) phase's peak the measure
# of the others'.
phase_table() {
  local quiet_peak name p50 p99 max missed start peak rest
  read -r _ _ _ _ _ _ quiet_peak _ <<<"$1"
  echo "| phase | command p50 | p99 | slowest | no frame | memory at start | peak | peak over quiet | clients |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for phase in "$@"; do
    read -r name p50 p99 max missed start peak rest <<<"$phase"
    echo "| $name | $p50 ms | $p99 ms | $max ms | $missed | $start MiB | $peak MiB |" \
      "$(printf '%+.1f' "$(echo "$peak - $quiet_peak" | bc)") MiB | ${rest:-} |"
  done
}

"$bin/iot-adapter" -log error -metrics "127.0.0.1:$metrics_port" >"$work/adapter.log" 2>&1 &
adapter=$!
children+=($adapter)
"$bin/gateway-sim" --fleet "$fleet" --summary-every 0 --quiet >"$work/sim.log" 2>&1 &
children+=($!)
if [ "$surfaces" != metrics ]; then
  # From the start, so that it sees every gateway's sub-device list.
  "$bin/iot-trace" serve --listen "127.0.0.1:$page_port" >"$work/serve.log" 2>&1 &
  serve=$!
  children+=($serve)
fi
echo "http_load.sh: waiting for the adapter to know $gateways gateways" >&2
for _ in $(seq 600); do
  python3 "$clients" get $metrics_port /metrics | grep -q "^iot_adapter_gateways $gateways$" && break
  sleep 1
done
sleep 20  # past the first poll cycle
page_bytes=$(python3 "$clients" get $metrics_port /metrics | wc -c)

if [ "$surfaces" != serve ]; then
  echo "http_load.sh: the adapter's /metrics" >&2
  m_quiet=$(phase quiet "$adapter")
  m_scrapers=$(phase scrapers "$adapter" "$clients" scrapers $metrics_port /metrics 4 "$seconds")
  m_greedy=$(phase greedy "$adapter" "$clients" greedy $metrics_port /metrics 64 8 "$seconds")
  m_trickle=$(phase trickle "$adapter" "$clients" trickle $metrics_port /metrics 200 "$seconds")
  m_host=$(python3 "$clients" host $metrics_port /metrics attacker.example)
fi

if [ "$surfaces" != metrics ]; then
  echo "http_load.sh: iot-trace serve, learning the fleet" >&2
  device="/device?gw=fleet0001&id=9"
  for _ in $(seq 300); do
    python3 "$clients" get $page_port "$device" | grep -q '"gw"' && break
    sleep 1
  done
  # Learnt: less than 2 MiB more in each of two 30 s in a row.
  learn_start=$SECONDS
  previous=$(mib "$serve")
  steady=0
  while [ $((SECONDS - learn_start)) -lt "$learn_seconds" ] && [ $steady -lt 2 ]; do
    sleep 30
    now=$(mib "$serve")
    if [ "$(echo "$now - $previous < 2" | bc)" = 1 ]; then steady=$((steady + 1)); else steady=0; fi
    previous=$now
  done
  learnt_after=$((SECONDS - learn_start))
  learnt_mib=$(mib "$serve")
  read -r greeting_bytes greeting_seconds <<<"$(python3 "$clients" greeting $page_port /events)"
  probes() {
    python3 "$clients" probe $page_port "$device" "$seconds" 100 >"$work/probe_$1" &
    probe_pids=$!
    python3 "$clients" events $page_port "$seconds" 200 8883 probe0001 >"$work/events_$1" &
    probe_pids="$probe_pids $!"
  }
  echo "http_load.sh: iot-trace serve, after ${learnt_after} s of learning" >&2
  probes quiet; s_quiet=$(phase quiet "$serve"); wait $probe_pids
  probes scrapers
  s_scrapers=$(phase scrapers "$serve" "$clients" scrapers $page_port /events 4 "$seconds")
  wait $probe_pids
  probes greedy
  s_greedy=$(phase greedy "$serve" "$clients" greedy $page_port "/,/events,$device" 64 8 "$seconds")
  wait $probe_pids
  probes trickle
  s_trickle=$(phase trickle "$serve" "$clients" trickle $page_port "$device" 200 "$seconds")
  wait $probe_pids
  s_host=$(python3 "$clients" host $page_port /events attacker.example)
fi
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" "$2"; }
probe_row() {
  local f=$work/probe_$1 e=$work/events_$1
  echo "| $1 | $(field probe_p50_ms "$f") ms | $(field probe_p99_ms "$f") ms | $(field probe_max_ms "$f") ms |" \
    "$(field event_p50_ms "$e") ms | $(field event_p99_ms "$e") ms | $(field event_max_ms "$e") ms |" \
    "$(field event_count "$e") | $(field event_missed "$e") | $(field event_reconnects "$e") |"
}

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, Linux $(uname -r)"
section=bench/reports/http-load-$fleet.md
marker="<!-- HTTP under load, $fleet: written by bench/fleets/http_load.sh -->"
heading="## The HTTP surfaces under load and hostile clients, ${fleet/x/ × }"
{
  cat <<MD
$marker
$heading

\`bench/fleets/http_load.sh\` runs the adapter (\`-log error -metrics\`), a simulated
fleet of ${fleet/x/ gateways × } sub-devices and \`iot-trace serve\` on a
mosquitto of their own, in $BENCH_NETWORK. Run of $(date -u '+%Y-%m-%d %H:%M UTC')
on $machine, load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg).
Each phase lasts ${seconds} s; meanwhile a platform client sends a switch command
every 100 ms and times it to its frame (\`bench/probes/command_latency.cpp\`), and
the resident memory of the process under test is sampled every 100 ms (at
the phase's start, its peak, and that peak against the quiet phase's, the
process without those clients).
MD
  if [ "$surfaces" != serve ]; then
    cat <<MD

The adapter's \`/metrics\` (the page: $((page_bytes / 1024)) KiB):

$(phase_table "$m_quiet" "$m_scrapers" "$m_greedy" "$m_trickle")

\`Host: attacker.example\`: \`$m_host\`.
MD
  fi
  if [ "$surfaces" != metrics ]; then
    cat <<MD

\`iot-trace serve\`, started with the fleet and measured after ${learnt_after} s more, once
its memory grew by less than 2 MiB in each of two 30 s in a row (the
building learnt): $learnt_mib MiB before any client. A page's
greeting (the whole building): $((greeting_bytes / 1024)) KiB, taken in ${greeting_seconds} s by
one client. The clients: four back-to-back on \`/events\`, each reading its
greeting; 64 that ask eight times each (the stream once) for the page,
\`/events\` and \`/device\` in turn and never read; 200 trickling with a real
\`/device\` every second. Memory is serve's; the commands go through the
adapter beside it:

$(phase_table "$s_quiet" "$s_scrapers" "$s_greedy" "$s_trickle")

serve's own answers meanwhile: \`/device\` every 100 ms, and a gateway's
sub-device list, published every 200 ms with a new name, from the broker to
the first event on a page's stream that shows it or a later one (serve
sends what changed at most twice a second; the page reconnects when its
place is taken). The quiet phase has that page as its one client:

| phase | /device p50 | p99 | slowest | event p50 | p99 | slowest | events | missed | reconnections |
|---|---|---|---|---|---|---|---|---|---|
$(probe_row quiet)
$(probe_row scrapers)
$(probe_row greedy)
$(probe_row trickle)

\`Host: attacker.example\` on \`/events\`: \`$s_host\`.
MD
  fi
} >"$section"
page=docs/benchmarks.md
if [ -f "$page" ]; then
  # The section replaces the one of an earlier run of this fleet (up to the
  # next heading or the next section's marker), else goes at the end.
  awk -v section="$section" -v marker="$marker" -v heading="$heading" '
    $0 == marker { skip = 1; while ((getline line < section) > 0) print line; next }
    skip && (/^#+ / && $0 != heading || /^<!-- /) { skip = 0; print "" }
    !skip { print }
  ' "$page" >"$work/page.md"
  grep -qxF "$marker" "$page" || { echo; cat "$section"; } >>"$work/page.md"
  cp "$work/page.md" "$page"
fi
cat "$section"
