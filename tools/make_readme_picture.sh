#!/usr/bin/env bash
# Makes docs/stack.png for the README from the demo's sample sequence (run tools/run_demo.sh first):
# the average of all input frames (left) beside the average of all stabilized frames (right).
# Needs ImageMagick (apt-get install imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert sample/img_pgm/image*.pgm -evaluate-sequence mean "$tmp/before.png"
convert sample/img_stab/image*_stab.pgm -evaluate-sequence mean "$tmp/after.png"
mkdir -p docs
convert "$tmp/before.png" "$tmp/after.png" -resize 50% +append -depth 8 -strip docs/stack.png
