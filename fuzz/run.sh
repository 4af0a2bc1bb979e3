#!/usr/bin/env bash
# Runs the fuzz targets of the sanitizer build (./test.sh --asan builds them
# in build-asan/; this script builds what is missing there).
#
#   fuzz/run.sh            every target for 20 s (what ./test.sh --asan runs)
#   fuzz/run.sh 600        every target for 10 minutes
#   fuzz/run.sh 600 driver_fuzz
#
# Each target first replays its committed inputs (fuzz/corpus/TARGET: seeds
# and the inputs of past findings), then mutates them, keeping new inputs in
# BUILD/corpus/TARGET. Targets run side by side, one per core. A crash, leak,
# sanitizer report or time-out fails the run; the input is left in
# BUILD/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(topic_fuzz inbound_fuzz record_fuzz driver_fuzz uri_fuzz dlt645_fuzz http_head_fuzz mqtt_codec_fuzz mqtt_session_fuzz)

build_dir=${FUZZ_BUILD_DIR:-build-asan}
[ -f "$build_dir/CMakeCache.txt" ] || ./scripts/configure-sanitizers.sh "$build_dir" address,undefined
cmake --build "$build_dir" --target "${targets[@]}" >/dev/null

run_one() {
  local target=$1 corpus="$build_dir/corpus/$1" findings="$build_dir/findings/$1" log="$build_dir/$1.log"
  mkdir -p "$corpus" "$findings"
  # The whole inbound path takes bodies as large as real ones get, and any
  # input that takes more than 2 s is a finding: decoding must stay linear.
  local limits=(-max_len=4096 -timeout=10)
  [ "$target" = inbound_fuzz ] && limits=(-max_len=524288 -timeout=2)
  local result=clean
  "$build_dir/fuzz/$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" "${limits[@]}" \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 ||
    result="FINDING (see $log and $findings/)"
  local runs took
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
  echo "fuzz: $target ${runs:-?} executions in ${took:-$seconds} s: $result"
  [ "$result" = clean ]
}

status=0
pids=()
for target in "${targets[@]}"; do
  # One target per core at a time.
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || status=1; done
  run_one "$target" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || status=1; done
exit $status
