#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark the tool (run as root).
set -euo pipefail
# FFmpeg's libraries: the video engine; coinor-libclp-dev: the camera path's linear programs;
# libtiff and libpng: the stack library's frame files; libfftw3-dev: the stacks' phase
# correlation. ffmpeg, parallel and python3: the video engine's end-to-end tests make their clips
# and check their results with them, and the demo its colour clip. pybind11, python3-dev and
# numpy: the Python module; pytest, tifffile and matplotlib: its tests and the example they run
# from docs/python.md; scikit-image: the images of the stack benchmarks.
packages=(cmake make g++ pkg-config libeigen3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev coinor-libclp-dev libtiff-dev
  libpng-dev libfftw3-dev ffmpeg parallel python3 pybind11-dev python3-dev python3-numpy
  python3-pytest python3-tifffile python3-matplotlib python3-skimage)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
