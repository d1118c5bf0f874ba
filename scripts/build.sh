#!/usr/bin/env bash
# Configures and builds nolv into build/ (or $NOLV_BUILD_DIR) with Ninja.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NOLV_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja "$@" > /dev/null
cmake --build "$build" -j "${NOLV_JOBS:-$(nproc)}"
