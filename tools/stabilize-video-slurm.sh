#!/usr/bin/env bash
# Stabilizes a video on a Slurm cluster: one array task per chunk, then one job that merges the
# logs and encodes OUT once every chunk has succeeded.
#   tools/stabilize-video-slurm.sh WORK_DIR IN OUT [stabilize-video options]
# WORK_DIR (new or empty) and the repository must be on a file system every node sees at the same
# path. sbatch options (partition, account, time) come from the SBATCH_* environment variables,
# e.g. SBATCH_PARTITION=short. Prints the id of the final job.
set -euo pipefail
(($# >= 3)) || {
  echo "usage: $0 WORK_DIR IN OUT [stabilize-video options]" >&2
  exit 1
}
tool=$(cd "$(dirname "$0")" && pwd)/stabilize-video
work=$1
shift
# Decoding and laying out the chunks runs here, on the submitting node.
chunks=$("$tool" --split-only --keep-work "$work" "$@")
work=$(cd "$work" && pwd)
array=$(sbatch --parsable --job-name=stabilize-chunks --array="1-$chunks" \
  --output="$work/slurm-%A_%a.out" \
  --wrap="'$tool' --run-chunk '$work' \"\$SLURM_ARRAY_TASK_ID\"")
sbatch --parsable --job-name=stabilize-finish --dependency="afterok:$array" \
  --output="$work/slurm-finish-%j.out" --wrap="'$tool' --finish '$work'"
