#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
#   SANITIZE=1  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   TSAN=1      the same under ThreadSanitizer
#   FUZZ=1      also builds the libFuzzer targets (clang)
#   JOBS=N      build and test with N jobs (default: all cores)
# Extra ctest arguments may be given on the command line.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build
flags=()
if [ "${SANITIZE:-0}" = 1 ]; then
  build=build-asan; flags+=(-DMORVEX_SANITIZE=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
if [ "${TSAN:-0}" = 1 ]; then
  build=build-tsan; flags+=(-DMORVEX_TSAN=ON)
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
fi
if [ "${FUZZ:-0}" = 1 ]; then
  build=build-fuzz; flags+=(-DMORVEX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# Release with assertions and debug info.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DMORVEX_FIXTURE_DIR="${MORVEX_FIXTURE_DIR:-$PWD/build-fixtures}" "${flags[@]}"
cmake --build "$build" -j "${JOBS:-$(nproc)}"
export TZ=UTC
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
