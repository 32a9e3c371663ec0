#!/usr/bin/env bash
# Measures tools/stabilize-video on a long video: a FRAMES-frame 640x480 shaky sequence made by
# make_sequence, encoded with libx264, stabilized with --jobs 1 and --jobs 2. Prints the wall
# times, whether both runs gave the same bytes, the output's frame count, and how far the merged
# log's transforms put the frame corners from where the true motion (motion.txt) puts them.
#   bench/video_bench.sh [BUILD_DIR] [FRAMES]      (defaults: build, 2000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
frames=${2:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export STABILIZE_BUILD_DIR=$build

"$build/tools/make_sequence" --out "$work/seq" --frames "$frames" >/dev/null
ffmpeg -nostdin -v error -framerate 25 -i "$work/seq/img_pgm/image%04d.pgm" -c:v libx264 \
  -crf 18 -pix_fmt yuv420p "$work/in.mp4"
rm -rf "$work/seq/img_pgm"

for jobs in 1 2; do
  start=$(date +%s.%N)
  "$root/tools/stabilize-video" "$work/in.mp4" "$work/out$jobs.mp4" --jobs "$jobs" \
    --keep-work "$work/w$jobs"
  end=$(date +%s.%N)
  echo "--jobs $jobs: $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s wall"
done
cmp -s "$work/out1.mp4" "$work/out2.mp4" && echo "videos: identical bytes" || echo "videos: DIFFER"
cmp -s "$work/out1.log.csv" "$work/out2.log.csv" && echo "logs: identical bytes" ||
  echo "logs: DIFFER"
diff -rq "$work/w1/out" "$work/w2/out" >/dev/null && echo "frames: identical bytes" ||
  echo "frames: DIFFER"
echo "output frames: $(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$work/out1.mp4")"
echo "log rows: $(grep -c '^image' "$work/out1.log.csv"), statuses: $(grep '^image' \
  "$work/out1.log.csv" | cut -d, -f2 | sort | uniq -c | tr -s ' ' | tr '\n' ';')"

# Corner displacement: each corner of the 640x480 frame mapped by the logged h and by the true
# frame-to-reference matrix; the distance between the two, in reference pixels.
grep '^image' "$work/out1.log.csv" | cut -d, -f7-15 | tr ',' ' ' |
  paste -d' ' - "$work/seq/motion.txt" | awk '
  function map(m, o, x, y) { w = m[o+7]*x + m[o+8]*y + m[o+9]
    mx = (m[o+1]*x + m[o+2]*y + m[o+3]) / w; my = (m[o+4]*x + m[o+5]*y + m[o+6]) / w }
  {
    for (i = 1; i <= 18; i++) m[i] = $i
    worst = 0
    split("0 0 639 0 0 479 639 479", c, " ")
    for (k = 1; k <= 8; k += 2) {
      map(m, 0, c[k], c[k+1]); ax = mx; ay = my
      map(m, 9, c[k], c[k+1])
      d = sqrt((ax - mx)^2 + (ay - my)^2); if (d > worst) worst = d
    }
    print worst
  }' | sort -g | awk '
  { e[NR] = $1; sum += $1 }
  END {
    printf "corner error (px), worst corner per frame: median %.3f, mean %.3f, 95th %.3f, max %.3f over %d frames\n",
      e[int((NR + 1) / 2)], sum / NR, e[int(0.95 * NR)], e[NR], NR
  }'
