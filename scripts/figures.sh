#!/usr/bin/env bash
# Builds the benchmarks and prints nolv's performance table. Every benchmark's whole output is
# kept in <build>/figures/<name>.txt. Takes about 10 minutes: the live session runs 2 minutes
# of audio, the upload moves an hour's recording (173 MB) through the Storage emulator.
#
#   scripts/figures.sh            # build/ or $NOLV_BUILD_DIR
#
# The benchmarks are built in the same optimised configuration (-O2) as the package, so the
# figures describe what ships. Starts its own Firebase emulators and PulseAudio daemon (by PID)
# and stops them; the app's start-up is measured on a private X server (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NOLV_BUILD_DIR:-$root/build}
out=$build/figures
targets="nolv caption_overlay_bench realtime_throughput_bench session_bench session_bench_service sidebar_list_bench export_bench storage_transfer_bench"
NOLV_BUILD_DIR=$build NOLV_BUILD_TARGETS=$targets "$root/scripts/build.sh" >&2
mkdir -p "$out"

work=$(mktemp -d)
state=$work/emulators
cleanup() {
  "$root/scripts/emulators.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/emulators.sh" start "$state" >&2

bench() {
  local name=$1
  shift
  echo "figures: $name" >&2
  if ! "$@" > "$out/$name.txt" 2> "$out/$name.err"; then
    echo "figures: $name failed, see $out/$name.err" >&2
    return 1
  fi
}
b=$build/bench
bench segmentation "$b/realtime/realtime_throughput_bench"
bench session "$b/session/session_bench" 120
bench sidebar "$b/sidebar/sidebar_list_bench" 10000
bench export "$b/export/export_bench"
NOLV_EMULATOR_STATE=$state bench upload "$b/cloud/storage/storage_transfer_bench" 173 4
(
  set -a
  . "$state/hosts.env"
  set +a
  bench startup xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session --config-file="$root/bench/app/session-bus.conf" -- \
    /usr/bin/python3 "$root/bench/app/startup_bench.py" "$build/app/nolv"
)
bench captions xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$b/captions/caption_overlay_bench" 300 10

# The table: one line per figure, from the benchmarks' own lines.
pick() { grep -m1 -E "$2" "$out/$1.txt" || echo "(missing)"; }
field() { pick "$1" "$2" | sed -E "s/$3/\\1/"; }
row() { printf '| %-46s | %s |\n' "$1" "$2"; }
echo
echo "nolv figures, $(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
row "figure" "value"
row "----------------------------------------------" "-----"
row "segmentation throughput (one core)" "$(field segmentation 'segmentation only' '.* ([0-9.]+ MB\/s).*')"
row "segmentation + Base64 + append frames" "$(field segmentation 'segmentation \+ Base64' '.* ([0-9.]+ MB\/s).*')"
row "latency, completion to row" "$(field session '^completion frame -> row' '.*: (p50.*)')"
row "latency, end of speech to row" "$(field session '^end of speech -> row' '.*: (p50.*)')"
row "pipeline CPU per audio minute" "$(field session '^CPU:' 'CPU: ([0-9.]+ s) per audio minute.*')"
row "memory growth per live hour" "$(field session '^memory after' '.*, ([-+0-9.]+ MiB) per live hour.*')"
row "start-up to first frame (Xvfb)" "$(field startup '^start to first frame' 'start to first frame: (.*)')"
row "idle memory" "$(field startup '^idle memory' 'idle memory after [0-9]+ s: (.*)')"
row "caption overlay: completion to line drawn" "$(field captions 'overlay: ' '.*overlay: +(p50.*)')"
row "caption overlay: later than the main view" "$(field captions 'beyond the main view' '.*completion: (p50.*)')"
row "caption overlay at rest" "$(field captions 'at rest, overlay shown' '.*: (CPU.*)')"
row "sidebar: first snapshot of 10,000 transcripts" "$(field sidebar 'first snapshot' '.*\) +([0-9.]+ ms).*')"
row "sidebar: memory of 10,000 items" "$(field sidebar 'memory of the items' '.*items +(.*)')"
row "sidebar: one change (new transcription)" "$(field sidebar 'new transcription' '.*(p50.*)')"
row "export 100,000 rows: TXT render + write" "$(field export 'TXT render \+ write' '.*write +([0-9.]+) \/ +[0-9.]+ +([0-9.]+) \/.*' ) ms wall, $(field export 'TXT render \+ write' '.*write +[0-9.]+ \/ +[0-9.]+ +([0-9.]+) \/.*') ms CPU (best)"
row "export 100,000 rows: SRT render + write" "$(field export 'SRT render \+ write' '.*write +([0-9.]+) \/ +[0-9.]+ +([0-9.]+) \/.*' ) ms wall, $(field export 'SRT render \+ write' '.*write +[0-9.]+ \/ +[0-9.]+ +([0-9.]+) \/.*') ms CPU (best)"
row "upload of a 173 MB WAV (4 MiB chunks)" "$(field upload '^upload' 'upload +[0-9]+ MiB +([0-9.]+) .*' ) MB/s"
row "upload: peak memory growth" "$(field upload '^upload' 'upload +[0-9]+ MiB +[0-9.]+ +(-?[0-9]+) kB.*') kB"
echo
echo "Whole outputs: $out/"
