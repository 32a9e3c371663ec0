#!/usr/bin/env bash
# Sets everything up, builds the programs the demo runs and the Python module (installed for
# python3), generates the sample shaky sequence in sample/ and stabilizes it with stabilize, then
# makes a shaky colour clip of the same kind of scene and stabilizes it with stabilize-video,
# with a side-by-side comparison. tools/run_tests.sh builds and runs everything else.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)" --target stabilize stabilize-video make_sequence python
cmake --install build --component python >/dev/null
rm -rf sample
build/tools/make_sequence --out sample --width 640 --height 480 --frames 25 --seed 7 \
  --motion shake --shift 12 --angle 1.5 --zoom 0.01 --band 0 --transform 1
(cd sample && ../build/stabilize)
echo "Stabilized frames: $(pwd)/sample/img_stab/ (input frames: $(pwd)/sample/img_pgm/)"

# The video path: 60 frames (2.4 s) of another shaken scene, coloured, as H.264.
build/tools/make_sequence --out sample/video --width 640 --height 480 --frames 60 --seed 11 \
  --motion shake --shift 12 --angle 1.5 --zoom 0.01 --band 0 --transform 1 >/dev/null
ffmpeg -nostdin -v error -framerate 25 -i sample/video/img_pgm/image%04d.pgm \
  -vf "format=yuv444p,pseudocolor=preset=turbo:opacity=0.6,format=yuv420p" -c:v libx264 \
  -crf 18 sample/shaky.mp4
rm -rf sample/video
build/stabilize-video sample/shaky.mp4 sample/stable.mp4 --compare sample/compare.mp4
echo "Shaky clip: $(pwd)/sample/shaky.mp4"
echo "Stabilized: $(pwd)/sample/stable.mp4 (its transform log: sample/stable.log.csv)"
echo "Side by side: $(pwd)/sample/compare.mp4"
