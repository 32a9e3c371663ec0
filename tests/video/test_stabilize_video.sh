#!/usr/bin/env bash
# End-to-end tests of tools/stabilize-video on a small clip made by make_sequence and ffmpeg,
# with chunks of 7 frames so that several chunks run.
#   test_stabilize_video.sh SOURCE_DIR BUILD_DIR CASE
set -euo pipefail

source_dir=$1 build_dir=$2 case=$3
tool=$source_dir/tools/stabilize-video
export STABILIZE_BUILD_DIR=$build_dir
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A 30-frame 160x120 shaky clip: grey (lossless FFV1, gray pixels) and colour (each channel a
# different function of the grey frame, lossless RGB H.264).
make_clips() {
  "$build_dir/tools/make_sequence" --out "$tmp/seq" --width 160 --height 120 --frames 30 >/dev/null
  ffmpeg -nostdin -v error -framerate 25 -i "$tmp/seq/img_pgm/image%04d.pgm" -c:v ffv1 \
    -pix_fmt gray "$tmp/grey.mkv"
  ffmpeg -nostdin -v error -i "$tmp/grey.mkv" -vf "format=rgb24,lutrgb=g=val*0.7:b=255-val" \
    -c:v libx264rgb -crf 0 "$tmp/colour.mkv"
}

# PSNR in dB of frame N of video A against frame 1 of video B, on the centre (no black rim).
psnr_to_first() {
  local a=$1 n=$2 b=$3
  ffmpeg -nostdin -v info -i "$a" -i "$b" -lavfi \
    "[0:v]select=eq(n\,$((n - 1))),crop=120:80,format=rgb24[x];[1:v]select=eq(n\,0),crop=120:80,format=rgb24[y];[x][y]psnr" \
    -frames:v 1 -f null - 2>&1 | sed -n 's/.* average:\([0-9.inf]*\).*/\1/p'
}

frame_count() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$1"
}

same_files() {  # same_files DIR_A DIR_B: every file byte-identical
  diff -r "$1" "$2" >/dev/null
}

case $case in
  grey_chunks_equal_one_run)
    # Cut in five chunks, the frames and the log are those of one stabilize run on all frames.
    make_clips
    "$tool" "$tmp/grey.mkv" "$tmp/out.mp4" --chunk-frames 7 --keep-work "$tmp/work" 2>"$tmp/err"
    [ ! -s "$tmp/err" ] || fail "standard error is not a terminal, yet it got: $(cat "$tmp/err")"
    [ "$(find "$tmp/work/chunks" -name log.csv | wc -l)" = 5 ] || fail "not 5 chunks"
    mkdir -p "$tmp/one/img_stab" "$tmp/one/outputs.dir"
    cp "$tmp/work/run-files/"* "$tmp/one/outputs.dir/"
    (cd "$tmp/one" && "$build_dir/stabilize" --seed 1 --log log.csv "$tmp/work/frames/" >/dev/null)
    cmp "$tmp/one/log.csv" "$tmp/out.log.csv" || fail "merged log differs from one run's"
    same_files "$tmp/one/img_stab" "$tmp/work/out" || fail "frames differ from one run's"
    [ "$(grep -c '^image' "$tmp/out.log.csv")" = 30 ] || fail "log has not 30 rows"
    [ "$(frame_count "$tmp/out.mp4")" = 30 ] || fail "video has not 30 frames"
    ffprobe -v error -show_entries stream=codec_name,r_frame_rate -of csv=p=0 "$tmp/out.mp4" |
      grep -qx 'h264,25/1' || fail "video is not H.264 at 25 frames/s"
    # Stabilized: frame 20 now matches the reference far better than the shaky input did.
    before=$(psnr_to_first "$tmp/grey.mkv" 20 "$tmp/grey.mkv")
    after=$(psnr_to_first "$tmp/out.mp4" 20 "$tmp/grey.mkv")
    awk -v b="$before" -v a="$after" 'BEGIN { exit !(a > b + 8 && a > 25) }' ||
      fail "frame 20 to reference: $before dB before, $after dB after"
    ;;
  colour_round_trip)
    make_clips
    "$tool" "$tmp/colour.mkv" "$tmp/out.mp4" --chunk-frames 7 --keep-work "$tmp/work"
    [ "$(frame_count "$tmp/out.mp4")" = 30 ] || fail "video has not 30 frames"
    ls "$tmp/work/out/"*_stab.ppm >/dev/null || fail "no colour frames were made"
    # In colour (compared in RGB with the colour reference) and aligned, allowing for H.264.
    before=$(psnr_to_first "$tmp/colour.mkv" 20 "$tmp/colour.mkv")
    after=$(psnr_to_first "$tmp/out.mp4" 20 "$tmp/colour.mkv")
    awk -v b="$before" -v a="$after" 'BEGIN { exit !(a > b + 8 && a > 25) }' ||
      fail "frame 20 to reference in colour: $before dB before, $after dB after"
    # The reference comes back as it went in, up to the codec.
    ref=$(psnr_to_first "$tmp/out.mp4" 1 "$tmp/colour.mkv")
    awk -v r="$ref" 'BEGIN { exit !(r > 28) }' || fail "reference frame: $ref dB"
    ;;
  jobs_two_same_bytes)
    make_clips
    "$tool" "$tmp/colour.mkv" "$tmp/one.mp4" --chunk-frames 7 --jobs 1 --keep-work "$tmp/w1"
    "$tool" "$tmp/colour.mkv" "$tmp/two.mp4" --chunk-frames 7 --jobs 2 --keep-work "$tmp/w2"
    cmp "$tmp/one.mp4" "$tmp/two.mp4" || fail "videos differ"
    cmp "$tmp/one.log.csv" "$tmp/two.log.csv" || fail "logs differ"
    same_files "$tmp/w1/out" "$tmp/w2/out" || fail "frames differ"
    # One chunk instead of five: the same frames and log. (The video is compared only between
    # runs whose work folders have paths of the same length: libx264's bytes were seen to change
    # with it, the decoded frames going in being identical.)
    "$tool" "$tmp/colour.mkv" "$tmp/big.mp4" --chunk-frames 998 --jobs 2 --keep-work "$tmp/w3"
    cmp "$tmp/one.log.csv" "$tmp/big.log.csv" || fail "one chunk and five give different logs"
    same_files "$tmp/w1/out" "$tmp/w3/out" || fail "one chunk and five give different frames"
    ;;
  failing_chunk)
    # Chunk 2 (frames 9 to 15) meets a frame cut short: the tool's own message comes back,
    # the command fails and leaves nothing at OUT or beside it.
    make_clips
    cat >"$tmp/stabilize" <<WRAPPER
#!/usr/bin/env bash
set -euo pipefail
if [[ " \$* " == *" --index-offset 7 "* ]]; then
  head -c 100 img_pgm/image0004.pgm >short.pgm
  rm img_pgm/image0004.pgm
  mv short.pgm img_pgm/image0004.pgm
fi
exec "$build_dir/stabilize" "\$@"
WRAPPER
    chmod +x "$tmp/stabilize"
    mkdir "$tmp/out"
    status=0
    STABILIZE_BIN=$tmp/stabilize "$tool" "$tmp/colour.mkv" "$tmp/out/video.mp4" \
      --chunk-frames 7 --jobs 2 2>"$tmp/err" || status=$?
    [ "$status" = 1 ] || fail "exit status $status"
    [ "$(wc -l <"$tmp/err")" = 1 ] || fail "not one line: $(cat "$tmp/err")"
    grep -q '^stabilize-video: chunk 2 (frames 9 to 15) failed: ERREUR FORMAT : .*image0004.pgm: the raster is shorter than the header declares' "$tmp/err" ||
      fail "message: $(cat "$tmp/err")"
    [ -z "$(ls -A "$tmp/out")" ] || fail "left in OUT's folder: $(ls -A "$tmp/out")"
    ;;
  slurm_script)
    # The Slurm script's stages, with a stand-in sbatch that runs each job at once, in order:
    # the same video and log as the one command gives.
    make_clips
    mkdir "$tmp/bin"
    cat >"$tmp/bin/sbatch" <<'SBATCH'
#!/usr/bin/env bash
set -euo pipefail
tasks=1 wrap=""
for argument in "$@"; do
  case $argument in
    --array=*) tasks=${argument#--array=1-} ;;
    --wrap=*) wrap=${argument#--wrap=} ;;
  esac
done
for ((task = 1; task <= tasks; task++)); do SLURM_ARRAY_TASK_ID=$task bash -c "$wrap"; done
echo $RANDOM
SBATCH
    chmod +x "$tmp/bin/sbatch"
    PATH=$tmp/bin:$PATH "$source_dir/tools/stabilize-video-slurm.sh" "$tmp/work" \
      "$tmp/colour.mkv" "$tmp/cluster.mp4" --chunk-frames 7 >/dev/null
    "$tool" "$tmp/colour.mkv" "$tmp/local.mp4" --chunk-frames 7 --keep-work "$tmp/wl"
    cmp "$tmp/cluster.log.csv" "$tmp/local.log.csv" || fail "logs differ"
    same_files "$tmp/work/out" "$tmp/wl/out" || fail "frames differ"
    [ "$(frame_count "$tmp/cluster.mp4")" = 30 ] || fail "video has not 30 frames"
    ;;
  bad_arguments)
    make_clips
    : >"$tmp/empty.mp4"
    ffmpeg -nostdin -v error -f lavfi -i anullsrc -t 0.2 "$tmp/sound.wav"
    mkdir "$tmp/dir.mp4" "$tmp/nonempty" && touch "$tmp/nonempty/x"
    # A PATH without ffmpeg: every other program of the system's bin folder.
    mkdir "$tmp/bin"
    ln -s /usr/bin/* "$tmp/bin/"
    rm -f "$tmp/bin/ffmpeg" "$tmp/bin/ffprobe"
    G=$tmp/grey.mkv O=$tmp/out/o.mp4
    mkdir "$tmp/out"
    # arguments | expected message (after "stabilize-video: ") | extra environment
    while IFS='|' read -r arguments expected environment; do
      read -r -a argv <<<"$arguments"
      status=0
      env ${environment:+"$environment"} "$tool" "${argv[@]}" >"$tmp/stdout" 2>"$tmp/err" ||
        status=$?
      [ "$status" = 1 ] || fail "[$arguments] exit status $status"
      [ "$(wc -l <"$tmp/err")" = 1 ] || fail "[$arguments] not one line: $(cat "$tmp/err")"
      [ "$(cat "$tmp/err")" = "stabilize-video: $expected" ] ||
        fail "[$arguments] said: $(cat "$tmp/err"), expected: $expected"
      [ -z "$(ls -A "$tmp/out")" ] || fail "[$arguments] left: $(ls -A "$tmp/out")"
    done <<TABLE
|expected IN and OUT, got 0 argument(s) (see --help)|
$G|expected IN and OUT, got 1 argument(s) (see --help)|
$tmp/missing.mp4 $O|$tmp/missing.mp4: no such file|
$tmp/dir.mp4 $O|$tmp/dir.mp4 is not a readable file|
$tmp/empty.mp4 $O|$tmp/empty.mp4: ffmpeg finds no video stream in it|
$tmp/sound.wav $O|$tmp/sound.wav: ffmpeg finds no video stream in it|
$G $O --band 3|--band takes 0, 1 or 2, not "3"|
$G $O --jobs 0|--jobs takes a whole number from 1, not "0"|
$G $O --jobs two|--jobs takes a whole number from 1, not "two"|
$G $O --chunk-frames 999|--chunk-frames takes a whole number from 1 to 998, not "999"|
$G $O --seed -5|--seed takes a whole number or 'random', not "-5"|
$G $O --codec nosuchcodec|ffmpeg has no video encoder "nosuchcodec" (ffmpeg -encoders lists them)|
$G $O --codec aac|ffmpeg has no video encoder "aac" (ffmpeg -encoders lists them)|
$G $O --mask $tmp/nomask.dat|mask file $tmp/nomask.dat is not a readable file|
$G $O --keep-work $tmp/nonempty|--keep-work $tmp/nonempty is not empty|
$G $O --frobnicate|unknown option --frobnicate (see --help)|
$G $O --jobs|--jobs needs a value (see --help)|
$G $tmp/dir.mp4|$tmp/dir.mp4 is a directory|
$G $tmp/nowhere/o.mp4|$tmp/nowhere is not a writable directory|
$G $tmp/out/video|$tmp/out/video needs an extension that names the container, e.g. .mp4|
$G $G|OUT is the same file as IN|
$G $O --split-only|--split-only needs --keep-work DIR|
$G $O|ffmpeg is not installed (Debian package ffmpeg)|PATH=$tmp/bin
$G $O|$tmp/nobuild/stabilize is missing: build the tool first (tools/build.sh)|STABILIZE_BUILD_DIR=$tmp/nobuild
TABLE
    ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

if ((failures)); then
  echo "$case: $failures check(s) failed" >&2
  exit 1
fi
echo "$case: passed"
