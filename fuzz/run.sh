#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each one.
#
#   fuzz/run.sh            every target for 20 s (what ./test.sh runs)
#   fuzz/run.sh 600        every target for 10 minutes
#   fuzz/run.sh 600 driver_fuzz
#
# Each target first replays its committed inputs (fuzz/corpus/TARGET: seeds
# and the inputs of past findings), then mutates them, keeping new inputs in
# build-fuzz/corpus/TARGET. A crash, leak, sanitizer report or time-out stops
# the run with a non-zero status; the input is left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(topic_fuzz inbound_fuzz record_fuzz driver_fuzz uri_fuzz dlt645_fuzz http_head_fuzz)

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S fuzz -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" -j "$(nproc)" >/dev/null

status=0
for target in "${targets[@]}"; do
  corpus="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="$build_dir/$target.log"
  # The whole inbound path takes bodies as large as real ones get, and any
  # input that takes more than 2 s is a finding: decoding must stay linear.
  limits=(-max_len=4096 -timeout=10)
  [ "$target" = inbound_fuzz ] && limits=(-max_len=524288 -timeout=2)
  if "$build_dir/$target" "$corpus" "fuzz/corpus/$target" \
      -max_total_time="$seconds" "${limits[@]}" -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1; then
    result=clean
  else
    result="FINDING (see $log and $findings/)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
  echo "fuzz: $target ${runs:-?} executions in ${took:-$seconds} s: $result"
done
exit $status
