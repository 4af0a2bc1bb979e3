#!/usr/bin/env bash
# memory_timeline.sh PID OUT: samples the resident memory of PID about every
# 100 ms until it ends, one line a sample: seconds since the first sample,
# VmRSS, RssAnon, the resident part of the [heap] mapping (malloc's main
# arena) and of the other anonymous mappings, in KiB, and the CPU ticks used
# so far. Where a peak comes from, and whether it is handed back, shows in
# the heap's line against the rest. For bench/run.sh's *_ATTACH settings:
#   BENCH_FLEET_ATTACH='bench/costs/memory_timeline.sh $pid $out.memory'
set -u
pid=$1
out=$2
start=$(date +%s.%N)
echo "# seconds vm_rss_kib rss_anon_kib heap_rss_kib other_anon_rss_kib cpu_ticks" > "$out"
while [ -e "/proc/$pid" ]; do
  now=$(date +%s.%N)
  awk -v t="$(awk -v a="$now" -v b="$start" 'BEGIN { printf "%.2f", a - b }')" '
    FILENAME ~ /status$/ && /^VmRSS:/ { rss = $2 }
    FILENAME ~ /status$/ && /^RssAnon:/ { anon = $2 }
    FILENAME ~ /smaps$/ && /^[0-9a-f]+-[0-9a-f]+ / { heap = ($NF == "[heap]"); named = (NF >= 6) }
    FILENAME ~ /smaps$/ && /^Rss:/ { if (heap) h += $2; else if (!named) o += $2 }
    FILENAME ~ /stat$/ { ticks = $14 + $15 }
    END { printf "%s %d %d %d %d %d\n", t, rss, anon, h, o, ticks }' \
    "/proc/$pid/status" "/proc/$pid/smaps" "/proc/$pid/stat" >> "$out" 2>/dev/null || break
  sleep 0.1
done
