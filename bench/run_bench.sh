#!/usr/bin/env bash
# Whole-run benchmark: generates shaky sequences at 640x480 and 1920x1080, runs the tool on each
# several times with the default team size and with OMP_NUM_THREADS=2, and prints the median
# frames per second and the peak resident memory.
#   bench/run_bench.sh [BUILD_DIR]      environment: RUNS (default 3), BENCH_ROOT (default
#                                       BUILD_DIR/bench-runs)
set -euo pipefail
build=$(realpath "${1:-$(dirname "$0")/../build}")
runs=${RUNS:-3}
root=${BENCH_ROOT:-$build/bench-runs}
mkdir -p "$root"

sequences=(
  "vga 640 480 25"
  "hd 1920 1080 15"
)

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%-5s %-10s %-8s %8s %10s %12s\n' seq size threads frames "frames/s" "peak MiB"
for entry in "${sequences[@]}"; do
  read -r name width height frames <<<"$entry"
  dir="$root/$name"
  if [ ! -d "$dir/img_pgm" ]; then
    "$build/tools/make_sequence" --out "$dir" --width "$width" --height "$height" \
      --frames "$frames" --seed 3 --angle 2 --zoom 0.02 --shift 20 --band 1 --transform 1
  fi
  for threads in default 2; do
    times=()
    peak=0
    for ((r = 0; r < runs; r++)); do
      rm -f "$dir"/img_stab/*
      env_cmd=(env -u OMP_NUM_THREADS)
      [ "$threads" = default ] || env_cmd=(env OMP_NUM_THREADS="$threads")
      stats=$(cd "$dir" && "${env_cmd[@]}" /usr/bin/time -f '%e %M' "$build/stabilize" 2>&1 >/dev/null | tail -n 1)
      times+=("${stats% *}")
      kib=${stats#* }
      ((kib > peak)) && peak=$kib
    done
    seconds=$(printf '%s\n' "${times[@]}" | median)
    printf '%-5s %-10s %-8s %8d %10.2f %12.1f\n' "$name" "${width}x$height" "$threads" "$frames" \
      "$(awk -v f="$frames" -v s="$seconds" 'BEGIN {print f / s}')" \
      "$(awk -v k="$peak" 'BEGIN {print k / 1024}')"
  done
done
