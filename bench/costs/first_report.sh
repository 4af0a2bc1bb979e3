#!/usr/bin/env bash
# What a newcomer waits for: seconds from ./run.sh on a fresh clone (the
# packages already installed) to the demo's first report line, in a network
# namespace of its own so that a broker on this host does not meet it.
#
#   bench/costs/first_report.sh [CHECKOUT] [RUNS]    # this checkout, 3 runs
set -euo pipefail
source=$(realpath "${1:-$(dirname "$0")/../..}")
runs=${2:-3}

one_run() {
  local dir pid start
  dir=$(mktemp -d /tmp/first-report.XXXX)
  git clone -q "$source" "$dir/clone"
  cd "$dir/clone"
  start=$(date +%s.%N)
  unshare -n sh -c 'ip link set lo up; exec ./run.sh' >"$dir/out.log" 2>&1 &
  pid=$!
  until grep -q 'publish msg:/orvex/device/report/' "$dir/out.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "run.sh ended first:" >&2; tail "$dir/out.log" >&2; return 1; }
    sleep 0.2
  done
  echo "first report after $(echo "$(date +%s.%N) - $start" | bc | cut -c1-6) s (load $(cut -d' ' -f1-3 /proc/loadavg))"
  # run.sh waits for its adapter in the foreground: end what it started,
  # down to the compilers of its iot-trace build (working in build/), which
  # would otherwise go on into the next run.
  for _ in $(seq 50); do
    local left=0
    for p in /proc/[0-9]*; do
      case "$(readlink "$p/cwd" 2>/dev/null)" in
        "$dir/clone" | "$dir/clone/"*)
          [ "${p#/proc/}" = "$BASHPID" ] || { kill -TERM "${p#/proc/}" 2>/dev/null && left=1; } ;;
      esac
    done
    [ "$left" = 1 ] || break
    sleep 0.2
  done
  wait "$pid" 2>/dev/null || true
  cd /
  rm -rf "$dir"
}

for _ in $(seq "$runs"); do (one_run); done
