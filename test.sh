#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   ./test.sh               Release build in build/, every test, then each fuzz
#                           target briefly
#   ./test.sh CTEST ARGS    the same build, only the tests chosen (no fuzzing)
#   ./test.sh --asan        unit and integration tests built with
#                           AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   ./test.sh --tsan        the same with ThreadSanitizer (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")"

./scripts/bootstrap.sh

# The tests start their own brokers, some on the adapter's fixed port 8883.
# Where the machine allows it they run in a network namespace of their own,
# so a broker already on this host (or another test run) cannot interfere.
isolated() {
  if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
  else
    "$@"
  fi
}

# Sanitizer builds: the unit and integration tests only (not the tests that
# run the Release binaries, nor packaging); any report fails the test.
sanitizer=""
case "${1:-}" in
  --asan) sanitizer=address,undefined ;;
  --tsan) sanitizer=thread ;;
esac
if [ -n "$sanitizer" ]; then
  build_dir=build-${1#--}
  shift
  # -O1 with line tables: the sanitizers' usual level, and it compiles the
  # coroutine-heavy sources 2.5 times faster than -O2 -g (53 s -> 21 s of CPU
  # for the client's internal.cpp), while reports still name file and line.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DIOT_ADAPTER_SANITIZE="$sanitizer" -DIOT_ADAPTER_BENCH=OFF >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  # OpenSSL's one-time set-up gives the thread that first signs a frame an
  # error state of its own, held where the leak checker does not look. Its
  # recorded stack holds only libcrypto's frames, so the library is named;
  # the adapter's only use of it is the one-shot MD5 digest.
  printf 'leak:libcrypto.so\n' >"$build_dir/lsan.supp"
  export LSAN_OPTIONS="suppressions=$PWD/$build_dir/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  isolated ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" -LE "faults|e2e|deployment" -E "^packaging" "$@"
  exit $?
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
isolated ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"

# ---- Fuzzing: every fuzz target for 20 s; a finding fails the run (fuzz/run.sh).
if [ $# -eq 0 ]; then
  fuzz/run.sh 20
fi
