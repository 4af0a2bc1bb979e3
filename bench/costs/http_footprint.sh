#!/usr/bin/env bash
# Compile time and stripped size of the smallest GET server on Boost.Beast
# (Boost.Asio) against the same server on the project's own adapter::http
# (standalone Asio), with the Release flags of the build. Needs Debian's
# libboost1.81-dev, which the project does not otherwise use: install it by
# hand for this measurement (apt-get install libboost1.81-dev).
#
#   bench/costs/http_footprint.sh   prints one line per server
set -euo pipefail
cd "$(dirname "$0")/../.."

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++20 -O3 -DNDEBUG -Wall -Wextra)
asio_flags=(-DASIO_NO_DEPRECATED -DASIO_DISABLE_STD_ALIGNED_ALLOC -Isrc)

# CPU seconds (user + system) of one compiler run, the best of three: the
# machine is shared, so wall time says little.
cpu_seconds() {
  local best=""
  for _ in 1 2 3; do
    local took
    /usr/bin/time -f '%U %S' -o "$out/took" "$@"
    took=$(awk '{print $1 + $2}' "$out/took")
    best=$(printf '%s\n%s\n' "${best:-$took}" "$took" | sort -g | head -1)
  done
  echo "$best"
}

# Beast: one translation unit, header-only.
beast_cpu=$(cpu_seconds g++ "${flags[@]}" -c bench/costs/http_footprint/beast_get.cpp -o "$out/beast.o")
g++ "${flags[@]}" "$out/beast.o" -o "$out/beast_get"

# Ours: the program, the http package and what it needs of runtime and log.
own_sources=(bench/costs/http_footprint/own_get.cpp src/adapter/lib/http/*.cpp src/adapter/lib/runtime/*.cpp
             src/adapter/lib/log/*.cpp src/adapter/lib/system/utils/utf8.cpp)
own_cpu=0
http_cpu=0
objects=()
for source in "${own_sources[@]}"; do
  object="$out/$(basename "$source" .cpp).o"
  took=$(cpu_seconds g++ "${flags[@]}" "${asio_flags[@]}" -c "$source" -o "$object")
  own_cpu=$(awk -v a="$own_cpu" -v b="$took" 'BEGIN {print a + b}')
  case "$source" in src/adapter/lib/http/*) http_cpu=$(awk -v a="$http_cpu" -v b="$took" 'BEGIN {print a + b}') ;; esac
  objects+=("$object")
done
g++ "${flags[@]}" "${objects[@]}" -lfmt -o "$out/own_get"

strip "$out/beast_get" "$out/own_get"
printf 'Boost.Beast (Boost.Asio %s): compile %s s of CPU, stripped binary %s bytes\n' \
  "$(sed -n 's/#define BOOST_LIB_VERSION "\(.*\)"/\1/p' /usr/include/boost/version.hpp)" \
  "$beast_cpu" "$(stat -c %s "$out/beast_get")"
printf 'adapter::http (standalone Asio): compile %s s of CPU (%d files; the http package alone %s s), stripped binary %s bytes\n' \
  "$own_cpu" "${#own_sources[@]}" "$http_cpu" "$(stat -c %s "$out/own_get")"
