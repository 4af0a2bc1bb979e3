#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   ./test.sh               the test build in build-test/ (the product's code at
#                           -O1, without the benchmarks), every test
#   ./test.sh CTEST ARGS    the same build, only the tests chosen
#   ./test.sh --asan        unit and integration tests and the fuzz targets,
#                           built with clang, AddressSanitizer and
#                           UndefinedBehaviorSanitizer (build-asan/); every
#                           fuzz target runs 20 s
#   ./test.sh --tsan        the unit and integration tests with ThreadSanitizer (build-tsan/)
#   ./test.sh --cross       for each ARM host (arm64, armhf): a cross build
#                           (build-cross-ARCH/), its unit and integration
#                           tests and its package's checks under qemu-user,
#                           then the smoke test of its adapter against a
#                           native mosquitto and simulator (in build-test/)
#   ./test.sh --cross-smoke the cross-built adapters and their smoke tests only
set -euo pipefail
cd "$(dirname "$0")"

./scripts/bootstrap.sh

# Tests that bind fixed ports run in network namespaces of their own; the
# whole run also gets one where the machine allows it, so that a broker
# already on this host cannot meet the tests.
isolated() {
  if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
  else
    "$@"
  fi
}

# Most tests wait on brokers and processes rather than the processor.
jobs=$(( $(nproc) * 2 ))

sanitizer=""
case "${1:-}" in
  --asan) sanitizer=address,undefined ;;
  --tsan) sanitizer=thread ;;
esac
if [ -n "$sanitizer" ]; then
  build_dir=build-${1#--}
  shift
  ./scripts/configure-sanitizers.sh "$build_dir" "$sanitizer"
  cmake --build "$build_dir"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  # OpenSSL's one-time set-up gives the thread that first signs a frame an
  # error state of its own, held where the leak checker does not look. Its
  # recorded stack holds only libcrypto's frames, so the library is named;
  # the adapter's only use of it is the one-shot MD5 digest.
  printf 'leak:libcrypto.so\n' >"$build_dir/lsan.supp"
  export LSAN_OPTIONS="suppressions=$PWD/$build_dir/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  isolated ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
  # Fuzzing under the same sanitizers, from the same build.
  if [ "$sanitizer" = address,undefined ] && [ $# -eq 0 ]; then
    FUZZ_BUILD_DIR="$build_dir" fuzz/run.sh 20
  fi
  exit 0
fi

build_dir=${BUILD_DIR:-build-test}
# The program's code at -O1, the tests' own at -O0: they compile fastest so.
# One source file per batch of a target's files (a unity build): the batch
# shares its template instantiations, and the whole build takes half the
# processor time (490 s instead of 983 s of CPU, measured on this tree).
test_build=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"
            -DIOT_TEST_OPTIMISATION=-O0 -DIOT_ADAPTER_BENCH=OFF -DCMAKE_UNITY_BUILD=ON)

case "${1:-}" in
  --cross | --cross-smoke)
    mode=$1
    shift
    arches=(${IOT_CROSS_ARCHES:-arm64 armhf})
    ./scripts/bootstrap-cross.sh "${arches[@]}"
    adapters=()
    smoke_targets=()
    for arch in "${arches[@]}"; do
      cross_dir=build-cross-$arch
      multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
      cmake -S . -B "$cross_dir" "${test_build[@]}" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/cross/$multiarch.cmake" \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
      if [ "$mode" = --cross ]; then
        cmake --build "$cross_dir"
        # Under emulation a test takes several times its native time. Two
        # tests stay native: qemu-user answers /proc/self/stat with its own
        # figures (resident memory 0), and the kernel cannot run the target's
        # program again for a death test (no binfmt handler here).
        native_only='^(ProcessFigures\.ReadFromProcSelf|StandardErrorDeathTest\..*)$'
        isolated ctest --test-dir "$cross_dir" --output-on-failure -j "$jobs" --timeout 900 -E "$native_only" "$@"
      else
        cmake --build "$cross_dir" --target iot-adapter
      fi
      adapters+=("$arch=$PWD/$cross_dir/iot-adapter")
      smoke_targets+=("test_cross_smoke_$arch")
    done
    # The smoke tests are the machine's own programs, in its test build.
    cmake -S . -B "$build_dir" "${test_build[@]}" -DIOT_ADAPTER_CROSS_ADAPTERS="$(IFS=';'; echo "${adapters[*]}")" >/dev/null
    cmake --build "$build_dir" --target "${smoke_targets[@]}"
    isolated ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -L cross
    exit 0
    ;;
esac

# Warnings are errors here: the build CI runs stays clean.
cmake -S . -B "$build_dir" "${test_build[@]}" -DIOT_ADAPTER_CROSS_ADAPTERS= -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build_dir"
isolated ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
