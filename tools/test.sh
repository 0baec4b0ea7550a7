#!/usr/bin/env bash
# Builds and runs every test: the normal build with warnings as errors, then all C++ tests once
# under AddressSanitizer + UndefinedBehaviorSanitizer and the threaded ones under
# ThreadSanitizer, a short run of every fuzz target, then the page's own tests. Tests run under
# a private X server and a private D-Bus session bus. Each phase's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

# -noreset: otherwise the X server resets whenever its last client leaves, and a test that
# connects during that reset finds no display.
in_session() { xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" dbus-run-session -- "$@"; }

build() {  # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DTIRVA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

phase_name="" phase_start=$SECONDS start=$SECONDS times=()
phase() {  # phase <title>: ends the running phase and starts the next ("" ends the last)
  if [ -n "$phase_name" ]; then
    times+=("$(printf '%6d s  %s' $((SECONDS - phase_start)) "$phase_name")")
  fi
  phase_name=$1 phase_start=$SECONDS
  if [ -n "$phase_name" ]; then echo "== $phase_name"; fi
}
report_times() {
  phase ""
  echo "== times"
  printf '%s\n' "${times[@]}"
  printf '%6d s  all\n' $((SECONDS - start))
}
trap report_times EXIT

phase "format"
# Every C++ file of the tree follows the checked-in .clang-format; the page has its own tools.
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' ':!:ui/' | xargs -0 clang-format --dry-run -Werror

phase "build"
build build
phase "tests"
in_session ctest --test-dir build -j"$jobs" --output-on-failure

# The sanitizer builds leave the benchmarks and developer tools out (TIRVA_BUILD_TOOLS), and the
# thread one builds and registers the threaded suites only.
phase "build (address, undefined)"
build build-asan -DTIRVA_SANITIZE=address,undefined
phase "tests (address, undefined)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  in_session ctest --test-dir build-asan -j"$jobs" --output-on-failure -LE no-asan

phase "build (thread)"
build build-tsan -DTIRVA_SANITIZE=thread -DTIRVA_TEST_LABEL=threaded
phase "threaded tests (thread)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  in_session ctest --test-dir build-tsan -j"$jobs" --output-on-failure -L threaded

phase "fuzz targets (address, undefined), 20 s each"
JOBS=$jobs FUZZ_JOBS=$((jobs < 6 ? jobs : 6)) tools/fuzz.sh 20

if [ -f ui/package.json ]; then
  phase "page tests"
  (cd ui && npm test --silent)
fi
