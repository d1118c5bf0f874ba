#!/usr/bin/env bash
# Installs, builds and runs the whole test suite. CTest fixtures start and stop the local
# peers (Firebase emulators, a private PulseAudio daemon) by PID.
# NOLV_SANITIZE_PASSES="asan tsan" (CI sets it) runs those sanitizer passes afterwards
# (scripts/sanitize.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --tests
# Tests and benchmarks on, whatever an earlier scripts/run.sh configured in the same folder.
"$root/scripts/build.sh" -DNOLV_BUILD_TESTS=ON -DNOLV_BUILD_BENCH=ON
build=${NOLV_BUILD_DIR:-$root/build}
ctest --test-dir "$build" --output-on-failure -j "${NOLV_TEST_JOBS:-2}" "$@"
for pass in ${NOLV_SANITIZE_PASSES:-}; do
  "$root/scripts/sanitize.sh" "$pass"
done
