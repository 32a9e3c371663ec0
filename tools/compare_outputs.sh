#!/usr/bin/env bash
# Shows that two builds of stabilize write the same bytes: runs OLD_BIN and NEW_BIN on the same
# generated sequences (the demo's sample, the whole-run benchmark's two and a projective one) with
# --seed and --log, with and without --refine, and compares every file each run wrote (frames,
# log, standard error and exit status). Prints each file that differs, with the number of
# differing bytes and the first; exit status 0 when every file is identical, 1 otherwise.
#   tools/compare_outputs.sh OLD_BIN NEW_BIN
# Environment: MAKE_SEQUENCE (default tools/make_sequence beside NEW_BIN), COMPARE_ROOT (where
# the runs are kept; default a temporary folder, removed at the end), OMP_NUM_THREADS (default 2:
# the bytes do not depend on it).
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 OLD_BIN NEW_BIN" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
make_sequence=${MAKE_SEQUENCE:-$(dirname "$new")/tools/make_sequence}
for program in "$old" "$new" "$make_sequence"; do
  [ -x "$program" ] || {
    echo "$0: $program is not an executable" >&2
    exit 2
  }
done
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

# Runs a binary in a copy of the sequence; its standard error and exit status become files too.
run_in_copy() {
  local binary=$1 sequence=$2 dir=$3
  shift 3
  rm -rf "$dir"
  cp -r "$sequence" "$dir"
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
    run_in_copy "$old" "$sequence" "$root/$name/$label-old" $options
    # shellcheck disable=SC2086
    run_in_copy "$new" "$sequence" "$root/$name/$label-new" $options
    if compare_runs "$root/$name/$label-old" "$root/$name/$label-new"; then
      echo "$name $label: identical ($(find "$root/$name/$label-new/img_stab" -type f | wc -l) frames, log, messages, status $(cat "$root/$name/$label-new/status.txt"))"
    else
      echo "$name $label: DIFFERENT"
      differing=1
    fi
  done
done
exit "$differing"
