#!/usr/bin/env bash
# Builds the realtime event fuzzer with clang-14 (libFuzzer + ASan + UBSan) in its own build
# directory and runs it for a bounded number of inputs from a fixed seed.
#   scripts/fuzz-realtime.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-fuzz-realtime}
runs=${2:-20000}
fuzz_src="$root/tests/realtime/fuzz"

mkdir -p "$build"
cmake -S "$fuzz_src" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "${NOLV_JOBS:-2}"

# New inputs go to a scratch corpus; the committed seeds are only read.
work="$build/corpus"
mkdir -p "$work"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$build/realtime_events_fuzz" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 \
  -dict="$fuzz_src/events.dict" -artifact_prefix="$build/" "$work" "$fuzz_src/corpus" < /dev/null
