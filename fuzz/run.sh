#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for the given time (or number of runs, whichever comes first), a few at a time.
#   fuzz/run.sh SECONDS [RUNS] [PARALLEL] [TARGET...]
# Every input that crashes, hangs or fails a check is kept in build/fuzz/findings/; the exit status is
# non-zero when there is one. Clang and its fuzzer runtime are installed from Debian when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:?usage: fuzz/run.sh SECONDS [RUNS] [PARALLEL]}
runs=${2:-0}
parallel=${3:-2}
shift $(($# < 3 ? $# : 3))
targets=(report_dispatch profile_loader command_format resend_key sim_scenario script_parser trace_parser trace_lines serve_request bridge_delivery mqtt_packets)
[ $# -gt 0 ] && targets=("$@")

bash .ci/install-deps fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}"

out=build/fuzz/runs
findings=build/fuzz/findings
mkdir -p "$out" "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local t=$1 work=build/fuzz/corpus/$1
  mkdir -p "$work"
  # The growing corpus lives in the build tree; the committed seeds are only read.
  local extra=()
  [ "$runs" -gt 0 ] && extra+=("-runs=$runs")
  if "build/fuzz/fuzz/fuzz_$t" -max_total_time="$secs" "${extra[@]}" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/$t-" "$work" "fuzz/corpus/$t" >"$out/$t.log" 2>&1; then
    echo "$t ok"
  else
    echo "$t FAILED (see $out/$t.log)"
  fi
}
export -f run_one
export runs secs out findings
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}' | tee "$out/status"

echo "target                executions  seconds"
for t in "${targets[@]}"; do
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -n1)
  s=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$out/$t.log" | tail -n1)
  printf '%-20s %12s  %7s\n' "$t" "${n:-?}" "${s:-?}"
done
! grep -q FAILED "$out/status"
