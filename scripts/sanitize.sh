#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them:
#   asan  AddressSanitizer (with LeakSanitizer) + UndefinedBehaviorSanitizer;
#   tsan  ThreadSanitizer over the tests of the threaded parts;
# each over the test programs listed below.
# Each pass has its own build directory beside the main one ($NOLV_BUILD_DIR-asan, -tsan),
# configured through scripts/build.sh so that compiles go through ccache, and builds only the
# targets it runs. The first finding ends the test process, which fails the test.
#
#   scripts/sanitize.sh [asan|tsan|all] [ctest arguments...]    # default: all
#
# Suppressions (scripts/sanitizers/*.supp) cover third-party libraries only, one reason a line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
supp=$root/scripts/sanitizers
main_build=${NOLV_BUILD_DIR:-$root/build}

passes=(asan tsan)
case ${1:-all} in
  all) shift || true ;;
  asan|tsan) passes=("$1"); shift ;;
  -*) ;;
  *) echo "usage: sanitize.sh [asan|tsan|all] [ctest arguments...]" >&2; exit 2 ;;
esac

# The asan pass: the test programs of the non-UI parts: core (coroutines started from slots),
# the realtime client, segmentation and worker, the PCM mixer, the WAV recorder, and the cloud
# clients (Firestore, Storage, Auth, the documents' encoders) against the emulators, the
# library on this computer and its cloud sync (a sync stopped with calls on their way). The C++
# that protoc generates is built without sanitizers (cmake/Sanitizers.cmake). Not in it, with
# the reason:
#   the screens' tests (app, signin, home, sidebar, player UI): Qt Quick's own allocations and
#     the QML engine make most of their run time, and their C++ logic runs in other tests;
#   the features built on the cloud clients (upload, retranscribe, session, ...): their tests
#     run the same client code through the main suite and would add most of an hour of
#     sanitized compiling on a shared 2-core machine;
#   the keychain test: it drives a private gnome-keyring through a probe program;
#   realtime_events_fuzz: already a clang ASan + UBSan build of its own (scripts/fuzz-realtime.sh).
# NOLV_SANITIZE_TESTS (targets, space-separated) runs other test programs instead.
asan_targets="core_tests realtime_tests pcm_mixer_test pcm_wav_recorder_test firestore_test firestore_query_view_test
  cloud_storage_tests cloud_storage_errors_tests cloud_auth_tests cloud_model_tests cloud_model_emulator_tests
  store_tests sync_tests"
# Tests left out of the pass (GoogleTest negative filter, "Suite.Test:Suite.Test"), with the
# reason; known findings would be listed here until fixed (none at present):
#   StorageTest.LargeFileTransfersKeepMemoryFlat measures the peak resident size of a 100 MB
#     transfer; ASan keeps freed blocks in its quarantine (256 MB) on purpose. It runs in the
#     main suite.
asan_skip="StorageTest.LargeFileTransfersKeepMemoryFlat"

# The tsan pass: the transcription worker, the audio capture (on PulseAudio and on PipeWire),
# and the Firestore client, whose gRPC callbacks run on gRPC's threads (against the emulator).
tsan_targets="realtime_tests capture_plugin_test pcm_mixer_test firestore_test"
# Tests left out (as for asan; none at present).
tsan_skip=""

# CTest names of a target list: each test is named after its program; the capture test runs
# again on PipeWire.
tests_regex() {
  local names
  names=$(echo $1 | sed 's/ /|/g; s/capture_plugin_test/capture_plugin_test|capture_plugin_test_pipewire/')
  echo "^($names)\$"
}

common_options=print_stacktrace=1:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=$common_options:suppressions=$supp/ubsan.supp
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export ASAN_OPTIONS=$common_options:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
# die_after_fork=0: tests start players and servers with QProcess (fork, then exec at once).
export TSAN_OPTIONS=$common_options:suppressions=$supp/tsan.supp:second_deadlock_stack=1:history_size=4:die_after_fork=0

build_pass() {
  local build=$1 sanitizers=$2 targets=$3
  echo "sanitize: building ($sanitizers) in $build"
  NOLV_BUILD_DIR=$build NOLV_BUILD_TARGETS=$targets "$root/scripts/build.sh" \
    -DNOLV_SANITIZE="$sanitizers" -DNOLV_BUILD_BENCH=OFF
}

# run_pass BUILD SKIP [ctest arguments...]: SKIP is a GoogleTest negative filter, or empty.
run_pass() {
  local build=$1 skip=$2; shift 2
  if [ -n "$skip" ]; then
    GTEST_FILTER=-$skip ctest --test-dir "$build" --output-on-failure -j "${NOLV_TEST_JOBS:-2}" "$@"
  else
    ctest --test-dir "$build" --output-on-failure -j "${NOLV_TEST_JOBS:-2}" "$@"
  fi
}

status=0
for pass in "${passes[@]}"; do
  start=$(date +%s)
  case $pass in
    asan)
      targets=${NOLV_SANITIZE_TESTS:-$asan_targets}
      build="$main_build-asan"
      build_pass "$build" address,undefined "$targets"
      run_pass "$build" "$asan_skip" -R "$(tests_regex "$targets")" "$@" || status=1
      ;;
    tsan)
      targets=${NOLV_SANITIZE_TESTS:-$tsan_targets}
      build="$main_build-tsan"
      build_pass "$build" thread "$targets"
      run_pass "$build" "$tsan_skip" -R "$(tests_regex "$targets")" "$@" || status=1
      ;;
  esac
  echo "sanitize: $pass pass took $(( $(date +%s) - start )) s"
done
exit $status
