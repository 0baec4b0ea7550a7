#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs every target for a bounded time, several
# at once. Fails when a target reports a crash, a leak, a time-out or a sanitizer error; the
# input that caused it is kept in build-fuzz/artifacts/.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 20); TARGET names (settings, answer, …; default all). FUZZ_JOBS
# targets run at a time (default 3). New inputs that reach new code collect in
# build-fuzz/corpus/, the committed seeds in fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(settings answer backend_url key_name page_call wav_resample)
fi
parallel=${FUZZ_JOBS:-3}
out=build-fuzz

cmake -S fuzz -B "$out" -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$out" -j"${JOBS:-3}" --target "${targets[@]/#/fuzz_}"

# The JSON readers get longer inputs than libFuzzer's default 4096 bytes, so that nesting and
# long texts are tried too.
max_len() {
  case $1 in
    settings|answer|page_call) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1 dict=()
  mkdir -p "$out/corpus/$t" "$out/artifacts" "$out/logs"
  case $t in settings|answer|page_call) dict=(-dict=fuzz/json.dict) ;; esac
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true) \
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -max_len="$(max_len "$t")" -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "fuzz/corpus/$t" \
      >"$out/logs/$t.log" 2>&1 && echo 0 >"$out/logs/$t.rc" || echo $? >"$out/logs/$t.rc"
}

report() {  # report <target> <exit status>
  local t=$1 rc=$2 runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log" | tail -n1)
  if ((rc == 0)); then
    echo "fuzz_$t: ${runs:-?} executions in ${seconds} s, nothing found"
  else
    echo "fuzz_$t: FAILED (exit $rc) after ${runs:-?} executions; log $out/logs/$t.log:" >&2
    tail -n 60 "$out/logs/$t.log" >&2
    ls "$out"/artifacts/"$t"-* 2>/dev/null >&2 || true
  fi
}

for t in "${targets[@]}"; do
  rm -f "$out/logs/$t.rc"
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_one "$t" &
done
wait
failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$out/logs/$t.rc" 2>/dev/null || echo 1)
  report "$t" "$rc"
  ((rc == 0)) || failed=1
done
exit $failed
