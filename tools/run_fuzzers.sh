#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ and runs each for a bounded time; fails on any finding.
#   tools/run_fuzzers.sh [SECONDS_PER_TARGET] [TARGET...]
# SECONDS_PER_TARGET defaults to 60; targets default to all (every fuzz/fuzz_<target>.cpp).
# BUILD_DIR (default build-fuzz) and WORK_DIR (default BUILD_DIR/runs) may be set in the
# environment, and STABILIZE_WERROR=ON makes warnings errors. A crashing input is kept in
# WORK_DIR/<target>/ and its path printed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi
build=${BUILD_DIR:-$root/build-fuzz}
work=${WORK_DIR:-$build/runs}

# The targets link the libraries themselves, the driver's OpenMP included.
have_fuzzer_runtime() {
  command -v clang++ >/dev/null &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer -fopenmp - -o /dev/null 2>/dev/null
}

bash "$root/tools/install_deps.sh"
if ! have_fuzzer_runtime; then
  echo "installing clang, its libFuzzer runtime and LLVM's OpenMP"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev libomp-14-dev \
    >/dev/null
  command -v clang++ >/dev/null || ln -sf "$(command -v clang++-14)" /usr/local/bin/clang++
  have_fuzzer_runtime || { echo "no working libFuzzer after installing clang-14" >&2; exit 1; }
fi

# A build directory configured from fuzz/ alone, as it once was, cannot be reused for the project.
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTABILIZE_BUILD_FUZZ=ON -DSTABILIZE_BUILD_TESTS=OFF -DSTABILIZE_WERROR="${STABILIZE_WERROR:-OFF}" \
  >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" >/dev/null

status=0
for target in "${targets[@]}"; do
  dir="$work/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  # New inputs go to the first (scratch) directory; the seeds in the repository stay as they are.
  seeds=("$root/fuzz/corpus/$target")
  case $target in pgm | pgm_frame) seeds+=("$root/tests/data") ;; esac
  log="$dir/log.txt"
  if "$build/fuzz/fuzz_$target" "$dir/corpus" "${seeds[@]}" -max_total_time="$seconds" \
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
