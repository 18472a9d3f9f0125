#!/usr/bin/env bash
# Builds the fuzz targets of the readers of outside input (clang, libFuzzer, ASan, UBSan) into build-fuzz/ and runs
# each one for a while, seeded from the project's own writers.
#   fuzz.sh [seconds-per-target] [target...]     default 60 seconds, every target (names without "fuzz_")
#   fuzz.sh 0                                    builds and writes the seeds only
# Environment: FUZZ_JOBS targets at once (default 3), BUILD_JOBS build jobs (default 6), FUZZ_TIMEOUT seconds one
# input may take before it counts as a hang (default 10), FUZZ_RSS_MB memory cap (default 2048), FUZZ_STRICT=1 makes
# hangs and out-of-memory reports fail the run as crashes do, FUZZ_KEEP_GOING=1 runs libFuzzer's fork mode, which goes on
# past each finding so that one run gathers them all.
#
# Before fuzzing, each target replays the inputs under fuzz/regressions/<target>/ (findings of earlier runs, now mended);
# one that fails again fails the run. Each target keeps its corpus in build-fuzz/corpus/<target>/ and its findings in build-fuzz/artifacts/<target>/
# (crash-*, timeout-*, oom-* as libFuzzer names them); its log is build-fuzz/logs/<target>.log. The last lines
# give one verdict per target: ok, crash, hang, oom or build; the run fails on a build failure or a crash.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
shift || true
build_dir=build-fuzz
jobs="${FUZZ_JOBS:-3}"
timeout_s="${FUZZ_TIMEOUT:-10}"
rss_mb="${FUZZ_RSS_MB:-2048}"

bash scripts/install-deps.sh

extra=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=1
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DENGINE_FUZZ=ON \
  "${extra[@]}" >/dev/null

all_targets=()
for f in fuzz/*.cpp; do all_targets+=("$(basename "$f" .cpp)"); done
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

build_list=()
for t in "${targets[@]}"; do
  [ -f "fuzz/$t.cpp" ] || { echo "fuzz: no target '$t' (have: ${all_targets[*]})" >&2; exit 2; }
  build_list+=("fuzz_$t")
done
if ! cmake --build "$build_dir" --target "${build_list[@]}" -- -j"${BUILD_JOBS:-6}"; then
  echo "fuzz: build FAILED"
  exit 1
fi

mkdir -p "$build_dir/logs"
# One target: seeds from its own writers, then libFuzzer over its corpus and the seeds; the verdict goes to
# logs/<target>.verdict.
run_one() {
  local t="$1" bin="$build_dir/bin/fuzz_$1"
  local seeds="$build_dir/seeds/$t" corpus="$build_dir/corpus/$t" artifacts="$build_dir/artifacts/$t"
  local log="$build_dir/logs/$t.log" verdict="$build_dir/logs/$t.verdict"
  rm -rf "$seeds" "$artifacts"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  if ! ENGINE_FUZZ_SEEDS="$seeds" "$bin" >"$log" 2>&1; then
    echo "crash (seed writing)" >"$verdict"
    return
  fi
  # Inputs that once made this reader hang or crash are replayed first: each must now pass quickly.
  local regressions="fuzz/regressions/$t"
  if [ -d "$regressions" ]; then
    local input
    for input in "$regressions"/*; do
      [ -f "$input" ] || continue
      if ! "$bin" -timeout="$timeout_s" -rss_limit_mb="$rss_mb" "$input" >>"$log" 2>&1; then
        echo "crash (regression input $input fails again)" >"$verdict"
        return
      fi
    done
  fi
  if [ "$seconds" = 0 ]; then
    echo "ok (seeds $(ls "$seeds" | wc -l))" >"$verdict"
    return
  fi
  local rc=0 mode=()
  [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  "$bin" "${mode[@]}" -max_total_time="$seconds" -timeout="$timeout_s" -rss_limit_mb="$rss_mb" -malloc_limit_mb="$rss_mb" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$seeds" >>"$log" 2>&1 || rc=$?
  # The verdict comes from what libFuzzer wrote: crash-*/leak-* before timeout-* before oom-*.
  local crashes timeouts ooms
  crashes=$(ls "$artifacts" | grep -c -E '^(crash|leak|slow-unit)-' || true)
  timeouts=$(ls "$artifacts" | grep -c '^timeout-' || true)
  ooms=$(ls "$artifacts" | grep -c '^oom-' || true)
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1 || true)
  if [ "$crashes" -gt 0 ] || { [ $rc -ne 0 ] && [ "$timeouts" -eq 0 ] && [ "$ooms" -eq 0 ]; }; then
    echo "crash (${crashes} crash, ${timeouts} timeout, ${ooms} oom inputs in $artifacts; exit $rc)" >"$verdict"
  elif [ "$timeouts" -gt 0 ]; then
    echo "hang (${timeouts} timeout, ${ooms} oom inputs in $artifacts)" >"$verdict"
  elif [ "$ooms" -gt 0 ]; then
    echo "oom (${ooms} inputs in $artifacts)" >"$verdict"
  else
    echo "ok (${runs:-?} runs)" >"$verdict"
  fi
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
passed=0
echo "fuzz: ${seconds}s per target"
for t in "${targets[@]}"; do
  v=$(cat "$build_dir/logs/$t.verdict" 2>/dev/null || echo "crash (no verdict)")
  printf '  %-18s %s\n' "$t" "$v"
  case "$v" in
    ok*) passed=$((passed + 1)) ;;
    hang* | oom*) if [ "${FUZZ_STRICT:-0}" = 1 ]; then failed=$((failed + 1)); else passed=$((passed + 1)); fi ;;
    *) failed=$((failed + 1)) ;;
  esac
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
