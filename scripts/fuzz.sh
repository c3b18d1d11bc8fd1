#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for a bounded time
# on its seed corpus in fuzz/corpus/<target>/. Not part of the test suite.
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
# New inputs that widen coverage go to build-fuzz/corpus/<target>/; a crash
# leaves its input in build-fuzz/crashes/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(kubeconfig_fuzzer api_objects_fuzzer project_codec_fuzzer command_line_fuzzer)

# The code needs a clang that announces C++20 concepts (libstdc++ offers
# std::expected only then) and deduces aggregate templates: clang 19 does,
# the installed clang 14 does not.
clang=clang++-19
if ! command -v "$clang" >/dev/null || [ ! -e "$(clang-19 -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends clang-19 libclang-rt-19-dev
fi

flags="-g -O1 -fno-omit-frame-pointer"
flags+=" -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
# The logger's stack traces use libbacktrace, whose header ships with gcc.
mkdir -p build-fuzz/gcc-include
ln -sf "$(gcc -print-file-name=include)/backtrace.h" build-fuzz/gcc-include/backtrace.h
flags+=" -isystem $PWD/build-fuzz/gcc-include"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -G Ninja "${launcher[@]}" -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVRK_BUILD_FUZZERS=ON -DVRK_BUILD_BENCHMARKS=OFF >/dev/null
ninja -C build-fuzz -j"$(nproc)" "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/crashes
status=0
for target in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  # The fresh corpus comes first: new inputs are written there, never into
  # the committed seeds.
  if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$target-" \
    "$corpus" "fuzz/corpus/$target" 2>"build-fuzz/$target.log"; then
    status=1
    echo "   crashed: see build-fuzz/$target.log and build-fuzz/crashes/"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^stat::new_units_added' "build-fuzz/$target.log" |
    sed 's/^/   /'
done
exit $status
