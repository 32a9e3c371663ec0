#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ and runs each for a bounded time; fails on any finding.
#   tools/run_fuzzers.sh [SECONDS_PER_TARGET] [TARGET...]
# SECONDS_PER_TARGET defaults to 60; targets default to all (pgm ppm parameters mask raw_file).
# BUILD_DIR (default build-fuzz) and WORK_DIR (default BUILD_DIR/runs) may be set in the
# environment. A crashing input is kept in WORK_DIR/<target>/ and its path printed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pgm ppm parameters mask raw_file)
build=${BUILD_DIR:-$root/build-fuzz}
work=${WORK_DIR:-$build/runs}

have_fuzzer_runtime() {
  command -v clang++ >/dev/null &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null
}

if ! have_fuzzer_runtime; then
  echo "installing clang and its libFuzzer runtime"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
  command -v clang++ >/dev/null || ln -sf "$(command -v clang++-14)" /usr/local/bin/clang++
  have_fuzzer_runtime || { echo "no working libFuzzer after installing clang-14" >&2; exit 1; }
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 >/dev/null

status=0
for target in "${targets[@]}"; do
  dir="$work/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  # New inputs go to the first (scratch) directory; the seeds in the repository stay as they are.
  seeds=("$root/fuzz/corpus/$target")
  case $target in pgm | ppm) seeds+=("$root/tests/data") ;; esac
  log="$dir/log.txt"
  if "$build/fuzz_$target" "$dir/corpus" "${seeds[@]}" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$dir/" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: ${runs:-?} executions in ${seconds} s, no finding"
  else
    status=1
    echo "fuzz_$target: FINDING, log in $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" >&2 || tail -20 "$log" >&2
    ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null >&2 || true
  fi
done
exit $status
