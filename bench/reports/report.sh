#!/usr/bin/env bash
# Writes the benchmark page (markdown, standard output) from the figures that
# bench/run.sh collected in BENCH_WORK, and the latency plot as a PNG next to
# it when gnuplot is there. Hand-written findings come from
# bench/reports/findings.md.
set -euo pipefail

work=${BENCH_WORK:?}
rounds=${BENCH_ROUNDS:?}
path_runs=${BENCH_PATH_RUNS:?}
fleet=${BENCH_FLEET:?}
big_fleet=${BENCH_BIG_FLEET:?}
plot=${BENCH_PLOT:-docs/benchmarks-query-path.png}

# fig FILE KEY: the value of KEY= in FILE, or "n/a".
fig() {
  local value
  value=$(sed -n "s/^$2=//p" "$1" 2>/dev/null | head -1)
  echo "${value:-n/a}"
}

# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Nearest-rank percentile P of the samples in the given files.
pct() {
  local p=$1
  shift
  cat "$@" | sort -g | awk -v p="$p" '{ v[NR] = $1 } END { if (NR == 0) { print "n/a"; exit } r = int(p / 100 * NR); if (r < p / 100 * NR) r++; if (r < 1) r = 1; print v[r] }'
}

# fmt DIGITS VALUE: a number rounded, "n/a" kept.
num() { if [ "$2" = n/a ] || [ -z "$2" ]; then echo n/a; else printf "%.${1}f\n" "$2"; fi; }
div() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { if (a == "n/a" || b == "n/a" || b == 0) print "n/a"; else printf "%." d "f", a / b }'; }
# le VALUE LIMIT: "yes" when VALUE <= LIMIT.
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "n/a" && a + 0 <= b + 0) ? "yes" : "no" }'; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "n/a" && a + 0 >= b + 0) ? "yes" : "no" }'; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "n/a" && a + 0 < b + 0) ? "yes" : "no" }'; }

# codec NAME FIELD DIR: median time of a codec benchmark (FIELD 3 wall, 4 CPU) with its unit.
codec() {
  [ -f "$3/codec.csv" ] || { echo n/a; return; }
  awk -F, -v name="\"$1_median\"" -v field="$2" '$1 == name {
    v = $field; u = $5; gsub(/"/, "", u)
    if (u == "ns" && v >= 1000) { v /= 1000; u = "us" }
    if (u == "us" && v >= 1000) { v /= 1000; u = "ms" }
    if (u == "us") u = "µs"
    printf (v >= 100 ? "%.0f %s" : "%.2f %s"), v, u }' "$3/codec.csv"
}
codec_rate() {
  [ -f "$2/codec.csv" ] || return 0
  awk -F, -v name="\"$1_median\"" '$1 == name && $6 != "" { printf "%.0f MB/s", $6 / 1e6 }' "$2/codec.csv"
}

declare -A F
for r in $(seq "$rounds"); do
  d=$work/round$r
  F[rtt_p50,$r]=$(fig "$d/rtt.txt" rtt_p50_us)
  F[rtt_p99,$r]=$(fig "$d/rtt.txt" rtt_p99_us)
  F[rtt_mean,$r]=$(fig "$d/rtt.txt" rtt_mean_us)
  F[rtt_count,$r]=$(fig "$d/rtt.txt" rtt_count)
  # Absent from runs made before the pattern floor: "n/a".
  F[pattern_p50,$r]=$(fig "$d/pattern.txt" pattern_p50_us)
  F[pattern_p99,$r]=$(fig "$d/pattern.txt" pattern_p99_us)
  F[pattern_mean,$r]=$(fig "$d/pattern.txt" pattern_mean_us)
  F[pattern_count,$r]=$(fig "$d/pattern.txt" pattern_count)
  # The same pattern with clients on libmosquitto; "n/a" in runs made before it.
  F[mpattern_p50,$r]=$(fig "$d/pattern_mosquitto.txt" pattern_p50_us)
  F[mpattern_p99,$r]=$(fig "$d/pattern_mosquitto.txt" pattern_p99_us)
  F[mpattern_mean,$r]=$(fig "$d/pattern_mosquitto.txt" pattern_mean_us)
  F[mpattern_count,$r]=$(fig "$d/pattern_mosquitto.txt" pattern_count)
  F[path_pq,$r]=$(for i in $(seq "$path_runs"); do fig "$d/path_error_$i.txt" cycle1_per_query_us; done | median)
  F[path_pq_all,$r]=$(for i in $(seq "$path_runs"); do num 0 "$(fig "$d/path_error_$i.txt" cycle1_per_query_us)"; done | paste -sd/ | sed 's#/# / #g')
  F[path_q,$r]=$(for i in $(seq "$path_runs"); do fig "$d/path_error_$i.txt" cycle1_queries; done | awk '{ s += $1 } END { print s + 0 }')
  F[path_a,$r]=$(for i in $(seq "$path_runs"); do fig "$d/path_error_$i.txt" cycle1_answered; done | awk '{ s += $1 } END { print s + 0 }')
  F[path_as,$r]="${F[path_a,$r]} / ${F[path_q,$r]}"
  F[path_p50,$r]=$(pct 50 "$d"/path_error_*.samples)
  F[path_p99,$r]=$(pct 99 "$d"/path_error_*.samples)
  for stage in f2a a2s s2f; do
    F[path_$stage,$r]=$(for i in $(seq "$path_runs"); do fig "$d/path_error_$i.txt" "cycle1_${stage}_p50_us"; done | grep -v n/a | median)
    F[debug_$stage,$r]=$(fig "$d/path_debug_1.txt" "cycle1_${stage}_p50_us")
  done
  F[path_ratio,$r]=$(div "${F[path_pq,$r]}" "${F[rtt_p50,$r]}" 2)
  F[path_ratio_mean,$r]=$(div "${F[path_pq,$r]}" "${F[rtt_mean,$r]}" 2)
  F[pattern_ratio,$r]=$(div "${F[path_pq,$r]}" "${F[pattern_p50,$r]}" 2)
  F[pattern_ratio_mean,$r]=$(div "${F[path_pq,$r]}" "${F[pattern_mean,$r]}" 2)
  F[mpattern_ratio,$r]=$(div "${F[path_pq,$r]}" "${F[mpattern_p50,$r]}" 2)
  F[mpattern_ratio_mean,$r]=$(div "${F[path_pq,$r]}" "${F[mpattern_mean,$r]}" 2)
  F[floors_ratio,$r]=$(div "${F[pattern_p50,$r]}" "${F[mpattern_p50,$r]}" 2)
  F[f2s_ratio,$r]=$(div "${F[path_p50,$r]}" "${F[rtt_p50,$r]}" 2)
  F[debug_pq,$r]=$(fig "$d/path_debug_1.txt" cycle1_per_query_us)
  F[debug_ratio,$r]=$(div "${F[debug_pq,$r]}" "${F[rtt_p50,$r]}" 2)
  F[debug_stages,$r]="$(num 0 "$(fig "$d/path_debug_1.txt" cycle1_f2a_p50_us)") / $(num 0 "$(fig "$d/path_debug_1.txt" cycle1_a2s_p50_us)") / $(num 0 "$(fig "$d/path_debug_1.txt" cycle1_s2f_p50_us)")"
  F[debug_p50,$r]=$(fig "$d/path_debug_1.txt" cycle1_f2s_p50_us)
  F[debug_p99,$r]=$(fig "$d/path_debug_1.txt" cycle1_f2s_p99_us)
  fl=$d/fleet.txt
  F[fleet_span,$r]=$(div "$(fig "$fl" cycle1_span_ms)" 1000 2)
  F[fleet_q,$r]=$(fig "$fl" cycle1_queries)
  F[fleet_a,$r]=$(fig "$fl" cycle1_answered)
  F[fleet_as,$r]="${F[fleet_a,$r]} / ${F[fleet_q,$r]}"
  F[fleet_sim_a,$r]=$(sed -n 's/.*final answered=\([0-9]*\).*/\1/p' "$d/fleet.sim" | head -1)
  F[fleet_qps,$r]=$(fig "$fl" cycle1_answered_per_s)
  # perf's counts over the adapter's whole run, per answer the simulator gave.
  F[fleet_sys,$r]=$(awk -F, -v n="${F[fleet_sim_a,$r]}" '$3 == "raw_syscalls:sys_enter" && n > 0 { s += $1; found = 1 }
    END { if (found) printf "%.1f", s / n; else print "n/a" }' "$d/fleet.perf" 2>/dev/null || echo n/a)
  F[fleet_cs,$r]=$(awk -F, -v n="${F[fleet_sim_a,$r]}" '$3 == "context-switches" && n > 0 { s += $1; found = 1 }
    END { if (found) printf "%.2f", s / n; else print "n/a" }' "$d/fleet.perf" 2>/dev/null || echo n/a)
  F[fleet_cpu,$r]=$(fig "$fl" cycle1_cpu_us_per_query)
  F[fleet_cpu_ms,$r]=$(fig "$fl" cycle1_cpu_ms)
  F[fleet_cpu_k,$r]=$(awk -v c="${F[fleet_cpu,$r]}" 'BEGIN { if (c == "n/a") print c; else printf "%.0f", c }')
  F[fleet_hwm,$r]=$(div "$(fig "$fl" vm_hwm_kib)" 1024 1)
  F[fleet_rss,$r]=$(div "$(fig "$fl" vm_rss_kib)" 1024 1)
  F[fleet_threads,$r]=$(fig "$fl" cycle1_max_threads)
  F[idle_threads,$r]=$(fig "$fl" idle_threads)
  F[idle_cpu,$r]=$(fig "$fl" idle_cpu_percent)
  F[idle_s,$r]=$(fig "$fl" idle_seconds)
  F[idle_out,$r]=$(fig "$fl" idle_outputs)
  for who in adapter broker simulator observer; do
    F[share_$who,$r]=$(awk -v ms="$(fig "$fl" "cycle1_cpu_ms_$who")" -v n="${F[fleet_a,$r]}" \
      'BEGIN { if (ms == "n/a" || n == "n/a" || n == 0) print "n/a"; else printf "%.0f", ms * 1000 / n }')
  done
  F[cpu_vs_sim,$r]=$(div "${F[share_adapter,$r]}" "${F[share_simulator,$r]}" 2)
  F[share_sum,$r]=$(awk -v a="${F[share_adapter,$r]}" -v b="${F[share_broker,$r]}" -v c="${F[share_simulator,$r]}" \
    -v d="${F[share_observer,$r]}" 'BEGIN { if (a == "n/a" || b == "n/a" || c == "n/a" || d == "n/a") print "n/a"; else print a + b + c + d }')
  F[share_ceiling,$r]=$(div 2000000 "${F[share_sum,$r]}" 0)
  F[fleet_window,$r]=$(div "$(fig "$fl" cycle1_window_ms)" 1000 2)
  F[fleet_p50,$r]=$(fig "$fl" cycle1_f2s_p50_us)
  F[fleet_p99,$r]=$(fig "$fl" cycle1_f2s_p99_us)
  F[start_med,$r]=$(cat "$d"/path_*.txt "$fl" | sed -n 's/^startup_ms=//p' | median)
  F[start_max,$r]=$(cat "$d"/path_*.txt "$fl" | sed -n 's/^startup_ms=//p' | sort -g | tail -1)
  F[start_n,$r]=$(cat "$d"/path_*.txt "$fl" | grep -c '^startup_ms=' || true)
  bl=$d/bigfleet.txt
  F[big_q,$r]=$(fig "$bl" cycle1_queries)
  F[big_a,$r]=$(fig "$bl" cycle1_answered)
  F[big_as,$r]="${F[big_a,$r]} / ${F[big_q,$r]}"
  F[big_late,$r]=$(awk -v a="${F[big_a,$r]}" -v q="${F[big_q,$r]}" 'BEGIN { if (q != "") print q - a }')
  F[big_sim_a,$r]=$(sed -n 's/.*final answered=\([0-9]*\).*/\1/p' "$d/bigfleet.sim" 2>/dev/null | head -1 || true)
  F[big_span,$r]=$(div "$(fig "$bl" cycle1_span_ms)" 1000 1)
  F[big_qps,$r]=$(fig "$bl" cycle1_answered_per_s)
  F[big_cpu,$r]=$(fig "$bl" cycle1_cpu_us_per_query)
  F[big_hwm,$r]=$(div "$(fig "$bl" vm_hwm_kib)" 1024 1)
  F[big_threads,$r]=$(fig "$bl" cycle1_max_threads)
  F[big_done,$r]=$(awk -v a="${F[big_sim_a,$r]}" -v q="${F[big_q,$r]}" 'BEGIN { print (a != "" && a == q) ? 1 : 0 }')
  # Reports: one "offline" per configured sub-device at the start, and what
  # the adapter's log says it dropped or could not send.
  F[big_offline_made,$r]=$(( ${big_fleet%x*} * ${big_fleet#*x} ))
  F[big_offline,$r]="$(fig "$bl" reports_offline_heard) / ${F[big_offline_made,$r]}"
  F[big_status,$r]=$(fig "$bl" reports_status_heard)
  F[big_env,$r]=$(fig "$bl" reports_env_heard)
  F[big_lost,$r]=$(awk -v d="$(fig "$bl" adapter_dropped_messages)" -v f="$(fig "$bl" adapter_failed_sends)" \
    'BEGIN { if (d != "" && f != "") print d + f }')
  F[big_reports_ok,$r]=$(awk -v h="$(fig "$bl" reports_offline_heard)" -v m="${F[big_offline_made,$r]}" \
    -v l="${F[big_lost,$r]}" 'BEGIN { print (h == m && l == "0") ? 1 : 0 }')
  # Per hand-off: wall time from the rate, CPU time from the counter.
  for kind in Thread Loop; do
    F[handoff_wall_$kind,$r]=$(awk -F, -v k="\"${kind}HandOff" 'index($1, k) == 1 && $1 ~ /_median"$/ { printf "%.1f", 1e6 / $7 }' "$d/handoff.csv" 2>/dev/null || echo n/a)
    F[handoff_cpu_$kind,$r]=$(awk -F, -v k="\"${kind}HandOff" 'index($1, k) == 1 && $1 ~ /_median"$/ { printf "%.1f", $NF }' "$d/handoff.csv" 2>/dev/null || echo n/a)
  done
  # A system call's CPU time, median of the repetitions, in µs.
  for call in EpollWaitNothingReady RecvNothingThere SendOnePacket/4 SendOnePacket/177 SendQueryPacketsApart \
    SendQueryPacketsTogether; do
    F[sys_$call,$r]=$(awk -F, -v name="\"${call}_median\"" '$1 == name { v = $4; if ($5 ~ /ns/) v /= 1000; printf "%.1f", v }' \
      "$d/syscall.csv" 2>/dev/null || echo n/a)
    [ -n "${F[sys_$call,$r]}" ] || F[sys_$call,$r]=n/a
  done
  F[load_b,$r]=$(fig "$work/run.txt" "round${r}_load_before")
  F[load_a,$r]=$(fig "$work/run.txt" "round${r}_load_after")
done

# row LABEL KEY DIGITS: one table row with the figure of every round.
row() {
  local line="| $1 |"
  for r in $(seq "$rounds"); do
    local v=${F[$2,$r]}
    [ -n "${3:-}" ] && v=$(num "$3" "$v")
    line+=" $v |"
  done
  echo "$line"
}
header() {
  local line="| $1 |" rule="|---|"
  for r in $(seq "$rounds"); do line+=" round $r |"; rule+="---|"; done
  echo "$line"
  echo "$rule"
}
goal_header() {
  local line="| goal | limit |" rule="|---|---|"
  for r in $(seq "$rounds"); do line+=" round $r |"; rule+="---|"; done
  echo "$line verdict |"
  echo "$rule---|"
}
# goal LABEL LIMIT TEST KEY UNIT THRESHOLD DIGITS: a goal row with the figure
# of every round and the verdict.
goal() {
  local line="| $1 | $2 |" all=yes
  for r in $(seq "$rounds"); do
    local v=${F[$4,$r]} ok
    ok=$($3 "$v" "$6")
    [ "$ok" = yes ] || all=no
    line+=" $(num "$7" "$v")$5 |"
  done
  [ "$all" = yes ] && line+=" met |" || line+=" **missed** |"
  echo "$line"
}
# second LABEL LIMIT TEST KEY UNIT THRESHOLD DIGITS: a goal's second figure,
# its verdict in brackets: the goal's own verdict is on the row above.
second() {
  goal "$@" | sed 's/| met |$/| (met) |/; s/| \*\*missed\*\* |$/| (missed) |/'
}
# figrow LABEL LIMIT KEY UNIT DIGITS: an older goal, figures only.
figrow() {
  local line="| $1 | $2 |"
  for r in $(seq "$rounds"); do line+=" $(num "$5" "${F[$3,$r]}")$4 |"; done
  echo "$line"
}
figrow_header() {
  local line="| figure | older limit |" rule="|---|---|"
  for r in $(seq "$rounds"); do line+=" round $r |"; rule+="---|"; done
  echo "$line"
  echo "$rule"
}

# The plot: distribution of the broker round trip and of frame-out to
# status-out, round 1.
plotted=no
if command -v gnuplot >/dev/null; then
  d=$work/round1
  sort -g "$d/rtt.samples" | awk '{ print $1, NR }' > "$work/rtt.cdf"
  cat "$d"/path_error_*.samples | sort -g | awk '{ print $1, NR }' > "$work/path.cdf"
  sort -g "$d/path_debug_1.samples" | awk '{ print $1, NR }' > "$work/debug.cdf"
  n_rtt=$(wc -l < "$work/rtt.cdf")
  n_path=$(wc -l < "$work/path.cdf")
  n_debug=$(wc -l < "$work/debug.cdf")
  if [ "$n_rtt" -gt 0 ] && [ "$n_path" -gt 0 ] && [ "$n_debug" -gt 0 ] && gnuplot <<GNUPLOT 2> "$work/gnuplot.err"; then
set terminal pngcairo size 900,520 font "sans,11" noenhanced
set output "$plot"
set title "Query path against the broker round trip (round 1)"
set xlabel "microseconds (log scale)"
set ylabel "share of samples at or below"
set logscale x
set grid
set key bottom right
set yrange [0:1]
plot "$work/rtt.cdf" using 1:(\$2/$n_rtt) with lines lw 2 title "broker round trip, rtt_probe ($n_rtt)", \
     "$work/path.cdf" using 1:(\$2/$n_path) with lines lw 2 title "adapter frame-out to status-out, -log error ($n_path)", \
     "$work/debug.cdf" using 1:(\$2/$n_debug) with lines lw 2 title "the same at the default level, debug ($n_debug)"
GNUPLOT
    plotted=yes
  fi
fi

machine_cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
machine_mhz=$(lscpu | sed -n 's/^CPU max MHz: *//p; s/^CPU MHz: *//p' | head -1)
machine="${machine_cpu:-unknown}, $(nproc) cores"
[ -n "$machine_mhz" ] && machine+=" (${machine_mhz%.*} MHz)"
machine+=", $(free -g | awk '/^Mem:/ { print $2 }') GiB, Linux $(uname -r)"
network=${BENCH_NETWORK:-"the machine's loopback"}
adapter=${BENCH_ADAPTER_LABEL:-"the Release build of the checkout"}
software="$(g++ --version | head -1), libmosquitto $(pkg-config --modversion libmosquitto) (the simulator and the second floor), $(mosquitto -h 2>/dev/null | head -1 || true)"
cat <<EOF
# Benchmarks

\`bench/run.sh\` measures the adapter as it runs: a Release build against its
own mosquitto on 127.0.0.1:8883 (\`set_tcp_nodelay true\`), fed by the
gateway simulator, watched by an observer client on the broker and through
\`/proc\`. The page below is written by the script (\`bench/reports/report.sh\`) from
one run of ${rounds} rounds; the findings at the end are kept in
\`bench/reports/findings.md\`.

## The run

| | |
|---|---|
| command | \`bench/run.sh\` (from the checkout) |
| date | $(fig "$work/run.txt" started) |
| machine | $machine |
| software | $software |
| network | $network |
| load average (1, 5, 15 min) | before: $(fig "$work/run.txt" load_before); after: $(fig "$work/run.txt" load_after) |
| adapter | $adapter |

The machine is shared with other engineers' builds and tests: the load
average of each round is in its table. The adapter runs with \`-log error\`
for every figure except the row marked "default level" (debug), which shows
what logging every message costs.

## Goals

$(goal_header)
$(goal "fleet ${fleet}: adapter system calls per answered query (perf)" "≤ 8" le fleet_sys "" 8 1)
$(goal "fleet ${fleet}: adapter CPU per query / simulator CPU per query" "≤ 1.0" le cpu_vs_sim "" 1.0 2)
$(goal "query path: time per query / pattern floor on the adapter's session (p50)" "≤ 1.2" le pattern_ratio "" 1.2 2)
$(second "the same / pattern floor on libmosquitto (p50), second figure" "≤ 1.2" le mpattern_ratio "" 1.2 2)
$(goal "fleet ${big_fleet}: threads, most seen during the cycle" "1" le big_threads "" 1 0)
$(goal "fleet ${big_fleet}: peak resident memory" "≤ 128 MiB" le big_hwm " MiB" 128 1)
$(goal "fleet ${big_fleet}: every report delivered (1: all offline reports heard, none dropped or failed)" "yes" ge big_reports_ok "" 1 0)
$(goal "idle CPU between cycles (% of one core)" "< 1 %" lt idle_cpu " %" 1 3)
$(goal "start-up to the online hello (median)" "< 100 ms" lt start_med " ms" 100 1)

The verdict column reads "met" only when every round met the goal; the
second figure's verdict is in brackets, the goal's own is the row above it.
For every goal missed, the findings at the end give the profile that says
why and what would change it. How each figure is made:

- System calls: \`perf stat -e raw_syscalls:sys_enter -p PID\`, attached to
  the adapter as soon as the observer has started it and ended with it, so
  over its whole run: start-up, the ${fleet%x*} configurations with their
  offline reports, the first poll cycle and the idle span after it; divided by
  the queries the simulator answered (section 3).
- CPU: each process's user + system time from \`/proc/PID/stat\` between the
  samples around the first poll cycle of the ${fleet} fleet, per answered query
  (section 3, "where the two cores go").
- Query path: one gateway's time per query (section 2) over the p50 of the
  pattern floor measured in the same round against the same broker (section
  1), with the adapter's own session, and with libmosquitto as the second figure.
- The ${big_fleet} fleet: threads sampled from \`/proc\` every 100 ms, VmHWM, and
  the reports counted by the observer and in the adapter's log (section 4).
- Idle: the adapter's CPU over ${F[idle_s,1]} s after the ${fleet} cycle; start-up:
  from the fork to the observer's receipt of the retained "online" hello
  (section 5).

Older goals, kept as figures:

$(figrow_header)
$(figrow "fleet ${fleet}: answered queries per second" "≥ 5000" fleet_qps "" 0)
$(figrow "fleet ${fleet}: adapter CPU per query" "≤ 30 µs" fleet_cpu " µs" 1)
$(figrow "fleet ${fleet}: peak resident memory" "≤ 64 MiB" fleet_hwm " MiB" 1)
$(figrow "fleet ${big_fleet}: first poll cycle finished (1: every query sent and answered)" "1" big_done "" 0)

## 1. The floor: broker round trip

\`rtt_probe\`: two clients built with the adapter's own connection class
(its MQTT 3.1.1 session on an event loop, \`TCP_NODELAY\`, QoS 1), each on a
loop of its own as in two processes: the requester publishes from a task on
its loop and is woken there by the reply; the echo client answers as soon as
its loop has read the request, as the simulator does. Sequential round trips
of a 200-byte request and a 90-byte reply, after 200 unmeasured ones.

The pattern floor (\`rtt_probe --pattern\`, in the same round against the
same broker) is one query's packets with none of the adapter's work: the
requester publishes a frame, the echo client answers it, the requester
publishes two 160-byte status reports and then the next frame, all QoS 1,
while a third client subscribes at QoS 0 to frames, answers and reports as
the observer does. One cycle runs from a frame to the next; the query path's
time per query is the same span. The second pattern floor
(\`rtt_probe --pattern --client mosquitto\`, right after the first) does the
same with three libmosquitto clients (its threaded loop, \`TCP_NODELAY\`,
MQTT 3.1.1), the library the adapter used before its own session and the
simulator still uses: the requester sends the reports and the next frame from
its message callback, the echo client answers from its own.

$(header "figure (µs)")
$(row "round trips measured" rtt_count)
$(row "p50" rtt_p50 1)
$(row "p99" rtt_p99 1)
$(row "mean" rtt_mean 1)
$(row "pattern floor, adapter's session: cycles measured" pattern_count)
$(row "pattern floor, adapter's session: time per cycle p50" pattern_p50 1)
$(row "pattern floor, adapter's session: time per cycle p99" pattern_p99 1)
$(row "pattern floor, adapter's session: time per cycle mean" pattern_mean 1)
$(row "pattern floor, libmosquitto: cycles measured" mpattern_count)
$(row "pattern floor, libmosquitto: time per cycle p50" mpattern_p50 1)
$(row "pattern floor, libmosquitto: time per cycle p99" mpattern_p99 1)
$(row "pattern floor, libmosquitto: time per cycle mean" mpattern_mean 1)
$(row "p50 of the session's floor / p50 of libmosquitto's" floors_ratio)
$(row "load average at the start of the round" load_b)
$(row "load average at its end" load_a)

What one hand-off between two tasks costs on this machine
(\`handoff_bench\`, median of five runs, per hand-off): between two threads
(a mutex and a condition variable, as in the earlier design, where a query
crossed several of them), and between two coroutines on one event loop (a
\`Wakeup\`, as the adapter now hands an answer to its runner). Both threads
are busy in the first case, which makes it the cheap case: a thread woken
after a real pause waits longer for its core.

$(header "figure (µs)")
$(row "threads: wall time per hand-off" handoff_wall_Thread)
$(row "threads: CPU time per hand-off" handoff_cpu_Thread)
$(row "event loop: wall time per hand-off" handoff_wall_Loop)
$(row "event loop: CPU time per hand-off" handoff_cpu_Loop)

What the system calls of the query path cost on this machine
(\`syscall_bench\`, CPU time, median of five runs), over a TCP connection on
the loopback as the adapter's to the broker: the look at the sockets that
Asio's loop takes between two turns (\`epoll_wait\` with no time-out,
nothing ready), a read that finds the socket empty, one packet in one
\`sendmsg\` (on the loopback the kernel takes it in on the other side in the
same call), and the four packets the adapter writes for one query (an
acknowledgement, two status reports, the next frame) in four calls and in one.

$(header "figure (µs of CPU per call)")
$(row "epoll_wait, nothing ready, no time-out" sys_EpollWaitNothingReady)
$(row "recv that finds the socket empty (EAGAIN)" sys_RecvNothingThere)
$(row "sendmsg of one 4-byte packet" sys_SendOnePacket/4)
$(row "sendmsg of one 177-byte packet" sys_SendOnePacket/177)
$(row "a query's four packets, four sendmsg" sys_SendQueryPacketsApart)
$(row "a query's four packets, one gather sendmsg" sys_SendQueryPacketsTogether)

## 2. The query path

One gateway with 64 single-query sub-devices (\`gateway-sim --fleet 1x64\`:
a mix of the nine models polled with one query), answered at once. The
observer starts the adapter, waits for its first poll cycle (2 s after the
configuration arrives) and matches every query frame it sees with the first
status report for the same sub-device that follows. Time per query = (first
query frame to the last status report) / queries, one cycle per adapter start,
${path_runs} starts per round; frame-out to status-out percentiles over all
their queries. The observer's clock is the same for both ends, and both
messages travel the same way to it. The observer also hears the simulator's
answers, which splits each query into three stages:

- frame to answer: broker, simulator, broker;
- answer to status report: the broker's leg to the adapter, the adapter, and
  its leg back;
- status report to the gateway's next frame: the adapter alone.

$(header "figure")
$(row "queries answered / sent (all starts)" path_as)
$(row "time per query, median of the starts (µs)" path_pq 1)
$(row "time per query of each start (µs)" path_pq_all)
$(row "ratio to the floor's p50" path_ratio)
$(row "ratio to the floor's mean" path_ratio_mean)
$(row "ratio to the pattern floor's p50 (adapter's session)" pattern_ratio)
$(row "ratio to the pattern floor's mean (adapter's session)" pattern_ratio_mean)
$(row "ratio to the pattern floor's p50 (libmosquitto)" mpattern_ratio)
$(row "ratio to the pattern floor's mean (libmosquitto)" mpattern_ratio_mean)
$(row "frame-out to status-out p50 (µs)" path_p50 1)
$(row "frame-out to status-out p99 (µs)" path_p99 1)
$(row "p50 frame-out to status-out / floor p50" f2s_ratio)
$(row "stage: frame to the gateway's answer, p50 (µs)" path_f2a 1)
$(row "stage: answer to the status report, p50 (µs)" path_a2s 1)
$(row "stage: status report to the next frame (adapter), p50 (µs)" path_s2f 1)
$(row "default level (debug): time per query (µs)" debug_pq 1)
$(row "default level: ratio to the floor's p50" debug_ratio)
$(row "default level: frame-out to status-out p50 (µs)" debug_p50 1)
$(row "default level: frame-out to status-out p99 (µs)" debug_p99 1)
$(row "default level: stages f2a / a2s / s2f, p50 (µs)" debug_stages)

EOF
if [ "$plotted" = yes ]; then
  cat <<EOF
![Distribution of the broker round trip and of the adapter's frame-out to status-out](benchmarks-query-path.png)

The plot shows, for round 1, the share of samples at or below each latency:
the bare broker round trip, and the adapter's frame-out to status-out at
\`-log error\` and at the default level. The observer time-stamps messages
as it reads them. While it waits for a core, messages pile up, and it then
reads a frame and its report in one go. That is why a few single samples
sit far below the round trip. Times per query over a whole cycle are not
affected.

EOF
fi
cat <<EOF
## 3. A fleet: ${fleet}

\`gateway-sim --fleet ${fleet}\` (the same single-query mix), the broker, the
simulator and the adapter on the same 2-core machine. All gateways' first
poll cycles run at once; the figures cover the first query frame to the last
status report of the cycle. CPU time is the adapter's user + system time from
\`/proc/PID/stat\` (10 ms ticks) over that span; threads are sampled every
100 ms; idle CPU is measured over ${F[idle_s,1]} s after the cycle has ended,
before the next one.

$(header "figure")
$(row "queries answered / sent (observer)" fleet_as)
$(row "queries answered (simulator's count)" fleet_sim_a)
$(row "first poll cycle of every gateway (s)" fleet_span)
$(row "answered queries per second" fleet_qps)
$(row "adapter system calls per answered query (whole run, perf)" fleet_sys)
$(row "adapter context switches per answered query (whole run, perf)" fleet_cs)
$(row "adapter CPU over the cycle (ms)" fleet_cpu_ms)
$(row "adapter CPU per query (µs)" fleet_cpu 1)
$(row "adapter CPU per 1,000 queries (ms)" fleet_cpu_k)
$(row "peak resident memory, VmHWM (MiB)" fleet_hwm)
$(row "resident memory after the idle span (MiB)" fleet_rss)
$(row "threads, most seen during the cycle" fleet_threads)
$(row "threads while idle" idle_threads)
$(row "CPU while idle (% of one core)" idle_cpu 3)
$(row "messages published while idle" idle_out)
$(row "frame-out to status-out p50 (µs)" fleet_p50 0)
$(row "frame-out to status-out p99 (µs)" fleet_p99 0)

Where the two cores go during the cycle: CPU time of each process between
the /proc samples around the cycle (every 100 ms), per answered query, and
the throughput those costs would allow if the two cores did nothing else.

$(header "CPU per answered query over the cycle (µs)")
$(row "adapter" share_adapter)
$(row "broker (mosquitto)" share_broker)
$(row "gateway simulator" share_simulator)
$(row "observer (QoS 0 subscriber to frames and reports)" share_observer)
$(row "all four" share_sum)
$(row "adapter / simulator" cpu_vs_sim)
$(row "ceiling on 2 cores (queries per second)" share_ceiling)
$(row "sampled window (s)" fleet_window)

## 4. A large fleet: ${big_fleet}

The same, ten times larger: \`gateway-sim --fleet ${big_fleet}\`, every
gateway's first poll cycle at once, right after all the configurations. What
counts here is that the cycle finishes and what it takes: threads and peak
resident memory.

$(header "figure")
$(row "queries answered / sent (observer)" big_as)
$(row "queries answered (simulator's count)" big_sim_a)
$(row "answers later than the 4 s wait (no status report)" big_late)
$(row "first poll cycle of every gateway (s)" big_span)
$(row "answered queries per second" big_qps)
$(row "adapter CPU per query (µs)" big_cpu 1)
$(row "peak resident memory, VmHWM (MiB)" big_hwm)
$(row "threads, most seen during the cycle" big_threads)
$(row "offline reports heard / made (one per configured sub-device)" big_offline)
$(row "status reports heard (offline ones included)" big_status)
$(row "environment reports heard" big_env)
$(row "messages dropped or failed to send (adapter's log)" big_lost)

Every configuration reports its sub-devices offline at once; the observer
counts those reports and every status and environment report it hears, and
the adapter's log counts what it made but did not send: a publish queue
full for a second ("msg buf has full, drop msg:") or a failed publish ("send
message … err:"). A query answered after the 4 s wait makes no report.

## 5. Start-up

From the fork of the adapter to the observer's receipt of its retained
"online" state message, over every adapter start of the round (the query
path starts and the fleet start).

$(header "figure (ms)")
$(row "starts" start_n)
$(row "median" start_med 1)
$(row "slowest" start_max 1)

## Codec

The message layer's own cost, in process: packing a signed transfer message
(JSON writing plus the MD5 token), packing a breaker's status report, and
decoding a gateway configuration of 64 sub-devices (about 5 KB of JSON), and
decoding a breaker command padded with 1,000, 10,000 and 100,000 members no
record knows (15 KB, 160 KB, 1.7 MB): its primitive, then its record.
\`codec_bench --benchmark_repetitions=5\`, medians of the five repetitions.
Debian's libbenchmark reports itself as a debug build, which does not affect
the code measured. Wall time is larger than CPU time when the machine is busy.

| Benchmark | $(for r in $(seq "$rounds"); do printf 'round %s CPU | round %s wall | ' "$r" "$r"; done | sed 's/ | $//') |
|---|$(for r in $(seq "$rounds"); do printf -- '---|---|'; done)
EOF
for name in PackSignedTransferMsg PackBreakerStatus DecodeConfigList64 \
  DecodeCommandWithUnknownKeys/1000 DecodeCommandWithUnknownKeys/10000 DecodeCommandWithUnknownKeys/100000; do
  line="| \`$name\` |"
  for r in $(seq "$rounds"); do
    rate=$(codec_rate "$name" "$work/round$r")
    line+=" $(codec "$name" 4 "$work/round$r")${rate:+ ($rate)} | $(codec "$name" 3 "$work/round$r") |"
  done
  echo "$line"
done
cat <<EOF

A signed frame costs a few µs of CPU at most, far below the broker round trip
that bounds the query path. Configuration decoding runs once per "IotCfg"
message, not per query. Decoding is linear in the body: the rate per byte of
the padded command stays flat from 1,000 to 100,000 unknown members, within
the noise of a busy machine, where an object that looked up
every member it added took about 25 s for the largest.

EOF
# Measured by bench/costs/trace_cpu.sh, serve_cpu.sh, metrics_cost.sh and
# bench/fleets/http_load.sh, which keep their sections there.
# Before-and-after studies kept by hand: the sub-device list, the libc overrides.
if [ -f bench/reports/config-apply.md ]; then echo; cat bench/reports/config-apply.md; echo; fi
if [ -f bench/reports/libc-overrides.md ]; then echo; cat bench/reports/libc-overrides.md; echo; fi
if [ -f bench/reports/trace-cpu.md ]; then echo; cat bench/reports/trace-cpu.md; echo; fi
if [ -f bench/reports/serve-cpu.md ]; then echo; cat bench/reports/serve-cpu.md; echo; fi
if [ -f bench/reports/metrics-cost.md ]; then echo; cat bench/reports/metrics-cost.md; echo; fi
for section in bench/reports/http-load-*.md; do if [ -f "$section" ]; then echo; cat "$section"; echo; fi; done
if [ -f bench/reports/findings.md ]; then cat bench/reports/findings.md; fi
