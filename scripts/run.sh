#!/usr/bin/env bash
# Installs, builds and runs nolv. With no cloud project configured (NOLV_FIREBASE_PROJECT_ID
# empty at build and run time) it starts the local Firebase emulators first and stops them
# when the application exits: local mode.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
NOLV_BUILD_DIR=${NOLV_BUILD_DIR:-$root/build} "$root/scripts/build.sh" -DNOLV_BUILD_TESTS=OFF -DNOLV_BUILD_BENCH=OFF
build=${NOLV_BUILD_DIR:-$root/build}

project=${NOLV_FIREBASE_PROJECT_ID:-$(sed -n 's/^NOLV_FIREBASE_PROJECT_ID:STRING=//p' "$build/CMakeCache.txt")}
if [ -z "$project" ]; then
  state=${XDG_STATE_HOME:-$HOME/.local/state}/nolv/emulators
  "$root/scripts/emulators.sh" start "$state"
  trap '"$root/scripts/emulators.sh" stop "$state"' EXIT
  set -a; . "$state/hosts.env"; set +a
fi
"$build/app/nolv" "$@"
