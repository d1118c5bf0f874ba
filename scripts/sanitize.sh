#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them:
#   asan  AddressSanitizer (with LeakSanitizer) + UndefinedBehaviorSanitizer over the test suite;
#   tsan  ThreadSanitizer over the tests of the threaded parts: the transcription worker, the
#         audio capture and the Firestore client.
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

# Tests left out of the asan pass, with the reason:
#   realtime_events_fuzz  is already a clang ASan + UBSan build of its own (scripts/fuzz-realtime.sh).
asan_exclude='^(realtime_events_fuzz)$'

# The tsan pass: the test programs to build, and the CTest tests that run them.
tsan_targets="realtime_tests capture_plugin_test pcm_mixer_test firestore_query_view_test firestore_test"
tsan_tests='^(realtime_tests|capture_plugin_test|capture_plugin_test_pipewire|pcm_mixer_test|firestore_query_view_test|firestore_test)$'

common_options=print_stacktrace=1:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=$common_options:suppressions=$supp/ubsan.supp
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export ASAN_OPTIONS=$common_options:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export TSAN_OPTIONS=$common_options:suppressions=$supp/tsan.supp:second_deadlock_stack=1:history_size=4

build_pass() {
  local build=$1 sanitizers=$2 targets=$3
  echo "sanitize: building ($sanitizers) in $build"
  NOLV_BUILD_DIR=$build NOLV_BUILD_TARGETS=$targets "$root/scripts/build.sh" \
    -DNOLV_SANITIZE="$sanitizers" -DNOLV_BUILD_BENCH=OFF
}

run_pass() {
  local build=$1; shift
  ctest --test-dir "$build" --output-on-failure -j "${NOLV_TEST_JOBS:-2}" "$@"
}

status=0
for pass in "${passes[@]}"; do
  start=$(date +%s)
  case $pass in
    asan)
      build="$main_build-asan"
      build_pass "$build" address,undefined ""
      run_pass "$build" -E "$asan_exclude" "$@" || status=1
      ;;
    tsan)
      build="$main_build-tsan"
      build_pass "$build" thread "$tsan_targets"
      run_pass "$build" -R "$tsan_tests" "$@" || status=1
      ;;
  esac
  echo "sanitize: $pass pass took $(( $(date +%s) - start )) s"
done
exit $status
