#!/usr/bin/env bash
# Configures and builds the tool, its tests and helper programs in build/ (Release by default).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build "$@"
cmake --build build -j"$(nproc)"
