#!/usr/bin/env bash
# Shows that two builds write the same bytes. stabilize: OLD_BIN and NEW_BIN run on the same
# generated sequences (the demo's sample, the whole-run benchmark's two and a projective one) with
# --seed and --log, with and without --refine. stabilize-video (beside each stabilize): a colour
# clip with sound in the lock mode (whole and one range of frames) and in the smooth mode (FFV1 in
# AVI, and H.264 with --refine), and a 16-bit TIFF stack against a mean reference, cropped, with
# --seed 1 (and --report where a whole video or stack is written). Every file each run wrote is
# compared (frames, videos, logs, reports, standard error and exit status); each that differs is
# printed with the number of differing bytes and the first. Exit status 0 when every run succeeded
# and every file is identical, 1 otherwise.
#   tools/compare_outputs.sh OLD_BIN NEW_BIN
# Environment: MAKE_SEQUENCE and STACK_CONVERT (default tools/make_sequence and tools/stack_convert
# beside NEW_BIN), COMPARE_ROOT (where the runs are kept; default a temporary folder, removed at
# the end), OMP_NUM_THREADS (default 2: the bytes do not depend on it).
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 OLD_BIN NEW_BIN" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
old_video=$(dirname "$old")/stabilize-video
new_video=$(dirname "$new")/stabilize-video
make_sequence=${MAKE_SEQUENCE:-$(dirname "$new")/tools/make_sequence}
stack_convert=${STACK_CONVERT:-$(dirname "$new")/tools/stack_convert}
for program in "$old" "$new" "$old_video" "$new_video" "$make_sequence" "$stack_convert"; do
  [ -x "$program" ] || {
    echo "$0: $program is not an executable" >&2
    exit 2
  }
done
command -v ffmpeg >/dev/null || {
  echo "$0: ffmpeg is needed to make the video input" >&2
  exit 2
}
if [ -n "${COMPARE_ROOT:-}" ]; then
  root=$COMPARE_ROOT
  mkdir -p "$root"
else
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
fi
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}

sequences=(
  "sample --width 640 --height 480 --frames 25 --seed 7 --motion shake --shift 12 --angle 1.5 --zoom 0.01 --band 0 --transform 1"
  "bench-vga --width 640 --height 480 --frames 25 --seed 3 --angle 2 --zoom 0.02 --shift 20 --band 1 --transform 1"
  "bench-hd --width 1920 --height 1080 --frames 15 --seed 3 --angle 2 --zoom 0.02 --shift 20 --band 1 --transform 1"
  "projective --width 640 --height 480 --frames 25 --seed 7 --motion shake --shift 12 --angle 1.5 --zoom 0.01 --band 0 --transform 0 --perspective 6"
)
runs=(
  "seeded --seed 1 --log run.csv"
  "refined --seed 1 --log run.csv --refine"
)
# stabilize-video's runs: name, input folder (video or stack), options. Each input folder holds an
# empty work/ for the staged run. No Matroska OUT: its muxer writes a random segment identifier.
video_runs=(
  "lock video clip.mp4 out.mp4 --mode lock --seed 1 --report report.json"
  "lock-range video clip.mp4 out.mp4 --mode lock --seed 1 --frames 11:25 --work work"
  "smooth video clip.mp4 out.avi --mode smooth --codec ffv1 --seed 1 --report report.json"
  "smooth-refined video clip.mp4 out.mp4 --mode smooth --refine --seed 1 --report report.json"
  "stack-16bit stack s16.tif out.tif --seed 1 --reference mean:5 --border crop --report report.json"
)

# Runs a binary in a copy of the input folder; its standard error and exit status become files.
run_in_copy() {
  local binary=$1 input=$2 dir=$3
  shift 3
  rm -rf "$dir"
  cp -r "$input" "$dir"
  local status=0
  (cd "$dir" && "$binary" "$@" >/dev/null 2>stderr.txt) || status=$?
  echo "$status" >"$dir/status.txt"
}

# Lists every file of either run that is missing from the other or differs; false if any does.
compare_runs() {
  local a=$1 b=$2 same=0 file count first
  while IFS= read -r file; do
    if [ ! -f "$a/$file" ] || [ ! -f "$b/$file" ]; then
      echo "  $file: written by one run only"
      same=1
    elif ! cmp -s "$a/$file" "$b/$file"; then
      count=$(cmp -l "$a/$file" "$b/$file" 2>/dev/null | wc -l || true)
      first=$(cmp "$a/$file" "$b/$file" 2>&1 | head -n 1 || true)
      echo "  $file: $count of the bytes both hold differ; $first"
      same=1
    fi
  done < <({
    (cd "$a" && find . -type f)
    (cd "$b" && find . -type f)
  } | sort -u)
  return "$same"
}

differing=0
# Runs OLD_PROGRAM and NEW_PROGRAM with the options in copies of INPUT, under ROOT/NAME-old and
# -new, and says whether they wrote the same files; a failed run counts as a difference.
compare_programs() {
  local name=$1 old_program=$2 new_program=$3 input=$4
  shift 4
  run_in_copy "$old_program" "$input" "$root/$name-old" "$@"
  run_in_copy "$new_program" "$input" "$root/$name-new" "$@"
  local status written
  status=$(cat "$root/$name-new/status.txt")
  written=$(($(find "$root/$name-new" -type f | wc -l) - $(find "$input" -type f | wc -l)))
  if ! compare_runs "$root/$name-old" "$root/$name-new"; then
    echo "$name: DIFFERENT"
    differing=1
  elif [ "$status" != 0 ]; then
    echo "$name: both runs failed alike (status $status): $(head -n 1 "$root/$name-new/stderr.txt")"
    differing=1
  else
    echo "$name: identical ($written files written, with the messages and status)"
  fi
}

for entry in "${sequences[@]}"; do
  read -r name generator <<<"$entry"
  sequence="$root/$name/input"
  if [ ! -d "$sequence/img_pgm" ]; then
    mkdir -p "$sequence"
    # shellcheck disable=SC2086 # the generator's options are words
    "$make_sequence" --out "$sequence" $generator >/dev/null
  fi
  for run in "${runs[@]}"; do
    read -r label options <<<"$run"
    # shellcheck disable=SC2086 # the run's options are words
    compare_programs "$name/$label" "$old" "$new" "$sequence" $options
  done
done

# The engine's inputs, from one 320x240 shaky sequence: a colour H.264 clip with an AAC tone (each
# RGB channel a different function of the grey frame) and a 16-bit TIFF stack.
engine="$root/engine"
if [ ! -f "$engine/video/clip.mp4" ]; then
  rm -rf "$engine"
  mkdir -p "$engine/video/work" "$engine/stack/work"
  "$make_sequence" --out "$engine/sequence" --width 320 --height 240 --frames 40 --seed 7 \
    --motion shake --shift 12 --angle 1.5 --zoom 0.01 --band 0 --transform 1 >/dev/null
  "$stack_convert" "$engine/sequence/img_pgm/image%04d.pgm" "$engine/stack/s16.tif" --type 16 \
    --scale 257
  ffmpeg -nostdin -v error -framerate 25 -i "$engine/sequence/img_pgm/image%04d.pgm" -f lavfi \
    -i sine=frequency=440:duration=1.6 -vf "format=rgb24,lutrgb=g=val*0.7:b=255-val" \
    -c:v libx264 -crf 1 -pix_fmt yuv420p -c:a aac -shortest "$engine/video/clip.mp4.part.mp4"
  mv "$engine/video/clip.mp4.part.mp4" "$engine/video/clip.mp4"
fi
for run in "${video_runs[@]}"; do
  read -r name input options <<<"$run"
  # shellcheck disable=SC2086 # the run's options are words
  compare_programs "engine/$name" "$old_video" "$new_video" "$engine/$input" $options
done
exit "$differing"
