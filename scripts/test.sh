#!/usr/bin/env bash
# Installs, builds and runs the whole test suite. CTest fixtures start and stop the local
# peers (Firebase emulators, a private PulseAudio daemon) by PID.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${NOLV_BUILD_DIR:-$root/build}
ctest --test-dir "$build" --output-on-failure -j "${NOLV_TEST_JOBS:-2}" "$@"
