#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/test.sh              regular build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The end-to-end and fault suites also run vrkctl as the users this makes;
# without root, they skip those runs.
if [ "$(id -u)" -eq 0 ]; then
  scripts/test-users.sh
fi

dir=build
args=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  args=(-DVRK_SANITIZE=ON -DVRK_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
# The end-to-end suites spend most of their time waiting on the simulator's
# pods, not on a core: one more lane than cores keeps both cores busy.
ctest --test-dir "$dir" -j"$(($(nproc) + 1))" --output-on-failure
