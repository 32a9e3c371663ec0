#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark the tool (run as root).
set -euo pipefail
# ffmpeg and parallel: tools/stabilize-video and its end-to-end tests. coinor-libclp-dev (and
# pkg-config to find it): the linear programs of the camera path.
packages=(cmake make g++ pkg-config libeigen3-dev libgtest-dev libgmock-dev libbenchmark-dev
  coinor-libclp-dev ffmpeg parallel)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
