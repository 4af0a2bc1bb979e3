# Sourced by a benchmark script once it is built: runs the script again in a
# private network namespace with its own loopback when the machine allows
# one (BENCH_NETNS=0: never), so that other brokers on 127.0.0.1:8883 and
# the benchmark's never meet. BENCH_NETWORK says where the figures come from.
if [ "${BENCH_NETNS:-auto}" != 0 ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  export BENCH_NETWORK="a private network namespace (its own loopback)"
  exec unshare --net -- bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi
export BENCH_NETWORK="the machine's loopback"
