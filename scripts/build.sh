#!/usr/bin/env bash
# Configures and builds nolv into build/ (or $NOLV_BUILD_DIR) with Ninja.
# Compiles go through ccache when it is installed. The cache keys on paths relative to the
# source root and ignores the working directory, so a fresh clone in another folder (CI) hits
# what an earlier build compiled. NOLV_BUILD_TARGETS (space-separated) builds only those targets.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NOLV_BUILD_DIR:-$root/build}
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "$@" > /dev/null
targets=()
for t in ${NOLV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "${NOLV_JOBS:-$(nproc)}" "${targets[@]}"
