#!/usr/bin/env bash
# What `iot-trace serve` costs with one page open on a large building: the
# adapter and a simulated fleet (1,000 gateways x 16 sub-devices by default)
# on a mosquitto of their own, serve beside them, and the page open in
# headless chromium (tests/browser/browser.py). Measures serve's CPU time
# from /proc as a share of one core, its resident memory, and how the page
# responds: long tasks on its main thread, the time from a filter typed to
# the table redrawn, and the browser's own CPU. Writes
# bench/reports/serve-cpu.md, the section that bench/reports/report.py puts
# into docs/benchmarks.md, and that section of the page.
#
#   bench/costs/serve_cpu.sh      # about 5 minutes
#
# Settings (environment): SERVE_FLEET (1000x16), SERVE_SECONDS (120, after
# the first poll cycle), SERVE_BUILD_DIR (build), BENCH_NETNS (auto; 0: the
# machine's loopback, then 8883 and 8080 must be free).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${SERVE_BUILD_DIR:-build}
bin=$PWD/$build

if [ "${SERVE_PHASE:-build}" = build ]; then
  [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIOT_ADAPTER_TESTS=OFF -DIOT_ADAPTER_BENCH=OFF >/dev/null
  cmake --build "$build" --target iot-adapter gateway-sim iot-trace
  export SERVE_PHASE=measure
  . bench/shared/private_network.sh
fi

fleet=${SERVE_FLEET:-1000x16}
seconds=${SERVE_SECONDS:-120}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d /tmp/iot-serve-cpu.XXXXXX)
chmod 700 "$work"
children=()
cleanup() {
  exec 5>&- 2>/dev/null || true
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
for port in 8883 8080; do
  if listening $port; then echo "serve_cpu.sh: something already listens on 127.0.0.1:$port" >&2; exit 1; fi
done

password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=\n')
export IOT_ADAPTER_MQTT_PASSWORD=$password
export IOT_ADAPTER_SIGN_KEY=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 13)
touch "$work/passwd"
mosquitto_passwd -b "$work/passwd" web "$password"
cat >"$work/mosquitto.conf" <<CONF
user $(id -un)
listener 8883 127.0.0.1
allow_anonymous false
password_file $work/passwd
set_tcp_nodelay true
persistence false
max_queued_messages 100000
log_dest file $work/mosquitto.log
CONF
mosquitto -c "$work/mosquitto.conf" &
children+=($!)
for _ in $(seq 100); do listening 8883 && break; sleep 0.05; done

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Every process of the browser: browser.py's chromium and its helpers.
browser_ticks() {
  local total=0 pid
  for pid in $(pgrep -f -- "--user-data-dir=/tmp/iot-page-browser-" || true); do
    total=$((total + $(ticks "$pid" 2>/dev/null || echo 0)))
  done
  echo $total
}
hz=$(getconf CLK_TCK)
kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# serve first, so it sees every gateway's sub-device list.
"$bin/iot-trace" serve >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
children+=($serve)
for _ in $(seq 100); do grep -q "watching" "$work/serve.err" && break; sleep 0.05; done
"$bin/iot-adapter" -log error >"$work/adapter.log" 2>&1 &
children+=($!)
sleep 1
"$bin/gateway-sim" --fleet "$fleet" --summary-every 0 --quiet >"$work/sim.log" 2>&1 &
children+=($!)

# The page, through the test's browser driver: commands in on fd 5, answers out.
mkfifo "$work/to-browser" "$work/from-browser"
/usr/bin/python3 tests/browser/browser.py http://127.0.0.1:8080/ 1400 900 <"$work/to-browser" >"$work/from-browser" &
children+=($!)
exec 5>"$work/to-browser" 6<"$work/from-browser"
ask() { echo "$1" >&5; local answer; read -r answer <&6; echo "$answer"; }
ask_value() { ask "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["value"])'; }
read -r ready <&6
ask '{"eval": "window.longTasks = []; new PerformanceObserver((list) => { for (const e of list.getEntries()) window.longTasks.push(e.duration); }).observe({type: \"longtask\"}); true"}' >/dev/null

# The first poll cycle of the fleet, then the measured time.
echo "serve_cpu.sh: waiting for the first poll cycle of $fleet" >&2
sleep 70
rows=$(ask_value '{"eval": "document.getElementById(\"counts\").textContent"}')
ask '{"eval": "window.longTasks = []; true"}' >/dev/null
s0=$(ticks "$serve"); b0=$(browser_ticks); start=$(date +%s.%N)
echo "serve_cpu.sh: measuring for $seconds s ($rows)" >&2
sleep "$seconds"
s1=$(ticks "$serve"); b1=$(browser_ticks); elapsed=$(echo "$(date +%s.%N) - $start" | bc -l)
long=$(ask_value '{"eval": "JSON.stringify([window.longTasks.length, Math.round(Math.max(0, ...window.longTasks))])"}')
# A filter typed: from the input event to the second frame after it (the table redrawn and painted).
redraw='new Promise((done) => { const box = document.getElementById(\"text-filter\"); const t0 = performance.now(); box.value = \"%s\"; box.dispatchEvent(new Event(\"input\")); requestAnimationFrame(() => requestAnimationFrame(() => done(Math.round(performance.now() - t0)))); })'
narrow=$(ask_value "{\"eval\": \"${redraw//%s/fleet0500}\"}")
wide=$(ask_value "{\"eval\": \"${redraw//%s/}\"}")
serve_share=$(echo "100 * ($s1 - $s0) / $hz / $elapsed" | bc -l)
browser_share=$(echo "100 * ($b1 - $b0) / $hz / $elapsed" | bc -l)
rss=$(kib "$serve" VmRSS)
peak=$(kib "$serve" VmHWM)

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, Linux $(uname -r)"
cat >bench/reports/serve-cpu.md <<MD
<!-- iot-trace serve: written by bench/costs/serve_cpu.sh -->
## iot-trace serve with a page open

\`bench/costs/serve_cpu.sh\` runs the adapter (\`-log error\`), a simulated fleet
(\`gateway-sim --fleet $fleet\`) and \`iot-trace serve\` on a mosquitto of
their own, in $BENCH_NETWORK, opens the page in headless chromium
(\`tests/browser/browser.py\`), lets the first poll cycle pass (70 s) and
then measures for $(printf '%.0f' "$elapsed") s. Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $machine,
load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg).
The page showed: $rows.

| what | figure |
|---|---|
| serve's CPU (share of one core) | **$(printf '%.2f' "$serve_share") %** |
| serve's resident memory at the end / at its peak | $((rss / 1024)) MiB / $((peak / 1024)) MiB |
| the browser's CPU, all its processes (share of one core) | $(printf '%.1f' "$browser_share") % |
| long tasks (over 50 ms) on the page's main thread, and the longest | $(echo "$long" | tr -d '[]' | sed 's/,/, /') ms |
| filter typed to table redrawn: one gateway's 16 rows / all rows (200 drawn) | $narrow ms / $wide ms |

The goal: at most a few per cent of one core with one page open, and a
bounded memory (serve keeps per sub-device its row, its last 12 history
lines and at most 180 plot points). For comparison, \`iot-trace watch\`
on 100 gateways (above) takes about 0.2 %: serve decodes as watch does,
for ten times the gateways, and keeps the building besides. serve sends the page what
changed at most twice a second, as one message; the page redraws its table
for an update only when a row it shows (or would show) changed, at most
once a second, and draws at most 200 rows (the filters narrow the rest), so
neither the network nor the browser's work grows with the exchanges per
second. Responsiveness is measured in the page: long tasks by a
\`PerformanceObserver\`, the redraw from the input event to the second
animation frame after it. CPU times come from \`/proc\` in ticks of
$((1000 / hz)) ms.
MD

page=docs/benchmarks.md
if [ -f "$page" ]; then
  awk -v section=bench/reports/serve-cpu.md '
    /^<!-- iot-trace serve: written by bench\/costs\/serve_cpu.sh -->$/ { skip = 1; while ((getline line < section) > 0) print line; next }
    skip && /^#+ / && !/^## iot-trace serve with a page open$/ { skip = 0 }
    !skip { print }
  ' "$page" >"$work/page"
  grep -q '^<!-- iot-trace serve: written by bench/costs/serve_cpu.sh -->$' "$page" || { echo; cat bench/reports/serve-cpu.md; } >>"$work/page"
  cp "$work/page" "$page"
fi
cat bench/reports/serve-cpu.md
