#!/usr/bin/env bash
# Installs, builds and runs nolv. With no cloud project configured (NOLV_FIREBASE_PROJECT_ID
# empty at build and run time) it runs in local mode: against the user's local Firebase
# emulators, started when none run yet and shared with any other nolv in local mode, with
# their data kept between runs (scripts/local-mode.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
NOLV_BUILD_DIR=${NOLV_BUILD_DIR:-$root/build} "$root/scripts/build.sh" -DNOLV_BUILD_TESTS=OFF -DNOLV_BUILD_BENCH=OFF
build=${NOLV_BUILD_DIR:-$root/build}

project=${NOLV_FIREBASE_PROJECT_ID:-$(sed -n 's/^NOLV_FIREBASE_PROJECT_ID:STRING=//p' "$build/CMakeCache.txt")}
if [ -z "$project" ]; then
  # The MP3 converter runs beside nolv, against the same emulators, for as long as nolv runs;
  # both are clients that the emulators' supervisor follows by their PIDs.
  "$root/scripts/local-mode.sh" exec "$build/src/converter/nolv-converter" &
  converter=$!
  trap 'kill "$converter" 2>/dev/null || true; wait "$converter" 2>/dev/null || true' EXIT
  status=0
  "$root/scripts/local-mode.sh" exec "$build/app/nolv" "$@" || status=$?
  exit "$status"
fi
exec "$build/app/nolv" "$@"
