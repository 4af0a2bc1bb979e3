#!/usr/bin/env bash
# strace_per_query.sh FILE: the adapter's system calls per query from an
# `strace -f -tt` of the query path (bench/run.sh with
# BENCH_PATH_ATTACH='strace -f -tt -o "$out.strace" -p "$pid"'): every call
# between one query frame's sendmsg and the next, by kind, averaged over the
# queries, and how many packets each sendmsg carried. strace's default
# string length shows a frame's topic ("/orvex/device/control/...").
set -euo pipefail
awk '
  /sendmsg\(.*\/orvex\/device\/control\// {
    if (started) { queries++; for (k in c) total[k] += c[k] }
    started = 1; delete c
  }
  started && $3 ~ /^epoll_wait/ { if ($0 ~ /, 0\) = /) c["epoll_wait, no time-out"]++; else c["epoll_wait, blocking"]++ }
  started && $3 ~ /^recvfrom/ { if ($0 ~ /EAGAIN/) c["recvfrom finding nothing"]++; else c["recvfrom with data"]++ }
  started && $3 ~ /^sendmsg/ { c["sendmsg"]++; packets += gsub(/iov_base=/, "&"); writes++ }
  started && $3 !~ /^(epoll_wait|recvfrom|sendmsg)/ && $3 ~ /^[a-z_0-9]+\(/ { name = $3; sub(/\(.*/, "", name); c[name]++ }
  END {
    if (queries == 0) { print "no query frames found"; exit 1 }
    printf "queries %d\n", queries
    for (k in total) { printf "%-26s %.2f\n", k, total[k] / queries; all += total[k] }
    printf "%-26s %.2f\n", "all", all / queries
    printf "%-26s %.2f\n", "buffers per sendmsg", packets / writes
  }' "$1"
