#!/usr/bin/env bash
# End-to-end tests of stabilize-video on small clips made by make_sequence and ffmpeg.
#   test_stabilize_video.sh SOURCE_DIR BUILD_DIR CASE
# Exit status 77 marks a case this machine cannot run (ctest reports it as skipped).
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

# A 30-frame 160x120 shaky sequence and clips of it: grey (lossless FFV1, gray pixels), colour
# (each RGB channel a different function of the grey frame, nearly lossless H.264 4:2:0) with a
# sine tone, and the same with variable frame timing.
make_clips() {
  "$build_dir/tools/make_sequence" --out "$tmp/seq" --width 160 --height 120 --frames 30 >/dev/null
  ffmpeg -nostdin -v error -framerate 25 -i "$tmp/seq/img_pgm/image%04d.pgm" -c:v ffv1 \
    -pix_fmt gray "$tmp/grey.mkv"
  ffmpeg -nostdin -v error -i "$tmp/grey.mkv" -f lavfi -i sine=frequency=440:duration=1.2 \
    -vf "format=rgb24,lutrgb=g=val*0.7:b=255-val" -c:v libx264 -crf 1 -pix_fmt yuv420p \
    -c:a aac -shortest "$tmp/colour.mp4"
}

frame_count() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$1"
}

frame_times() {
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$1"
}

decoded_frames() {  # a checksum of every decoded frame
  ffmpeg -nostdin -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6
}

# PSNR in dB of frame N of video A against frame 1 of video B, on the centre (no black rim), in
# RGB: a chroma plane warped differently from the luma shows up here.
psnr_to_first() {
  local a=$1 n=$2 b=$3
  ffmpeg -nostdin -v info -i "$a" -i "$b" -lavfi \
    "[0:v]select=eq(n\,$((n - 1))),crop=120:80,format=rgb24[x];[1:v]select=eq(n\,0),crop=120:80,format=rgb24[y];[x][y]psnr" \
    -frames:v 1 -f null - 2>&1 | sed -n 's/.* average:\([0-9.inf]*\).*/\1/p'
}

files_in() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }

# Waits until the run with process id $1 has started writing into folder $2 (a temporary is
# there), so that a signal sent next finds it working however fast the machine; at most 20 s.
wait_for_writing() {
  local pid=$1 folder=$2 tries=0
  while [ -z "$(files_in "$folder")" ] && kill -0 "$pid" 2>/dev/null && ((tries < 400)); do
    sleep 0.05
    tries=$((tries + 1))
  done
}

# Runs the tool on the arguments after LOG, which write into the full file system at $tmp/small,
# with --log LOG: it must fail naming the reason and leave nothing on that file system or at LOG.
expect_full_disk_failure() {
  local log=$1
  shift
  if "$tool" "$@" --log "$log" 2>"$tmp/err"; then fail "exit status 0 on a full disk"; fi
  grep -q "No space left on device" "$tmp/err" || fail "no reason given: $(cat "$tmp/err")"
  [ -z "$(files_in "$tmp/small")" ] || fail "left on the full disk: $(files_in "$tmp/small")"
  [ ! -e "$log" ] || fail "a log was left for a failed run"
}

# Rows "ARGUMENTS|MESSAGE" on standard input: each run must exit non-zero with one line on
# standard error that contains MESSAGE. Its output goes to $tmp/said, which must exist.
expect_refusals() {
  local args message words
  while IFS='|' read -r args message; do
    eval "words=($args)"
    if "$tool" "${words[@]}" >"$tmp/said/out" 2>"$tmp/said/err"; then
      fail "$args: exit status 0"
      continue
    fi
    [ "$(wc -l <"$tmp/said/err")" = 1 ] || fail "$args: not one line: $(cat "$tmp/said/err")"
    grep -qF -- "$message" "$tmp/said/err" ||
      fail "$args: expected '$message', got: $(cat "$tmp/said/err")"
  done
}

case $case in
  log_equals_stabilize)
    # On the same grey frames, the engine's log and frames with --registration design are
    # stabilize's, byte for byte; the report, which does not change them, counts the log's frames.
    make_clips
    "$tool" "$tmp/grey.mkv" "$tmp/out.mkv" --mode lock --registration design --codec ffv1 \
      --seed 5 --report "$tmp/lock.json" 2>"$tmp/err"
    [ ! -s "$tmp/err" ] || fail "standard error is not a terminal, yet it got: $(cat "$tmp/err")"
    python3 - "$tmp/lock.json" "$tmp/out.log.csv" <<'PY' || fail "the lock mode's report"
import json, sys
report = json.load(open(sys.argv[1]))
rows = [l.split(',') for l in open(sys.argv[2]) if l[0].isdigit()]
count = lambda word: sum(r[1] == word for r in rows)
assert report['frames'] == len(rows) == 30, report
assert report['registered'] == count('registered') and report['refitted'] == count('refitted'), report
assert report['unchanged'] == sum(r[1].startswith('unchanged') for r in rows), report
assert report['refined'] == 0, report
assert 0.9 < report['correlation_lowest'] <= report['correlation_median'] <= 1, report
assert 2 <= report['correlation_lowest_frame'] <= 30, report
PY
    printf 'band\n1\ntransform\n1\n' >"$tmp/seq/outputs.dir/stab_param.dat"
    (cd "$tmp/seq" && "$build_dir/stabilize" --seed 5 --log ../stabilize.csv >/dev/null)
    # The engine names its frames by number and records their size; the rest is stabilize's.
    sed -e 's/^image0*\([1-9][0-9]*\)\.pgm,/\1,/' \
      -e 's/^# seed: /# frame size: 160 x 120\n# seed: /' "$tmp/stabilize.csv" >"$tmp/expected.csv"
    cmp "$tmp/expected.csv" "$tmp/out.log.csv" || fail "the log differs from stabilize's"
    mkdir "$tmp/decoded"
    ffmpeg -nostdin -v error -i "$tmp/out.mkv" -f image2 -pix_fmt gray \
      "$tmp/decoded/image%04d_stab.pgm"
    for f in "$tmp/seq/img_stab/"*.pgm; do
      python3 - "$f" "$tmp/decoded/$(basename "$f")" <<'PY' || fail "$(basename "$f") differs"
import sys
def pixels(path):
    data = open(path, 'rb').read()
    if data[:2] == b'P5':
        magic, w, h, maxval, raster = data.split(maxsplit=4)
        return list(raster[:int(w) * int(h)])
    return [int(t) for t in data.split()[4:]]
sys.exit(pixels(sys.argv[1]) != pixels(sys.argv[2]))
PY
    done
    ;;
  ranges_equal_whole)
    # Three ranges joined give the whole run's log, frames and timestamps; with audio, the
    # audio is joined in too.
    make_clips
    "$tool" --mode lock "$tmp/grey.mkv" "$tmp/whole.mkv" --codec ffv1
    mkdir "$tmp/work"
    for range in 1:9 10:21 22:; do
      "$tool" --mode lock "$tmp/grey.mkv" "$tmp/joined.mkv" --codec ffv1 --frames "$range" --work "$tmp/work"
    done
    "$tool" --mode lock "$tmp/grey.mkv" "$tmp/joined.mkv" --codec ffv1 --finish --work "$tmp/work"
    cmp "$tmp/whole.log.csv" "$tmp/joined.log.csv" || fail "joined log differs"
    [ "$(decoded_frames "$tmp/whole.mkv")" = "$(decoded_frames "$tmp/joined.mkv")" ] ||
      fail "joined frames differ"
    [ "$(frame_times "$tmp/whole.mkv")" = "$(frame_times "$tmp/joined.mkv")" ] ||
      fail "joined timestamps differ"
    mkdir "$tmp/work2"
    "$tool" --mode lock "$tmp/colour.mp4" "$tmp/c.mp4" --frames 1:14 --work "$tmp/work2"
    "$tool" --mode lock "$tmp/colour.mp4" "$tmp/c.mp4" --frames 15: --work "$tmp/work2"
    "$tool" --mode lock "$tmp/colour.mp4" "$tmp/c.mp4" --finish --work "$tmp/work2"
    [ "$(frame_count "$tmp/c.mp4")" = 30 ] || fail "joined colour video has not 30 frames"
    [ "$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 \
      "$tmp/c.mp4")" = aac ] || fail "joined video lost its audio"
    ;;
  log_targets)
    # In every mode a log goes straight through to standard output, a named pipe or a character
    # device, which stay what they are; through a symbolic link, the file it names is replaced
    # and the link stays.
    make_clips
    if ! { mknod "$tmp/null" c 1 3 && : >"$tmp/null"; } 2>/dev/null; then rm -f "$tmp/null"; fi
    for mode in lock smooth; do
      (cd "$tmp" && "$tool" --mode $mode grey.mkv "$mode-out.mkv" --codec ffv1 --log - \
        >"$mode.out" 2>/dev/null) || fail "$mode: --log - failed"
      [ "$(tail -1 "$tmp/$mode.out")" = "# complete" ] || fail "$mode: no log on standard output"
      [ ! -e "$tmp/-" ] || fail "$mode: a file named - was made"
      rm -f "$tmp/pipe"
      mkfifo "$tmp/pipe"
      cat "$tmp/pipe" >"$tmp/$mode.piped" &
      reader=$!
      "$tool" --mode $mode "$tmp/grey.mkv" "$tmp/$mode-piped.mkv" --codec ffv1 \
        --log "$tmp/pipe" 2>/dev/null || fail "$mode: --log onto a named pipe failed"
      wait "$reader"
      [ -p "$tmp/pipe" ] || fail "$mode: the named pipe was replaced"
      cmp "$tmp/$mode.out" "$tmp/$mode.piped" || fail "$mode: the pipe's reader got another log"
      if [ -e "$tmp/null" ]; then
        "$tool" --mode $mode "$tmp/grey.mkv" "$tmp/$mode-null.mkv" --codec ffv1 \
          --log "$tmp/null" 2>/dev/null || fail "$mode: --log onto a device failed"
        [ -c "$tmp/null" ] || fail "$mode: the device node was replaced"
      fi
      echo old >"$tmp/$mode-real.csv"
      ln -s "$mode-real.csv" "$tmp/$mode-link.csv"
      "$tool" --mode $mode "$tmp/grey.mkv" "$tmp/$mode-linked.mkv" --codec ffv1 --overwrite \
        --log "$tmp/$mode-link.csv" 2>/dev/null || fail "$mode: --log through a link failed"
      [ -L "$tmp/$mode-link.csv" ] || fail "$mode: the symbolic link was replaced"
      cmp "$tmp/$mode.out" "$tmp/$mode-real.csv" || fail "$mode: the link's file is not the log"
    done
    head -1 "$tmp/smooth.out" | grep -q "camera log" || fail "the smooth mode's log is not its own"
    left=$(find "$tmp" -maxdepth 1 -name '.*.tmp-*')
    [ -z "$left" ] || fail "temporaries left: $left"
    ;;
  finish_checks)
    # --finish joins only parts that hold exactly their frames, and demuxes only parts whose bytes
    # are those their range's run wrote: a damaged part or one without its digest, a part cut
    # short or holding another range (their digests made anew, as a run that wrote them would)
    # are refused naming it, and neither OUT nor its log is written, not even on standard output.
    make_clips
    mkdir "$tmp/said"
    for work in cut swapped damaged undigested; do
      mkdir "$tmp/$work"
      for range in 1:15 16:; do
        "$tool" --mode lock "$tmp/grey.mkv" "$tmp/o.mkv" --codec ffv1 --frames "$range" \
          --work "$tmp/$work"
      done
    done
    first=part-0000000001-0000000015 second=part-0000000016-0000000030
    redigest() { sha256sum "$1" | cut -d' ' -f1 >"$1.sha256"; }
    cp "$tmp/cut/$first.nut" "$tmp/whole.nut"
    head -c $(($(stat -c %s "$tmp/whole.nut") / 2)) "$tmp/whole.nut" >"$tmp/cut/$first.nut"
    redigest "$tmp/cut/$first.nut"
    for suffix in .nut .nut.sha256; do
      mv "$tmp/swapped/$first$suffix" "$tmp/swapped/x$suffix"
      mv "$tmp/swapped/$second$suffix" "$tmp/swapped/$first$suffix"
      mv "$tmp/swapped/x$suffix" "$tmp/swapped/$second$suffix"
    done
    printf 'X' | dd of="$tmp/damaged/$second.nut" bs=1 seek=100 conv=notrunc 2>/dev/null
    rm "$tmp/undigested/$first.nut.sha256"
    expect_refusals <<ROWS
--mode lock "$tmp/grey.mkv" "$tmp/o.mkv" --finish --work "$tmp/cut"|$tmp/cut/$first.nut holds
--mode lock "$tmp/grey.mkv" "$tmp/o.mkv" --finish --work "$tmp/swapped" --log -|$tmp/swapped/$first.nut: its frame 1 is shown at 0.6 s, but frame 1 of $tmp/grey.mkv at 0 s
--mode lock "$tmp/grey.mkv" "$tmp/o.mkv" --finish --work "$tmp/damaged"|$tmp/damaged/$second.nut: its bytes are not those its range's run wrote ($tmp/damaged/$second.nut.sha256): run the range again
--mode lock "$tmp/grey.mkv" "$tmp/o.mkv" --finish --work "$tmp/undigested"|$tmp/undigested/$first.nut: no digest beside it
ROWS
    if [ -e "$tmp/o.mkv" ] || [ -e "$tmp/o.log.csv" ]; then fail "OUT or its log was written"; fi
    [ ! -s "$tmp/said/out" ] || fail "a refused join wrote its log: $(head -3 "$tmp/said/out")"
    ;;
  threads_same_bytes)
    make_clips
    "$tool" "$tmp/colour.mp4" "$tmp/one.mp4" --threads 1
    "$tool" "$tmp/colour.mp4" "$tmp/two.mp4" --threads 2
    cmp "$tmp/one.mp4" "$tmp/two.mp4" || fail "video bytes depend on --threads"
    cmp "$tmp/one.log.csv" "$tmp/two.log.csv" || fail "log depends on --threads"
    ;;
  heap_same_bytes)
    # libx264 reads memory it never wrote at this size: what the heap held before (glibc's
    # MALLOC_PERTURB_ fills it with one byte or another) must not reach the output.
    ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 \
      -c:v libx264 -crf 1 -pix_fmt yuv420p "$tmp/pattern.mp4"
    for fill in 42 165; do
      MALLOC_PERTURB_=$fill "$tool" "$tmp/pattern.mp4" "$tmp/heap$fill.mp4" --seed 1 --threads 1 \
        2>/dev/null
    done
    cmp "$tmp/heap42.mp4" "$tmp/heap165.mp4" || fail "video bytes depend on the heap's old contents"
    ;;
  colour_and_timing)
    # Every plane is warped like the luma: each registered frame's centre matches frame 1's in
    # RGB. Audio is copied, or left out with --no-audio. The crop window leaves room for the
    # clip's shake, so that the smooth path is the lock.
    make_clips
    "$tool" "$tmp/colour.mp4" "$tmp/out.mp4" --zoom 1.6
    for n in 10 20 30; do
      p=$(psnr_to_first "$tmp/out.mp4" "$n" "$tmp/out.mp4")
      python3 -c "import sys; sys.exit(not (float('$p') > 27))" ||
        fail "frame $n centre PSNR $p dB against frame 1"
      q=$(psnr_to_first "$tmp/colour.mp4" "$n" "$tmp/colour.mp4")
      python3 -c "import sys; sys.exit(not (float('$q') < float('$p') - 5))" ||
        fail "input frame $n already matched frame 1 ($q dB), the test shows nothing"
    done
    [ "$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 \
      "$tmp/out.mp4")" = aac ] || fail "audio not copied"
    "$tool" "$tmp/colour.mp4" "$tmp/silent.mp4" --no-audio
    [ -z "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 \
      "$tmp/silent.mp4")" ] || fail "--no-audio kept the audio"
    # Variable frame timing, a rotation, MPEG-TS input.
    ffmpeg -nostdin -v error -i "$tmp/colour.mp4" -vf "setpts='N*N*2+N*512'" -c:v libx264 \
      -crf 1 -c:a copy "$tmp/vfr.mp4"
    ffmpeg -nostdin -v error -i "$tmp/vfr.mp4" -c copy -metadata:s:v:0 rotate=90 "$tmp/rot.mp4"
    "$tool" "$tmp/rot.mp4" "$tmp/vfr_out.mp4"
    [ "$(frame_times "$tmp/vfr.mp4")" = "$(frame_times "$tmp/vfr_out.mp4")" ] ||
      fail "variable frame times not kept"
    [ "$(ffprobe -v error -show_entries stream_side_data=rotation -of csv=p=0 \
      "$tmp/vfr_out.mp4" | tr -d ',\n')" = 90 ] || fail "rotation not kept"
    ffmpeg -nostdin -v error -i "$tmp/colour.mp4" -c copy "$tmp/in.ts"
    "$tool" "$tmp/in.ts" "$tmp/ts.mkv" || fail "MPEG-TS input refused"
    [ "$(frame_count "$tmp/ts.mkv")" = 30 ] || fail "MPEG-TS: not 30 frames"
    ;;
  bad_arguments)
    # Each row: the arguments and a part of the one-line message; exit status 1, nothing at OUT,
    # the input unchanged, no file left beside them.
    make_clips
    cp "$tmp/colour.mp4" "$tmp/exists.mp4"
    printf '1 1\n' >"$tmp/mask.txt"
    mkdir "$tmp/folder.mp4" "$tmp/said"
    before=$(md5sum "$tmp/colour.mp4" "$tmp/exists.mp4" "$tmp/mask.txt")
    listing=$(files_in "$tmp")
    expect_refusals <<ROWS
|needs IN and OUT
"$tmp/colour.mp4"|needs IN and OUT
"$tmp/colour.mp4" "$tmp/o.mp4" extra|too many file names
"$tmp/missing.mp4" "$tmp/o.mp4"|no such video file
"$tmp/mask.txt" "$tmp/o.mp4"|cannot open the video
"$tmp/colour.mp4" "$tmp/exists.mp4"|exists (--overwrite replaces it)
"$tmp/colour.mp4" "$tmp/colour.mp4" --overwrite|is the input video
"$tmp/colour.mp4" "$tmp/o.mp4" --log "$tmp/colour.mp4"|is the input video
"$tmp/colour.mp4" "$tmp/o.mp4" --mask "$tmp/mask.txt" --log "$tmp/mask.txt"|is the mask file
"$tmp/colour.mp4" "$tmp/o.mp4" --log "$tmp/o.mp4"|is both the video and the log
"$tmp/colour.mp4" "$tmp/./colour.mp4" --overwrite|is the input video
"$tmp/colour.mp4" "$tmp/o.mp4" --report "$tmp/colour.mp4"|is the input video
"$tmp/colour.mp4" "$tmp/o.mp4" --finish --work "$tmp" --report "$tmp/colour.mp4"|is the input video
"$tmp/colour.mp4" "$tmp/o.mp4" --mask "$tmp/mask.txt" --report "$tmp/mask.txt"|is the mask file
"$tmp/colour.mp4" "$tmp/o.mp4" --report "$tmp//o.mp4"|is both the video and the report
"$tmp/colour.mp4" "$tmp/o.mp4" --log "$tmp/exists.mp4"|exists (--overwrite replaces it)
"$tmp/colour.mp4" "$tmp/o.mp4" --report "$tmp/nowhere/r.json"|cannot be written: no folder
"$tmp/colour.mp4" "$tmp/folder.mp4"|is a folder
"$tmp/colour.mp4" "$tmp/o.png"|is not a video container
"$tmp/colour.mp4" "$tmp/o.unknown"|names no video container
"$tmp/colour.mp4" "$tmp/o.mp4" --codec nosuchcodec|no video encoder nosuchcodec
"$tmp/colour.mp4" "$tmp/o.mkv" --codec h263|the encoder h263 cannot take 160 x 120 frames
"$tmp/colour.mp4" "$tmp/o.mp4" --encoder-option nosuch=1|the encoder libx264 has no option nosuch
"$tmp/colour.mp4" "$tmp/o.mp4" --threads 0|--threads takes a whole number from 1 to 256
"$tmp/colour.mp4" "$tmp/o.mp4" --jobs 3000|--jobs takes a whole number from 1 to 256
"$tmp/colour.mp4" "$tmp/o.mp4" --band 3|--band takes a whole number from 0 to 2
"$tmp/colour.mp4" "$tmp/o.mp4" --seed -1|--seed takes a whole number
"$tmp/colour.mp4" "$tmp/o.mp4" --frames 5|--frames takes A:B
"$tmp/colour.mp4" "$tmp/o.mp4" --frames 9:2 --work "$tmp"|empty range
"$tmp/colour.mp4" "$tmp/o.mp4" --mode lock --frames 40:50 --work "$tmp"|has 30 frames, fewer than 40
"$tmp/colour.mp4" "$tmp/o.mp4" --frames 1:9 --work "$tmp"|holds no plan (camera.log.csv): run --motion on every range, then --plan
"$tmp/colour.mp4" "$tmp/o.mp4" --plan --work "$tmp"|holds no motion-A-B.csv file
"$tmp/colour.mp4" "$tmp/o.mp4" --motion 40:50 --work "$tmp"|has 30 frames, fewer than 40
"$tmp/colour.mp4" "$tmp/o.mp4" --mode shaky|--mode takes lock or smooth
"$tmp/colour.mp4" "$tmp/o.mp4" --zoom 0.5|--zoom takes a number from 1 to 4
"$tmp/colour.mp4" "$tmp/o.mp4" --smoothness x|--smoothness takes a number from 0.01 to 100
"$tmp/colour.mp4" "$tmp/o.mp4" --frames 1:5|--frames needs --work DIR
"$tmp/colour.mp4" "$tmp/o.mp4" --mode lock --finish --work "$tmp/nowhere"|no such folder
"$tmp/colour.mp4" "$tmp/o.mp4" --work "$tmp"|--work goes with --frames, --motion, --plan or --finish
"$tmp/colour.mp4" "$tmp/o.mp4" --mask "$tmp/missing"|no such mask file
"$tmp/colour.mp4" "$tmp/o.mp4" --log ""|--log needs a file name
"$tmp/colour.mp4" -o.mp4|unknown option -o.mp4
"$tmp/colour.mp4" "$tmp/o.mp4" --log "$tmp/nowhere/o.csv"|cannot be written
ROWS
    [ "$(md5sum "$tmp/colour.mp4" "$tmp/exists.mp4" "$tmp/mask.txt")" = "$before" ] ||
      fail "an input changed"
    [ "$(files_in "$tmp")" = "$listing" ] || fail "files were left: $(files_in "$tmp" | tr '\n' ' ')"
    ;;
  hostile_paths)
    # Names with spaces, quotes, ;, $, %, a leading - and a protocol-like prefix are only names.
    make_clips
    # shellcheck disable=SC2016 # the names hold what a shell would expand, and must stay names
    for name in 'a b' "it's" 'd;touch PWNED;x' '$(touch PWNED)' 'frame%04d' '-lead' 'file:x' \
      'concat:y'; do
      dir="$tmp/$name"
      mkdir -p -- "$dir"
      cp "$tmp/grey.mkv" "$dir/$name.mkv"
      (cd "$dir" && "$tool" --codec ffv1 -- "$name.mkv" "$name out.mkv") ||
        fail "$name: the run failed"
      [ "$(frame_count "$dir/$name out.mkv")" = 30 ] || fail "$name: not 30 frames out"
      [ -f "$dir/$name out.log.csv" ] || fail "$name: no log"
    done
    [ -z "$(find "$tmp" -name PWNED)" ] || fail "a name ran a command"
    ;;
  full_disk)
    # A full disk while writing leaves nothing at OUT, no temporary, and exit status 1.
    make_clips
    mkdir "$tmp/small"
    mount -t tmpfs -o size=4k tmpfs "$tmp/small" 2>/dev/null || {
      echo "cannot mount a tmpfs here"
      exit 77
    }
    trap 'umount "$tmp/small"; rm -rf "$tmp"' EXIT
    expect_full_disk_failure "$tmp/out.log.csv" "$tmp/colour.mp4" "$tmp/small/out.mp4"
    # The camera log on the full disk: its reason is given, and OUT is not put in place.
    expect_full_disk_failure "$tmp/small/out.log.csv" "$tmp/colour.mp4" "$tmp/out.mp4"
    [ ! -e "$tmp/out.mp4" ] || fail "OUT was put in place without its log"
    ;;
  stop_signals)
    # SIGTERM and SIGINT stop the run: exit 143 or 130, a message, nothing left behind.
    "$build_dir/tools/make_sequence" --out "$tmp/seq" --width 640 --height 480 --frames 120 \
      >/dev/null
    ffmpeg -nostdin -v error -framerate 25 -i "$tmp/seq/img_pgm/image%04d.pgm" -c:v libx264 \
      -pix_fmt yuv420p "$tmp/long.mp4"
    mkdir "$tmp/out"
    for signal in TERM INT HUP; do
      "$tool" "$tmp/long.mp4" "$tmp/out/o.mp4" --threads 1 2>"$tmp/err" &
      pid=$!
      wait_for_writing "$pid" "$tmp/out"
      kill -s "$signal" "$pid"
      status=0
      wait "$pid" || status=$?
      expected=$(case $signal in TERM) echo 143 ;; INT) echo 130 ;; HUP) echo 129 ;; esac)
      [ "$status" = "$expected" ] || fail "SIG$signal: exit status $status, not $expected"
      grep -q "stopped by signal" "$tmp/err" || fail "SIG$signal: no message: $(cat "$tmp/err")"
      [ -z "$(files_in "$tmp/out")" ] || fail "SIG$signal: left $(files_in "$tmp/out")"
    done
    # A run started with SIGHUP ignored (nohup) outlives its terminal.
    (trap '' HUP && exec "$tool" --mode lock "$tmp/long.mp4" "$tmp/out/o.mp4" --threads 2) &
    pid=$!
    wait_for_writing "$pid" "$tmp/out"
    kill -s HUP "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "SIGHUP ignored: exit status $status, not 0"
    [ "$(frame_count "$tmp/out/o.mp4")" = 120 ] || fail "SIGHUP ignored: not 120 frames"
    rm "$tmp/out/o.mp4" "$tmp/out/o.log.csv"
    # Past the file size limit the write fails with a message naming the file, not a signal.
    ffmpeg -nostdin -v error -i "$tmp/long.mp4" -frames:v 3 "$tmp/short.mp4"
    status=0
    (ulimit -f 4 && "$tool" --mode lock "$tmp/short.mp4" "$tmp/out/o.mp4" 2>"$tmp/err") ||
      status=$?
    [ "$status" = 1 ] || fail "ulimit -f: exit status $status, not 1"
    grep -q "out/o.* (File too large)" "$tmp/err" || fail "ulimit -f: said $(cat "$tmp/err")"
    [ -z "$(files_in "$tmp/out")" ] || fail "ulimit -f: left $(files_in "$tmp/out")"
    # A run killed outright leaves its temporaries, which the next run writing into that folder
    # removes, whatever it writes there.
    "$tool" "$tmp/long.mp4" "$tmp/out/o.mp4" --threads 1 &
    pid=$!
    wait_for_writing "$pid" "$tmp/out"
    kill -s KILL "$pid"
    wait "$pid" || true
    [ -n "$(files_in "$tmp/out")" ] || fail "a killed run left no temporary (the test shows nothing)"
    "$tool" --mode lock "$tmp/short.mp4" "$tmp/out/other.mp4" || fail "the next run failed"
    [ "$(files_in "$tmp/out" | tr '\n' ' ')" = "other.log.csv other.mp4 " ] ||
      fail "the killed run's temporaries are still there: $(files_in "$tmp/out" | tr '\n' ' ')"
    ;;
  out_of_memory)
    # Under tightening address-space limits every run either succeeds or says it ran out of
    # memory, whichever library ran out, and leaves nothing behind.
    if grep -q '^STABILIZE_SANITIZE:[A-Z]*=.' "$build_dir/CMakeCache.txt"; then
      echo "sanitizers reserve more address space than any limit leaves"
      exit 77
    fi
    make_clips
    mkdir "$tmp/out"
    said_memory=0
    for limit in $(seq 150000 30000 600000); do
      for mode in lock smooth; do
        status=0
        (ulimit -v "$limit" && "$tool" --mode $mode "$tmp/colour.mp4" "$tmp/out/o.mp4" \
          2>"$tmp/err") || status=$?
        rm -f "$tmp/out/o.mp4" "$tmp/out/o.log.csv"
        [ -z "$(files_in "$tmp/out")" ] || fail "$limit KiB ($mode): left $(files_in "$tmp/out")"
        # Below some limit the program cannot even be loaded: nothing of ours ran.
        grep -q "error while loading shared libraries" "$tmp/err" && continue
        if [ "$status" != 0 ]; then
          if grep -q "^ERROR : out of memory" "$tmp/err"; then
            said_memory=$((said_memory + 1))
          else
            fail "$limit KiB ($mode): exit status $status, said $(cat "$tmp/err")"
          fi
        fi
      done
    done
    [ "$said_memory" -gt 0 ] || fail "no limit made memory run out: the test shows nothing"
    ;;
  hostile_inputs)
    # A playlist, cover art, interlacing, a damaged stretch and frames too small: each is said,
    # and nothing but the file itself is read.
    make_clips
    mkdir "$tmp/said"
    ffmpeg -nostdin -v error -i "$tmp/colour.mp4" -c copy -f hls -hls_time 0.4 -hls_list_size 0 \
      "$tmp/list.m3u8"
    mv "$tmp/list.m3u8" "$tmp/list.mp4"
    ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -i "$tmp/colour.mp4" -map 0:a -map 1:v \
      -frames:v 1 -c:a libmp3lame -c:v mjpeg -disposition:v attached_pic "$tmp/cover.mp3"
    ffmpeg -nostdin -v error -i "$tmp/grey.mkv" -vf scale=3:3 -c:v ffv1 "$tmp/tiny.mkv"
    expect_refusals <<ROWS
"$tmp/list.mp4" "$tmp/o.mp4"|list.mp4: it refers to another file ($tmp/list0.ts), which is not read
"$tmp/cover.mp3" "$tmp/o.mp4"|cover.mp3: no video stream (only an attached picture, such as cover art)
"$tmp/colour.mp4" "$tmp/o.mp4" --codec ffv1|o.mp4: its container (mp4) cannot hold ffv1 video
"$tmp/tiny.mkv" "$tmp/o.mkv"|tiny.mkv: its frames are 3 x 3 pixels, too small for the smooth mode, which needs at least 4 x 4
ROWS
    if [ -e "$tmp/o.mp4" ] || [ -e "$tmp/o.mkv" ]; then fail "a refused run wrote OUT"; fi
    "$tool" --mode lock "$tmp/tiny.mkv" "$tmp/tiny_out.mkv" 2>/dev/null || fail "lock mode refused 3 x 3"
    # Interlaced input is named in a notice, and run.
    ffmpeg -nostdin -v error -i "$tmp/colour.mp4" -c:v libx264 -flags +ildct+ilme \
      -x264-params tff=1 -an "$tmp/interlaced.mp4"
    "$tool" "$tmp/interlaced.mp4" "$tmp/i.mp4" 2>"$tmp/err" || fail "interlaced: $(cat "$tmp/err")"
    grep -q "^NOTICE : .*interlaced.mp4: the video is interlaced (field order tt" "$tmp/err" ||
      fail "interlaced: no notice: $(cat "$tmp/err")"
    # 4000 random bytes in the middle of the H.264 stream: the message says where.
    python3 - "$tmp/colour.mp4" "$tmp/damaged.mp4" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
random.seed(1)
middle = len(data) // 2
data[middle:middle + 4000] = bytes(random.getrandbits(8) for _ in range(4000))
open(sys.argv[2], 'wb').write(data)
PY
    for mode in lock smooth; do
      if "$tool" --mode $mode "$tmp/damaged.mp4" "$tmp/d.mp4" 2>"$tmp/err"; then
        fail "damaged ($mode): exit status 0"
      fi
      tail -1 "$tmp/err" | grep -q "damaged.mp4: cannot decode the video at [0-9.]* s, after frame [0-9]* (" ||
        fail "damaged ($mode): said $(tail -1 "$tmp/err")"
    done
    ;;
  cluster_recipes)
    # GNU parallel runs the ranges with every argument quoted; a failing range stops the run
    # and --finish refuses parts that do not cover the video. The Slurm script, with a stand-in
    # sbatch that runs each job at once, gives the same as one run.
    make_clips
    # shellcheck disable=SC2016 # a name a shell would expand, and must not
    name='we;ird $name'
    cp "$tmp/grey.mkv" "$tmp/$name.mkv"
    "$tool" --mode lock "$tmp/$name.mkv" "$tmp/whole.mkv" --codec ffv1
    mkdir "$tmp/w"
    parallel --quote --halt now,fail=1 "$tool" --mode lock "$tmp/$name.mkv" "$tmp/$name.mkv.out.mkv" \
      --codec ffv1 --frames {} --work "$tmp/w" ::: 1:10 11:20 21:
    "$tool" --mode lock "$tmp/$name.mkv" "$tmp/$name.mkv.out.mkv" --codec ffv1 --finish --work "$tmp/w"
    cmp "$tmp/whole.log.csv" "$tmp/$name.mkv.out.log.csv" || fail "parallel: log differs"
    rm "$tmp/w/part-0000000011-0000000020.nut"
    if "$tool" --mode lock "$tmp/$name.mkv" "$tmp/gap.mkv" --finish --work "$tmp/w" 2>"$tmp/err"; then
      fail "--finish joined parts with a gap"
    fi
    grep -q "no part holds frames 11 to 20" "$tmp/err" || fail "gap: $(cat "$tmp/err")"
    if [ -e "$tmp/gap.mkv" ] || [ -e "$tmp/gap.log.csv" ]; then fail "gap: output left"; fi
    if parallel --quote --halt now,fail=1 "$tool" --mode lock "$tmp/$name.mkv" "$tmp/x.mkv" \
      --frames {} --work "$tmp/w" ::: 1:10 40:50 2>/dev/null; then
      fail "parallel: a failing range did not fail the run"
    fi
    mkdir "$tmp/bin" "$tmp/s w"
    cat >"$tmp/bin/sbatch" <<'SBATCH'
#!/usr/bin/env bash
# Stand-in: runs the batch script at once, every array task in turn, and prints a job id.
array=""
while [[ $1 == --* ]]; do
  case $1 in --array=*) array=${1#--array=} ;; esac
  shift
done
script=$(mktemp)
cat "$1" >"$script"
shift
if [ -n "$array" ]; then
  for ((task = ${array%-*}; task <= ${array#*-}; task++)); do
    SLURM_ARRAY_TASK_ID=$task bash "$script" "$@" >/dev/null || exit 1
  done
else
  bash "$script" "$@" >/dev/null || exit 1
fi
echo 42
SBATCH
    chmod +x "$tmp/bin/sbatch"
    PATH="$tmp/bin:$PATH" bash "$source_dir/tools/stabilize-video-slurm.sh" "$tmp/s w" 12 \
      "$tmp/$name.mkv" "$tmp/slurm.mkv" --codec ffv1 --mode lock >/dev/null ||
      fail "slurm script failed"
    cmp "$tmp/whole.log.csv" "$tmp/slurm.log.csv" || fail "slurm: log differs"
    [ "$(decoded_frames "$tmp/whole.mkv")" = "$(decoded_frames "$tmp/slurm.mkv")" ] ||
      fail "slurm: frames differ"
    # The smooth mode's four stages.
    "$tool" "$tmp/$name.mkv" "$tmp/smooth.mkv" --codec ffv1 2>/dev/null
    PATH="$tmp/bin:$PATH" bash "$source_dir/tools/stabilize-video-slurm.sh" "$tmp/s w2" 12 \
      "$tmp/$name.mkv" "$tmp/slurm-smooth.mkv" --codec ffv1 >/dev/null 2>&1 ||
      fail "slurm script failed in the smooth mode"
    cmp "$tmp/smooth.log.csv" "$tmp/slurm-smooth.log.csv" || fail "slurm, smooth: log differs"
    [ "$(decoded_frames "$tmp/smooth.mkv")" = "$(decoded_frames "$tmp/slurm-smooth.mkv")" ] ||
      fail "slurm, smooth: frames differ"
    ;;
  smooth_stages)
    # The smooth mode in stages: motion ranges (one across a segment of the motion), one plan,
    # render ranges and the join give the whole run's camera log, report and frames.
    "$build_dir/tools/make_sequence" --out "$tmp/pan" --width 160 --height 120 --frames 250 \
      --pan 0.4 --shift 3 >/dev/null
    ffmpeg -nostdin -v error -framerate 25 -i "$tmp/pan/img_pgm/image%04d.pgm" -c:v ffv1 \
      -pix_fmt gray "$tmp/pan.mkv"
    "$tool" "$tmp/pan.mkv" "$tmp/whole.mkv" --codec ffv1 --report "$tmp/whole.json" 2>/dev/null
    mkdir "$tmp/w"
    for range in 1:100 101:245 246:; do
      "$tool" "$tmp/pan.mkv" "$tmp/staged.mkv" --motion "$range" --work "$tmp/w"
    done
    "$tool" "$tmp/pan.mkv" "$tmp/staged.mkv" --plan --work "$tmp/w" 2>/dev/null
    for range in 1:120 121:; do
      "$tool" "$tmp/pan.mkv" "$tmp/staged.mkv" --codec ffv1 --frames "$range" --work "$tmp/w"
    done
    "$tool" "$tmp/pan.mkv" "$tmp/staged.mkv" --finish --work "$tmp/w" --report "$tmp/staged.json"
    cmp "$tmp/whole.log.csv" "$tmp/staged.log.csv" || fail "staged camera log differs"
    cmp "$tmp/whole.json" "$tmp/staged.json" || fail "staged report differs"
    [ "$(decoded_frames "$tmp/whole.mkv")" = "$(decoded_frames "$tmp/staged.mkv")" ] ||
      fail "staged frames differ"
    grep -q '^242,[a-z]*,241,' "$tmp/whole.log.csv" ||
      fail "frame 242 was not registered against the segment's anchor, frame 241"
    # Parts made with other options are refused.
    "$tool" "$tmp/pan.mkv" "$tmp/staged.mkv" --motion 1:100 --work "$tmp/w" --seed 2
    if "$tool" "$tmp/pan.mkv" "$tmp/staged.mkv" --plan --work "$tmp/w" 2>"$tmp/err"; then
      fail "--plan merged parts of another seed"
    fi
    grep -q "motion-0000000001-0000000100.csv: made with other options (seed 2" "$tmp/err" ||
      fail "other seed: $(cat "$tmp/err")"
    # A plan for frames of another size is refused before a frame is rendered.
    sed -i 's/^# frame size: 160 x 120$/# frame size: 320 x 240/' "$tmp/w/camera.log.csv"
    if "$tool" "$tmp/pan.mkv" "$tmp/staged.mkv" --frames 1:9 --work "$tmp/w" 2>"$tmp/err"; then
      fail "a plan for other frames was rendered"
    fi
    grep -qF "camera.log.csv is about frames of 320 x 240, not the 160 x 120 frames of" \
      "$tmp/err" || fail "other frame size: $(cat "$tmp/err")"
    ;;
  stacks)
    # Measurement stacks: 16-bit frames stay 16-bit, every frame is written, the report says the
    # mean image got sharper, --apply of the log gives the run's own bytes, a video OUT warns
    # that depth is reduced, and a video IN gives a stack of its luma.
    make_clips
    convert=$build_dir/tools/stack_convert
    "$convert" "$tmp/seq/img_pgm/image%04d.pgm" "$tmp/s16.tif" --type 16 --scale 257
    "$tool" "$tmp/s16.tif" "$tmp/out.tif" --reference mean:5 --border crop --report "$tmp/r.json" \
      2>"$tmp/err" || fail "16-bit stack: $(cat "$tmp/err")"
    [ ! -s "$tmp/err" ] || fail "16-bit stack: unexpected messages: $(cat "$tmp/err")"
    head -1 "$tmp/out.log.csv" | grep -q "format 2" || fail "the log is not format 2"
    [ "$(grep -c '^[0-9]' "$tmp/out.log.csv")" = 30 ] || fail "the log has not 30 rows"
    mkdir "$tmp/frames"
    "$convert" "$tmp/out.tif" "$tmp/frames/f%02d.pgm"
    [ "$(files_in "$tmp/frames" | wc -l)" = 30 ] || fail "OUT has not 30 frames"
    [ "$(head -c 20 "$tmp/frames/f01.pgm" | sed -n 3p)" = 65535 ] || fail "OUT is not 16-bit"
    python3 - "$tmp/r.json" <<'PY' || fail "the mean image is not sharper: $(cat "$tmp/r.json")"
import json, sys
r = json.load(open(sys.argv[1]))
sys.exit(not (r["frames"] == 30 and r["crispness_after"] > 1.5 * r["crispness_before"]
              and r["correlation_lowest"] > 0.9))
PY
    "$tool" --apply "$tmp/out.log.csv" "$tmp/s16.tif" "$tmp/again.tif" --border crop ||
      fail "--apply failed"
    cmp "$tmp/out.tif" "$tmp/again.tif" || fail "--apply gives other bytes than the run"
    "$tool" "$tmp/s16.tif" "$tmp/s16.mkv" --codec ffv1 2>"$tmp/err" || fail "video OUT failed"
    grep -q "a video holds 8 bits a sample" "$tmp/err" || fail "no depth warning: $(cat "$tmp/err")"
    [ "$(frame_count "$tmp/s16.mkv")" = 30 ] || fail "video OUT has not 30 frames"
    # The lossless grey clip holds the PGM frames: as IN it gives their stack's log.
    "$tool" "$tmp/grey.mkv" "$tmp/luma.tif" || fail "video IN to a stack failed"
    "$tool" "$tmp/seq/img_pgm/image%04d.pgm" "$tmp/pgm.tif" || fail "PGM frames to a stack failed"
    cmp "$tmp/luma.log.csv" "$tmp/pgm.log.csv" || fail "the video's frames register otherwise"
    cmp "$tmp/luma.tif" "$tmp/pgm.tif" || fail "the video's frames are warped otherwise"
    # Frame files written by a run that fails are removed again.
    mkdir "$tmp/small"
    if mount -t tmpfs -o size=64k tmpfs "$tmp/small" 2>/dev/null; then
      trap 'umount "$tmp/small"; rm -rf "$tmp"' EXIT
      expect_full_disk_failure "$tmp/o.log.csv" "$tmp/s16.tif" "$tmp/small/o%03d.pgm"
    fi
    ;;
  stack_bad_arguments)
    # Each row: the arguments and a part of the one-line message; exit status 1 and no file
    # left beside the inputs.
    make_clips
    convert=$build_dir/tools/stack_convert
    "$convert" "$tmp/seq/img_pgm/image%04d.pgm" "$tmp/s.tif" --type 16 --scale 257
    "$tool" "$tmp/s.tif" "$tmp/good.tif"
    sed 's/^1,reference,\([0-9]*\),,,,1,0,0,0,1,0,/1,registered,\1,1,1,1,1,2,0,2,4,0,/' \
      "$tmp/good.log.csv" >"$tmp/singular.csv"
    sed 's/^# frame size: 160 x 120$/# frame size: 320 x 240/' "$tmp/good.log.csv" >"$tmp/size.csv"
    grep -v '^30,' "$tmp/good.log.csv" >"$tmp/short.csv"
    mkdir "$tmp/said"
    listing=$(files_in "$tmp")
    expect_refusals <<ROWS
"$tmp/s.tif" "$tmp/o.tif" --border nan|--border nan needs a float stack
"$tmp/s.tif" "$tmp/o.tif" --reference median:31|needs as many frames
"$tmp/s.tif" "$tmp/o.tif" --reference "$tmp/nothing.png"|nothing.png
"$tmp/s.tif" "$tmp/good.tif"|exists (--overwrite replaces it)
"$tmp/s.tif" "$tmp/o.tif" --log "$tmp/good.tif"|exists (--overwrite replaces it)
"$tmp/seq/img_pgm/image%04d.pgm" "$tmp/o.tif" --log "$tmp/seq/img_pgm/image0005.pgm"|is IN
"$tmp/seq/img_pgm/image%04d.pgm" "$tmp/o.tif" --report "$tmp/seq/img_pgm/image0007.pgm"|is IN
"$tmp/seq/img_pgm/image%04d.pgm" "$tmp/seq/img_pgm/./image%04d.pgm" --overwrite|is IN
"$tmp/seq/img_pgm/image%04d.pgm" "$tmp/seq//img_pgm/image%04d.pgm" --overwrite|is IN
"$tmp/seq/img_pgm/" "$tmp/seq/img_pgm/image%04d.pgm" --overwrite|is IN
"$tmp/nothing%03d.png" "$tmp/o.tif"|no frame
"$tmp/s.tif" "$tmp/o.tif" --mode smooth|--mode smooth is for videos
--apply "$tmp/singular.csv" "$tmp/s.tif" "$tmp/o.tif"|line 14: the transform of frame 1 is not invertible
--apply "$tmp/short.csv" "$tmp/s.tif" "$tmp/o.tif"|line 42: the log ends at frame 29, but the stack has 30 frames
--apply "$tmp/size.csv" "$tmp/s.tif" "$tmp/o.tif"|line 11: the log's frames are 320 x 240, the stack's are 160 x 120
ROWS
    [ "$(files_in "$tmp")" = "$listing" ] || fail "files were left: $(files_in "$tmp" | tr '\n' ' ')"
    ;;
  smooth_mode)
    # A pan with shake and a blank frame: the camera log recovers the motion, the blank frame is
    # interpolated and flagged, and the output path is smooth; a still camera gives a constant
    # path (the output locked); the report agrees with the log.
    "$build_dir/tools/make_sequence" --out "$tmp/pan" --width 320 --height 240 --frames 40 \
      --pan 3 --shift 5 --flat 20 >/dev/null
    "$build_dir/tools/make_sequence" --out "$tmp/still" --width 320 --height 240 --frames 40 \
      --shift 5 >/dev/null
    for clip in pan still; do
      ffmpeg -nostdin -v error -framerate 25 -i "$tmp/$clip/img_pgm/image%04d.pgm" -c:v ffv1 \
        -pix_fmt gray "$tmp/$clip.mkv"
      "$tool" "$tmp/$clip.mkv" "$tmp/${clip}_out.mkv" --codec ffv1 --report "$tmp/$clip.json" \
        2>"$tmp/$clip.err"
      [ "$(frame_count "$tmp/${clip}_out.mkv")" = 40 ] || fail "$clip: not 40 frames out"
    done
    [ "$(cat "$tmp/pan.err")" = "WARNING : $tmp/pan.mkv: 1 frames not registered; their motion is interpolated from their neighbours'" ] ||
      fail "pan: warnings: $(cat "$tmp/pan.err")"
    [ ! -s "$tmp/still.err" ] || fail "still: warnings: $(cat "$tmp/still.err")"
    python3 - "$tmp" <<'PY' || fail "smooth mode's log or report"
import json, sys
tmp = sys.argv[1]

def log(path):
    rows = {}
    for line in open(path):
        if line[0].isdigit():
            f = line.strip().split(",")
            rows[int(f[0])] = (f[1], [float(v) for v in f[7:16]], [float(v) for v in f[16:25]])
    return rows

def mul(a, b):
    return [sum(a[3 * i + k] * b[3 * k + j] for k in range(3)) for i in range(3) for j in range(3)]

def inv(m):
    a, b, c, d, e, f, g, h, i = m
    co = [e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
          c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d]
    det = a * co[0] + b * co[3] + c * co[6]
    return [v / det for v in co]

def apply(m, x, y):
    w = m[6] * x + m[7] * y + m[8]
    return (m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w

corners = [(0, 0), (319, 0), (0, 239), (319, 239)]

def distance(a, b):  # the largest corner displacement between two maps
    return max(((apply(a, *p)[0] - apply(b, *p)[0]) ** 2 +
                (apply(a, *p)[1] - apply(b, *p)[1]) ** 2) ** 0.5 for p in corners)

problems = []
for clip in ("pan", "still"):
    rows = log(f"{tmp}/{clip}_out.log.csv")
    truth = [[float(v) for v in l.split()] for l in open(f"{tmp}/{clip}/motion.txt")]
    report = json.load(open(f"{tmp}/{clip}.json"))
    # output pixel -> first frame: the smooth path, whose shake must be gone
    path = {n: mul(c, inv(w)) for n, (status, c, w) in rows.items()}
    for n, (status, c, w) in rows.items():
        if status != "interpolated" and distance(c, truth[n - 1]) > 1.0:
            problems.append(f"{clip}: frame {n}'s camera motion is {distance(c, truth[n - 1]):.2f} px off")
    wobble = max(distance(mul(path[n - 1], path[n + 1]), mul(path[n], path[n])) for n in range(2, 40))
    if clip == "still":
        worst = max(distance(path[n], path[1]) for n in rows)
        if worst > 0.05:
            problems.append(f"still: the path moves {worst:.3f} px: not locked")
    shake = max(distance(mul(truth[n - 2], truth[n]), mul(truth[n - 1], truth[n - 1])) for n in range(2, 40))
    if wobble > 0.1 * shake:
        problems.append(f"{clip}: output wobble {wobble:.2f} px against the shake's {shake:.2f}")
    statuses = [rows[n][0] for n in sorted(rows)]
    expected = 1 if clip == "pan" else 0
    if statuses.count("interpolated") != expected or report["interpolated_frames"] != expected:
        problems.append(f"{clip}: {statuses.count('interpolated')} interpolated frames")
    if clip == "pan" and rows[20][0] != "interpolated":
        problems.append("pan: the blank frame 20 is not the interpolated one")
    if abs(report["cropping"] - 1 / report["zoom"]) > 0.01 or report["distortion"] < 0.999:
        problems.append(f"{clip}: report {report}")
    if report["frames"] != 40 or report["uncovered_pixels"] != 0:
        problems.append(f"{clip}: report {report}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
    ;;
  smooth_lost_scene)
    # Two unrelated scenes, cut after frame 24: the first frame of the second (the last of its
    # block of eight) is held at the motion before the cut and becomes the keyframe, and every
    # frame after it is registered with its true motion from there.
    for scene in 1 2; do
      "$build_dir/tools/make_sequence" --out "$tmp/scene$scene" --width 320 --height 240 \
        --frames 24 --shift 5 --seed "$scene" >/dev/null
    done
    mkdir "$tmp/cut"
    for n in $(seq 1 48); do
      k=$(((n - 1) % 24 + 1))
      cp "$tmp/scene$(((n - 1) / 24 + 1))/img_pgm/$(printf 'image%04d.pgm' "$k")" \
        "$tmp/cut/$(printf 'image%04d.pgm' "$n")"
    done
    ffmpeg -nostdin -v error -framerate 25 -i "$tmp/cut/image%04d.pgm" -c:v ffv1 -pix_fmt gray \
      "$tmp/cut.mkv"
    "$tool" "$tmp/cut.mkv" "$tmp/out.mkv" --codec ffv1 --seed 1 --report "$tmp/cut.json" \
      2>"$tmp/cut.err"
    [ "$(cat "$tmp/cut.err")" = "WARNING : $tmp/cut.mkv: 1 frames not registered; their motion is interpolated from their neighbours' (1 held across a lost scene)" ] ||
      fail "warnings: $(cat "$tmp/cut.err")"
    python3 - "$tmp" <<'PY' || fail "the frames after the cut"
import json, sys
tmp = sys.argv[1]
rows = {}
for line in open(f"{tmp}/out.log.csv"):
    if line[0].isdigit():
        f = line.strip().split(",")
        rows[int(f[0])] = (f[1], [float(v) for v in f[7:16]])
second = [[float(v) for v in l.split()] for l in open(f"{tmp}/scene2/motion.txt")]

def mul(a, b):
    return [sum(a[3 * i + k] * b[3 * k + j] for k in range(3)) for i in range(3) for j in range(3)]

def apply(m, x, y):
    w = m[6] * x + m[7] * y + m[8]
    return (m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w

def distance(a, b):
    return max(((apply(a, *p)[0] - apply(b, *p)[0]) ** 2 +
                (apply(a, *p)[1] - apply(b, *p)[1]) ** 2) ** 0.5
               for p in [(0, 0), (319, 0), (0, 239), (319, 239)])

problems = []
statuses = {n: s for n, (s, _) in rows.items()}
if [n for n, s in statuses.items() if s in ("held", "interpolated")] != [25] or statuses[25] != "held":
    problems.append(f"statuses: {statuses}")
if distance(rows[25][1], rows[24][1]) != 0:
    problems.append("frame 25 does not hold frame 24's motion")
for n in range(26, 49):
    truth = mul(rows[25][1], second[n - 25])
    if distance(rows[n][1], truth) > 1.0:
        problems.append(f"frame {n}: {distance(rows[n][1], truth):.2f} px off")
report = json.load(open(f"{tmp}/cut.json"))
if report["held_frames"] != 1 or report["interpolated_frames"] != 0:
    problems.append(f"report {report}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
    ;;
  compare)
    # --compare: IN on the left, a black gap of 8 columns, OUT on the right, every frame, written
    # after OUT; refused for stacks, stages and a name already taken.
    make_clips
    "$tool" "$tmp/grey.mkv" "$tmp/out.mkv" --mode lock --codec ffv1 --compare "$tmp/both.mkv" ||
      fail "--compare failed"
    [ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$tmp/both.mkv")" = 328,120 ] ||
      fail "the comparison is not 160 + 8 + 160 by 120"
    halves() {  # the luma of columns LEFT to LEFT + 159 of every frame, as stored (no conversion)
      ffmpeg -nostdin -v error -i "$tmp/both.mkv" -vf "crop=160:120:$1:0,extractplanes=y" \
        -f framemd5 - | grep -v '^#' | cut -d, -f6
    }
    [ "$(halves 0)" = "$(decoded_frames "$tmp/grey.mkv")" ] || fail "the left half is not IN"
    [ "$(halves 168)" = "$(decoded_frames "$tmp/out.mkv")" ] || fail "the right half is not OUT"
    [ "$(frame_count "$tmp/both.mkv")" = 30 ] || fail "the comparison has not 30 frames"
    "$tool" "$tmp/colour.mp4" "$tmp/smooth.mp4" --compare "$tmp/smooth_both.mp4" ||
      fail "--compare in the smooth mode failed"
    [ "$(frame_count "$tmp/smooth_both.mp4")" = 30 ] || fail "the smooth comparison has not 30 frames"
    mkdir "$tmp/said"
    expect_refusals <<ROWS
"$tmp/grey.mkv" "$tmp/o.tif" --compare "$tmp/c.mkv"|--compare is for a whole video
"$tmp/grey.mkv" "$tmp/o.mkv" --compare "$tmp/o.mkv"|is both the video and the comparison
"$tmp/grey.mkv" "$tmp/o.mkv" --compare "$tmp/./grey.mkv"|is the input video
"$tmp/grey.mkv" "$tmp/o.mkv" --compare "$tmp/out.mkv"|exists (--overwrite replaces it)
"$tmp/grey.mkv" "$tmp/o.mkv" --frames 1:5 --work "$tmp" --compare "$tmp/c.mkv"|--compare is for a whole video
ROWS
    [ ! -e "$tmp/o.mkv" ] || fail "a refused run left OUT"
    [ ! -e "$tmp/c.mkv" ] || fail "a refused run left the comparison"
    ;;
  smooth_followed_zoom)
    # A shaken pan whose frames 61 to 120 are blank: that range cannot be registered, so it
    # follows the camera, warned of and reported; the zoom the shaken frames need eases down to
    # none there, so that the followed frames are not enlarged, and back up for the last range.
    "$build_dir/tools/make_sequence" --out "$tmp/pan" --width 320 --height 240 --frames 150 \
      --pan 2 --shift 5 --flat "$(seq -s, 61 120)" >/dev/null
    ffmpeg -nostdin -v error -framerate 25 -i "$tmp/pan/img_pgm/image%04d.pgm" -c:v ffv1 \
      -pix_fmt gray "$tmp/pan.mkv"
    "$tool" "$tmp/pan.mkv" "$tmp/out.mkv" --codec ffv1 --report "$tmp/r.json" 2>"$tmp/err" ||
      fail "the run failed: $(cat "$tmp/err")"
    grep -q "^WARNING : $tmp/pan.mkv: frames 61-120: most frames of each 30-frame range" "$tmp/err" ||
      fail "no word of the followed frames: $(cat "$tmp/err")"
    python3 - "$tmp" <<'PY' || fail "the zoom over the followed frames"
import json, sys
tmp = sys.argv[1]
zoom = {}
for line in open(f"{tmp}/out.log.csv"):
    if line[0].isdigit():
        f = line.strip().split(",")
        w = [float(v) for v in f[16:25]]
        zoom[int(f[0])] = abs(w[0] * w[4] - w[1] * w[3]) ** 0.5
report = json.load(open(f"{tmp}/r.json"))
assert report["followed_frames"] == "61-120", report
# The warp's scale: the zoom times the path's own scale against the camera's (within 3%).
shaken = min(zoom[n] for n in range(1, 45))
assert shaken > 1.15, shaken
# Midway through the blank frames, 30 frames from the shaken ones, little more than the border.
assert zoom[91] < 1.05, [round(zoom[n], 3) for n in range(61, 121)]
# The ease, in steps of at most a fiftieth.
steps = [abs(zoom[n + 1] - zoom[n]) for n in range(64, 118)]
assert max(steps) < 0.02, [round(zoom[n], 3) for n in range(61, 121)]
PY
    ;;
  lock_held)
    # A frame that cannot be registered keeps the transform of the registered frame before it,
    # logged as held so that --apply repeats it; a frame seen far off the reference's view is
    # named and counted.
    "$build_dir/tools/make_sequence" --out "$tmp/seq" --width 160 --height 120 --frames 30 \
      --flat 12 >/dev/null
    python3 - "$tmp/seq/img_pgm" <<'PY'
import random, sys
folder = sys.argv[1]
first = open(f"{folder}/image0001.pgm", "rb").read()[-160 * 120:]
# Frame 20: frame 1 seen 40 px to the right, the rest of the view new texture.
random.seed(3)
frame = b"".join(first[r * 160 + 40:(r + 1) * 160] + bytes(random.randrange(256) for _ in range(40))
                 for r in range(120))
open(f"{folder}/image0020.pgm", "wb").write(b"P5\n160 120\n255\n" + frame)
PY
    ffmpeg -nostdin -v error -framerate 25 -i "$tmp/seq/img_pgm/image%04d.pgm" -c:v ffv1 \
      -pix_fmt gray "$tmp/held.mkv"
    "$tool" --mode lock --seed 1 "$tmp/held.mkv" "$tmp/o.mkv" --codec ffv1 --report "$tmp/r.json" \
      2>"$tmp/err" || fail "the lock run failed: $(cat "$tmp/err")"
    grep -q "^WARNING : frame 12 not registered (0 matches); it keeps the transform of frame 11$" \
      "$tmp/err" || fail "no word of the held frame: $(cat "$tmp/err")"
    grep -q "^WARNING : $tmp/o.mkv: 1 frames left the reference's view .*: 20$" "$tmp/err" ||
      fail "no word of the frame out of view: $(cat "$tmp/err")"
    python3 - "$tmp" <<'PY' || fail "the held frame's log row or the report"
import json, sys
tmp = sys.argv[1]
rows = {int(l.split(",")[0]): l.strip().split(",") for l in open(f"{tmp}/o.log.csv")
        if l[0].isdigit()}
assert rows[12][1] == "held", rows[12]
assert rows[12][6:15] == rows[11][6:15], (rows[11], rows[12])
assert rows[11][6:15] != ["1", "0", "0", "0", "1", "0", "0", "0", "1"], rows[11]
text = open(f"{tmp}/r.json").read()
assert text.count('"held"') == 1, text
report = json.loads(text)
assert report["held"] == 1 and report["unchanged"] == 0, report
assert report["left_view"] == 1 and report["left_view_frames"] == "20", report
PY
    note="# 1 frames left the reference's view (more than 20% of the output uncovered): 20"
    [ "$(tail -2 "$tmp/o.log.csv" | head -1)" = "$note" ] ||
      fail "the log does not name the frame out of view: $(tail -2 "$tmp/o.log.csv")"
    # The held frame's transform is applied again from the log.
    "$tool" --apply "$tmp/o.log.csv" "$tmp/seq/img_pgm/image%04d.pgm" "$tmp/applied.tif" \
      2>"$tmp/err" || fail "--apply of a log with a held frame: $(cat "$tmp/err")"
    # Ranges joined name it as the whole run does, the frame out of view in a later part.
    mkdir "$tmp/w"
    for range in 1:15 16:; do
      "$tool" --mode lock --seed 1 "$tmp/held.mkv" "$tmp/j.mkv" --codec ffv1 --frames "$range" \
        --work "$tmp/w" 2>/dev/null || fail "the range $range failed"
    done
    "$tool" --mode lock --seed 1 "$tmp/held.mkv" "$tmp/j.mkv" --codec ffv1 --finish \
      --work "$tmp/w" 2>"$tmp/err" || fail "--finish failed: $(cat "$tmp/err")"
    cmp "$tmp/o.log.csv" "$tmp/j.log.csv" || fail "the joined log differs from the whole run's"
    grep -q "^WARNING : $tmp/j.mkv: 1 frames left the reference's view .*: 20$" "$tmp/err" ||
      fail "--finish says nothing of the frame out of view: $(cat "$tmp/err")"
    ;;
  lock_lost_view)
    # From frame 11 on the camera has left the reference's view (noise unrelated to frame 1):
    # every fourth frame is still tried by keypoints; the others are not once the two probes
    # eight frames or more before them failed (frames 25 on). A range run learns the probes
    # before its first frame and skips the same frames.
    "$build_dir/tools/make_sequence" --out "$tmp/seq" --width 160 --height 120 --frames 40 \
      >/dev/null
    python3 - "$tmp/seq/img_pgm" <<'PY'
import random, sys
random.seed(5)
for n in range(11, 41):
    noise = bytes(random.randrange(256) for _ in range(160 * 120))
    open(f"{sys.argv[1]}/image{n:04d}.pgm", "wb").write(b"P5\n160 120\n255\n" + noise)
PY
    ffmpeg -nostdin -v error -framerate 25 -i "$tmp/seq/img_pgm/image%04d.pgm" -c:v ffv1 \
      -pix_fmt gray "$tmp/lost.mkv"
    "$tool" --mode lock --seed 1 "$tmp/lost.mkv" "$tmp/o.mkv" --codec ffv1 2>"$tmp/err" ||
      fail "the lock run failed: $(cat "$tmp/err")"
    grep -q "^WARNING : frame 25 not registered (the pixels do not fit it, and the frames probed before it had left the reference's view: keypoints not tried); it keeps the transform of frame 10$" \
      "$tmp/err" || fail "no word of the frame not tried: $(cat "$tmp/err")"
    mkdir "$tmp/w"
    "$tool" --mode lock --seed 1 "$tmp/lost.mkv" "$tmp/o.mkv" --codec ffv1 --frames 26:40 \
      --work "$tmp/w" 2>/dev/null || fail "the range run failed"
    python3 - "$tmp/o.log.csv" "$tmp/w"/part-*26-*40.log.csv <<'PY' || fail "frames tried"
import sys
def keypoints(path):
    return {int(l.split(",")[0]): int(l.split(",")[2]) for l in open(path) if l[0].isdigit()}
whole, part = keypoints(sys.argv[1]), keypoints(sys.argv[2])
not_tried = [n for n in range(11, 41) if whole[n] == 0]
assert not_tried == [n for n in range(25, 41) if n % 4], not_tried
assert all(part[n] == whole[n] for n in range(26, 41)), (part, whole)
PY
    ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
if ((failures)); then exit 1; fi
echo "$case: passed"
