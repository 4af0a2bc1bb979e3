#!/bin/sh
# Runs one test program in a network namespace of its own with only loopback
# up, so that tests binding fixed ports (the adapter's 127.0.0.1:8883) run
# side by side without meeting each other or anything on the host. Where the
# machine allows no namespaces the program runs as it is.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec "$@"
