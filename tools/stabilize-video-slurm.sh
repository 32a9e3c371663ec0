#!/usr/bin/env bash
# Stabilizes a video on a Slurm cluster: one array task per range of frames, then one job that
# joins the parts into OUT once every range has succeeded.
#   tools/stabilize-video-slurm.sh WORK_DIR FRAMES_PER_TASK IN OUT [stabilize-video options]
# WORK_DIR, IN, OUT and the repository must be on a file system every node sees at the same
# path. sbatch options (partition, account, time) come from the SBATCH_* environment variables,
# e.g. SBATCH_PARTITION=short. Prints the id of the final job. Every argument reaches the engine
# as it was given: the batch scripts pass them on as "$@", never through a shell string.
set -euo pipefail
(($# >= 4)) || {
  echo "usage: $0 WORK_DIR FRAMES_PER_TASK IN OUT [stabilize-video options]" >&2
  exit 1
}
tool=$(cd "$(dirname "$0")" && pwd)/stabilize-video
work=$1 per_task=$2
shift 2
[[ $per_task =~ ^[1-9][0-9]*$ ]] || {
  echo "$0: FRAMES_PER_TASK must be a whole number above 0, not \"$per_task\"" >&2
  exit 1
}
mkdir -p -- "$work"
frames=$("$tool" --count -- "$1")
tasks=$(((frames + per_task - 1) / per_task))

array=$(sbatch --parsable --job-name=stabilize-ranges --array="1-$tasks" \
  --output="$work/slurm-%A_%a.out" /dev/stdin "$tool" "$work" "$per_task" "$@" <<'SCRIPT'
#!/usr/bin/env bash
tool=$1 work=$2 per_task=$3
shift 3
first=$(((SLURM_ARRAY_TASK_ID - 1) * per_task + 1))
exec "$tool" --frames "$first:$((first + per_task - 1))" --work "$work" "$@"
SCRIPT
)
sbatch --parsable --job-name=stabilize-finish --dependency="afterok:$array" \
  --output="$work/slurm-finish-%j.out" /dev/stdin "$tool" "$work" "$@" <<'SCRIPT'
#!/usr/bin/env bash
tool=$1 work=$2
shift 2
exec "$tool" --finish --work "$work" "$@"
SCRIPT
