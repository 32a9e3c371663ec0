#!/usr/bin/env bash
# Stabilizes a video on a Slurm cluster: one array task per range of frames, then one job that
# joins the parts into OUT once every range has succeeded. The smooth mode (the default for
# videos) runs two arrays: the camera's motion on every range, then, after one job that plans the
# smooth path, the rendering of every range.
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
mode=smooth previous=""
for argument in "$@"; do
  [[ $previous == --mode ]] && mode=$argument
  [[ $argument == --mode=* ]] && mode=${argument#--mode=}
  previous=$argument
done
mkdir -p -- "$work"
frames=$("$tool" --count -- "$1")

# ranges STAGE_OPTION PER_TASK DEPENDENCY [stabilize-video arguments]: an array job running the
# stage on every range of PER_TASK frames; prints its id.
ranges() {
  local stage=$1 size=$2 dependency=$3
  shift 3
  sbatch --parsable --job-name="stabilize${stage#-}" --array="1-$(((frames + size - 1) / size))" \
    ${dependency:+--dependency="afterok:$dependency"} --output="$work/slurm-%A_%a.out" \
    /dev/stdin "$tool" "$work" "$size" "$stage" "$@" <<'SCRIPT'
#!/usr/bin/env bash
tool=$1 work=$2 size=$3 stage=$4
shift 4
first=$(((SLURM_ARRAY_TASK_ID - 1) * size + 1))
exec "$tool" "$stage" "$first:$((first + size - 1))" --work "$work" "$@"
SCRIPT
}

# once STAGE_OPTION DEPENDENCY [stabilize-video arguments]: one job running the stage; prints its
# id.
once() {
  local stage=$1 dependency=$2
  shift 2
  sbatch --parsable --job-name="stabilize${stage#-}" --dependency="afterok:$dependency" \
    --output="$work/slurm-%j.out" /dev/stdin "$tool" "$work" "$stage" "$@" <<'SCRIPT'
#!/usr/bin/env bash
tool=$1 work=$2 stage=$3
shift 3
exec "$tool" "$stage" --work "$work" "$@"
SCRIPT
}

ready=""
if [[ $mode != lock ]]; then
  # Motion is estimated in whole segments of 240 frames: ranges of whole segments share no work.
  motion=$(ranges --motion $(((per_task + 239) / 240 * 240)) "" "$@")
  ready=$(once --plan "$motion" "$@")
fi
rendered=$(ranges --frames "$per_task" "$ready" "$@")
once --finish "$rendered" "$@"
