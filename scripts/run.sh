#!/usr/bin/env bash
# Installs, builds and runs nolv.
#
# With no cloud project configured (NOLV_FIREBASE_PROJECT_ID empty at build and run time) nolv
# runs in local mode: its library stays on this computer, recordings in its data folder, and
# nothing else runs beside it (no emulator, no Java, no Node.js). Data that the earlier local
# mode kept in the Firebase emulators is first brought into the library, once
# (scripts/local-mode.sh import); where that cannot be done here, nolv starts all the same
# and the data is kept for later.
#
# NOLV_BACKEND=emulators is a development backend: nolv's cloud path (sign-in through the local
# account chooser, sync) against the local Firebase emulators, started and kept by
# scripts/local-mode.sh, with the MP3 converter beside it. It needs the test tools
# (scripts/setup.sh --tests).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NOLV_BUILD_DIR:-$root/build}
backend=${NOLV_BACKEND:-}
case $backend in
  "") setup=() ;;
  emulators) setup=(--tests) ;;
  *) echo "run: NOLV_BACKEND is \"emulators\" or empty, not \"$backend\"" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh" "${setup[@]}"
NOLV_BUILD_DIR=$build "$root/scripts/build.sh" -DNOLV_BUILD_TESTS=OFF -DNOLV_BUILD_BENCH=OFF

project=${NOLV_FIREBASE_PROJECT_ID:-$(sed -n 's/^NOLV_FIREBASE_PROJECT_ID:STRING=//p' "$build/CMakeCache.txt")}
emulator_hosts=${FIREBASE_AUTH_EMULATOR_HOST:-}${FIRESTORE_EMULATOR_HOST:-}${FIREBASE_STORAGE_EMULATOR_HOST:-}
# A cloud project, or emulators that the caller runs and names: nolv's cloud path.
if [ -n "$project" ] || { [ -z "$backend" ] && [ -n "$emulator_hosts" ]; }; then
  exec "$build/app/nolv" "$@"
fi

if [ "$backend" = emulators ]; then
  # The MP3 converter runs beside nolv, against the same emulators, for as long as nolv runs;
  # both are clients that the emulators' supervisor follows by their PIDs.
  "$root/scripts/local-mode.sh" exec "$build/src/converter/nolv-converter" &
  converter=$!
  trap 'kill "$converter" 2>/dev/null || true; wait "$converter" 2>/dev/null || true' EXIT
  status=0
  "$root/scripts/local-mode.sh" exec "$build/app/nolv" "$@" || status=$?
  exit "$status"
fi

# Local mode.
status=0
NOLV_BUILD_DIR=$build "$root/scripts/local-mode.sh" import --if-needed || status=$?
case $status in
  0) ;;
  3) echo "run: your earlier local transcripts and recordings are not in nolv yet: the tools to read them are missing (above)." >&2
     echo "run: they are kept as they are; once those are installed (scripts/setup.sh --tests), the next start brings them in." >&2 ;;
  *) echo "run: bringing your earlier local transcripts and recordings into nolv did not finish (above); what came over is there," >&2
     echo "run: the rest is kept as it was and the next start carries on." >&2 ;;
esac
exec "$build/app/nolv" "$@"
