#!/usr/bin/env bash
# Shows that build/ writes the same bytes as COMMIT (default HEAD^, the commit before): builds
# COMMIT's sources in a temporary folder (only stabilize and stabilize-video, without the tests,
# with build/'s compiler and build type) and runs tools/compare_outputs.sh on the two builds.
# Exit status 0 when every output is identical, 1 when one differs, 2 when the comparison could
# not be made.
#   tools/compare_with_commit.sh [COMMIT]
# Environment: BUILD_DIR (default build), TMPDIR (where the temporary folder goes).
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:-HEAD^}
build=${BUILD_DIR:-build}
git rev-parse --verify -q "$commit^{commit}" >/dev/null || {
  echo "$0: $commit is not a commit of this repository" >&2
  exit 2
}
for program in stabilize stabilize-video tools/make_sequence tools/stack_convert; do
  [ -x "$build/$program" ] || {
    echo "$0: $build/$program is not built" >&2
    exit 2
  }
done
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
git archive "$commit" | tar -x -C "$work/source"
echo "building $(git rev-parse --short "$commit") in $work"
if ! {
  cmake -S "$work/source" -B "$work/build" -DSTABILIZE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" &&
    cmake --build "$work/build" -j"$(nproc)" --target stabilize stabilize-video
} >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  echo "$0: $commit cannot be built" >&2
  exit 2
fi
COMPARE_ROOT="$work/runs" bash tools/compare_outputs.sh "$work/build/stabilize" "$build/stabilize"
