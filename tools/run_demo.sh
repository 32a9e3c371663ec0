#!/usr/bin/env bash
# Sets everything up, generates the sample shaky sequence in sample/ and stabilizes it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
bash tools/build.sh
rm -rf sample
build/tools/make_sequence --out sample --width 640 --height 480 --frames 25 --seed 7 \
  --motion shake --shift 12 --angle 1.5 --zoom 0.01 --band 0 --transform 1
(cd sample && ../build/stabilize)
echo "Stabilized frames: $(pwd)/sample/img_stab/ (input frames: $(pwd)/sample/img_pgm/)"
