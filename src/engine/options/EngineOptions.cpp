/*
 * Turns the command line into an EngineOptions, or fails with a message when the options do not
 * fit together. One pass over the arguments stores what was typed, a later option overriding an
 * earlier one of the same kind, and records the names of the options in a set. Defaults that
 * depend on the mode or on the kind of files are filled in after the pass, once both are known.
 * The check functions then compare the finished options, and the set of names, with what the
 * chosen run can use.
 */
#include "engine/options/EngineOptions.h"

#include <optional>
#include <random>
#include <set>

#include "platform/Arguments.h"
#include "platform/ThreadCount.h"
#include "stack/FramePattern.h"
#include "stack/FrameSource.h"

// The limits and defaults quoted in this text are written again in the parser below, such as 1 to
// 256 threads, a zoom of 1 to 4 and a smoothness of 0.01 to 100, so a change to one has to be made
// in both.
const char kEngineUsage[] =
    "Usage: stabilize-video IN OUT [options]\n"
    "       stabilize-video IN OUT --frames A:B --work DIR [options]   (one range of frames)\n"
    "       stabilize-video IN OUT --finish --work DIR [options]       (join the ranges)\n"
    "       (the smooth mode first runs --motion A:B on every range, then --plan, once)\n"
    "       stabilize-video --count IN\n"
    "       stabilize-video --apply LOG IN OUT [options]               (another channel)\n"
    "\n"
    "Removes the shake from IN and writes OUT, with OUT's log of every frame's transform. IN\n"
    "and OUT are videos, or stacks: a multi-page .tif/.tiff (8-, 16-bit or float), a folder of\n"
    "PNG, TIFF or PGM frames, or a pattern such as frame_%04d.png. Stacks keep their sample\n"
    "type (a video OUT holds 8 bits a sample) and are locked onto a reference.\n"
    "\n"
    "  --projective        fit a projective transform (default: a similarity)\n"
    "  --band 0|1|2        keypoints on the reference (or keyframe): 300-500, 1000-2000,\n"
    "                      3000-5000 (default: 0 in the smooth mode, 1 in lock)\n"
    "  --mask FILE         'row column' pairs of pixels where no keypoint is taken\n"
    "  --refine, --no-refine   refine each transform on the pixels, or not (default: on in\n"
    "                      the smooth mode, off in lock)\n"
    "  --registration fast|design   fast (default): each frame on the pixels (a phase\n"
    "                      correlation refined photometrically), keypoints where that\n"
    "                      fails or, in a video, where part of the view moves otherwise;\n"
    "                      design: keypoints for every frame, as stabilize registers\n"
    "                      (and, in the lock mode of videos, warps)\n"
    "  --mode smooth|lock  smooth: follow the camera's own motion on a smooth path, its shake\n"
    "                      removed (default for videos); lock: every frame onto the reference\n"
    "                      (default for stacks and frame sequences)\n"
    "  --smoothness S      how far the smooth path may stray from the camera's, 0.01 to 100\n"
    "                      (default 1; larger is smoother)\n"
    "  --zoom auto|Z       smooth mode's zoom: the least that keeps uncovered pixels out\n"
    "                      (default), or Z from 1 to 4\n"
    "  --max-zoom Z        the largest automatic zoom, 1 to 4 (default 1.25)\n"
    "  --report FILE       a JSON report: cropping, distortion, stability, roughness (smooth);\n"
    "                      correlations with the reference, the common area and the crispness\n"
    "                      of the mean image before and after (stacks)\n"
    "  --seed N|random     seed of every random draw (default 1)\n"
    "  --threads N         threads, 1 to 256 (default: every processor; --jobs is the same)\n"
    "  --log FILE          the transform log (default: OUT without extension + .log.csv)\n"
    "  --codec NAME        FFmpeg video encoder (default: the container's, H.264 for .mp4)\n"
    "  --encoder-option KEY=VALUE   an option of the video encoder, by FFmpeg's name, e.g.\n"
    "                      crf=18 or preset=slow (repeatable; unless given, libx264's\n"
    "                      rc-lookahead is bounded to about 128 MB)\n"
    "  --no-audio          leave the audio streams out (default: copied when OUT's container\n"
    "                      takes them)\n"
    "  --overwrite         replace an existing OUT\n"
    "  --frames A:B        frames A to B only (1-based; B may be left out for the end)\n"
    "  --motion A:B        smooth mode: the camera's motion on frames A to B only\n"
    "  --plan              smooth mode: the path through the motion of every range\n"
    "  --work DIR          where the stages keep their parts, --finish reads them\n"
    "  --finish            join the parts in --work DIR into OUT and its log\n"
    "  --count             print the number of frames of IN\n"

    "  --reference first|mean:N|median:N|FILE   (stacks) what frames are registered against:\n"
    "                      the first frame, the mean or median of the first N frames aligned\n"
    "                      to the first, or an image file of the frames' size\n"
    "  --border black|nan|crop   (stacks) uncovered pixels 0, NaN (float stacks), or every\n"
    "                      frame cropped to the rectangle all frames cover (default black)\n"
    "  --apply LOG         warp IN by LOG's transforms (another channel), registering nothing\n"
    "  --compare FILE      also write IN and OUT side by side in one video (videos only)\n";

namespace {

// Pixels by which a cell of the view may move on its own from a video frame's registration on
// the pixels: rendered footage stays under 0.12, a walker, leaves or a near object go past it.
constexpr double kVideoMostLocalShift = 0.25;

constexpr int kMostThreads = 256;
// The highest frame number accepted at either end of a range. It fits the int that
// parseFrameSpan() casts to, whose usual limit is 2147483647.
constexpr std::uint64_t kLastFrame = 1000000000;

// Cuts at the last dot, provided it lies inside the file name and is not its first character.
// "dir/out.mp4" becomes "dir/out", while "dir.v2/out" and "dir/.hidden" come back whole.
std::string withoutExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExtension =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  return hasExtension ? path.substr(0, dot) : path;
}

// Reads A:B with both ends included and counted from 1. "5:9" is five frames, "7:7" is one, "9:5"
// fails, and "5:" leaves the last frame unset, which means up to the end of the video.
FrameSpan parseFrameSpan(const Arguments& arguments, const std::string& name,
                         const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) arguments.fail(name + " takes A:B, not \"" + text + "\"");
  FrameSpan span;
  span.first = static_cast<int>(arguments.wholeNumber(name, text.substr(0, colon), 1, kLastFrame));
  const std::string last = text.substr(colon + 1);
  if (!last.empty()) span.last = static_cast<int>(arguments.wholeNumber(name, last, 1, kLastFrame));
  if (span.last && *span.last < span.first)
    arguments.fail(name + " " + text + " is an empty range");
  return span;
}

// The option behind a stage that keeps its parts in --work, or null for a whole video and for
// --count. Callers also use the null as the test for a run that is not such a stage.
const char* stageOption(EngineMode mode) {
  switch (mode) {
    case EngineMode::FrameRange:
      return "--frames";
    case EngineMode::MotionRange:
      return "--motion";
    case EngineMode::Plan:
      return "--plan";
    case EngineMode::Finish:
      return "--finish";
    default:
      return nullptr;
  }
}

std::uint64_t parseSeed(const Arguments& arguments, const std::string& text) {
  if (text != "random") return arguments.wholeNumber("--seed", text, 0, UINT64_MAX);
  std::random_device device;
  // One draw of random_device is an unsigned int, usually 32 bits, so two draws fill the seed. The
  // cast has to come before the shift, since shifting a 32-bit value by 32 places is undefined.
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// The largest N in mean:N and median:N, small enough for the cast to int.
constexpr std::uint64_t kMostReferenceFrames = 100000;

// Recognises first, mean:N and median:N and takes other text as a file name, be it a bare "mean"
// or a path with a colon such as "a:b.tif". "median:5" gives the Median kind with 5 frames.
ReferenceChoice parseReference(const Arguments& arguments, const std::string& text) {
  ReferenceChoice choice;
  if (text.empty()) arguments.fail("--reference needs first, mean:N, median:N or a file");
  const size_t colon = text.find(':');
  const std::string word = text.substr(0, colon);
  // The default ReferenceChoice already stands for the first frame, which checkStack() relies on
  // to see whether another reference was asked for.
  if (text == "first") return choice;
  // Without a colon, word is the whole text, so the colon test is what lets a file be called just
  // "mean" or "median".
  if (colon != std::string::npos && (word == "mean" || word == "median")) {
    choice.kind = word == "mean" ? ReferenceKind::Mean : ReferenceKind::Median;
    choice.frames = static_cast<int>(arguments.wholeNumber(
        "--reference " + word, text.substr(colon + 1), 1, kMostReferenceFrames));
    return choice;
  }
  choice.kind = ReferenceKind::File;
  choice.file = text;
  return choice;
}

BorderMode parseBorder(const Arguments& arguments, const std::string& text) {
  if (text == "black") return BorderMode::Black;
  if (text == "nan") return BorderMode::Nan;
  if (text == "crop") return BorderMode::Crop;
  // No value is returned after this call: the function relies on fail() not coming back.
  arguments.fail("--border takes black, nan or crop, not \"" + text + "\"");
}

// "dir/out.log.csv" for the frame pattern "dir/out_%05d.png".
std::string patternLogPath(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The search for % starts at the file name, so a % in a folder's name does not cut the path
  // short.
  std::string stem = pattern.substr(0, pattern.find('%', nameStart));
  // Drops the separators that stood before the number. The size test stops at the start of the
  // name, so the folder and its slash stay whole even when nothing else is left.
  while (stem.size() > nameStart && std::string("_-. ").find(stem.back()) != std::string::npos)
    stem.pop_back();
  // "dir/%05d.png" leaves only "dir/", which has no name to build on, so its log becomes
  // "dir/frames.log.csv".
  return (stem.size() > nameStart ? stem : stem + "frames") + ".log.csv";
}

// Splits at the first equals sign, so the value may hold others: "x264-params=keyint=30" gives the
// key "x264-params" and the value "keyint=30". An empty value is accepted, an empty key is not.
std::pair<std::string, std::string> parseEncoderOption(const Arguments& arguments,
                                                       const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == 0 || equals == std::string::npos)
    arguments.fail("--encoder-option takes KEY=VALUE, not \"" + text + "\"");
  return {text.substr(0, equals), text.substr(equals + 1)};
}

// One stack name, on either side, makes the run a stack run, and --apply does so whatever the
// names are. The answer decides the default mode, the registration settings and which checks
// apply, so it may be asked only after IN and OUT have been filled in.
bool asksForStack(const EngineOptions& options) {
  return !options.stack.applyLogPath.empty() || isStackPath(options.run.input) ||
         isStackPath(options.run.output);
}

// Searched for in the set of names typed, because options.stage.mode remembers just the last stage
// given and could not show that two were named.
const char* const kStageOptions[] = {"--frames", "--motion", "--plan", "--finish", "--count"};
// Also matched by name: an explicit --smoothness 1 equals the default, so the stored value cannot
// tell whether the option was typed.
const char* const kSmoothPathOptions[] = {"--smoothness", "--zoom", "--max-zoom"};
const char* const kVideoOutputOptions[] = {"--codec", "--encoder-option", "--no-audio"};

// IN and OUT named, and the log's name where --log does not give it: beside OUT, or beside a
// frame pattern OUT.
void checkRunFiles(const Arguments& arguments, EngineOptions& options, size_t positional,
                   bool logGiven) {
  RunOptions& run = options.run;
  const bool count = options.stage.mode == EngineMode::Count;
  // --count reads IN and writes no video, so a second file name is an error there and not an OUT
  // to ignore.
  const size_t needed = count ? 1 : 2;
  if (positional < needed) arguments.fail(count ? "--count needs IN" : "needs IN and OUT");
  if (positional > needed) arguments.fail("too many file names");
  if (run.input.empty() || (needed == 2 && run.output.empty()))
    arguments.fail("an empty file name");
  // The log path stays empty for --count, which has no OUT to name it after, and an explicit --log
  // is left as it was typed.
  if (count || logGiven) return;
  const bool patternLog = asksForStack(options) && isFramePattern(run.output);
  // "out.mp4" gives "out.log.csv". The pattern "out_%04d.png" gives the same name through
  // patternLogPath(), where cutting the extension alone would leave "out_%04d" in it.
  run.logPath = patternLog ? patternLogPath(run.output) : withoutExtension(run.output) + ".log.csv";
}

// One stage at a time, with its work folder, and only where it exists: the stages split a
// video's run, the smooth mode's motion and plan have no lock-mode counterpart, and OUT and the
// report are whole-run results.
void checkStage(const Arguments& arguments, const EngineOptions& options,
                const std::set<std::string>& given) {
  const StageOptions& stage = options.stage;
  const char* name = stageOption(stage.mode);
  // These two tests tie --work to the stages in both directions: a stage needs the folder, and the
  // folder without a stage is refused. --count has a null name here, so it is refused with --work
  // too.
  if (name && stage.workDirectory.empty()) arguments.fail(std::string(name) + " needs --work DIR");
  if (!name && !stage.workDirectory.empty())
    arguments.fail("--work goes with --frames, --motion, --plan or --finish");
  const bool lock = options.cameraMode == CameraMode::Lock;
  // Both modes have a name in stageOption(), so name is not null in the message.
  if ((stage.mode == EngineMode::MotionRange || stage.mode == EngineMode::Plan) && lock)
    arguments.fail(std::string(name) + " is a stage of the smooth mode, not of --mode lock");
  // Any mode other than a whole video fails here for a stack, --count included.
  if (asksForStack(options) && stage.mode != EngineMode::WholeVideo)
    arguments.fail("the stages and --count are for videos; a stack runs in one process");
  std::vector<std::string> stages;
  for (const char* option : kStageOptions)
    if (given.count(option)) stages.emplace_back(option);
  // Names the first two found in the order of kStageOptions, whatever order they were typed in.
  // Repeating one option is not caught, since the set holds it once.
  if (stages.size() > 1) arguments.fail(stages[0] + " and " + stages[1] + " are separate runs");
  if (lock && !options.run.reportPath.empty() &&
      (stage.mode == EngineMode::FrameRange || stage.mode == EngineMode::Finish))
    arguments.fail(
        "--report: the lock mode measures it while registering; give it to a whole run, not to "
        "the stages");
  if (!options.run.comparePath.empty() &&
      (asksForStack(options) || stage.mode != EngineMode::WholeVideo))
    arguments.fail("--compare is for a whole video: IN and OUT videos, no stage");
}

// The stack options only where a stack is registered or written, and --apply with what it
// leaves room for.
void checkStack(const Arguments& arguments, const EngineOptions& options, bool logGiven) {
  const StackOptions& stack = options.stack;
  if (!asksForStack(options)) {
    // Compares values and not names, so an explicit --reference first or --border black passes for
    // a video: it asks for nothing beyond the defaults.
    if (stack.reference.kind != ReferenceKind::First || stack.border != BorderMode::Black)
      arguments.fail(
          "--reference and --border are for stacks: IN or OUT a .tif file, a folder or a frame "
          "pattern");
    return;
  }
  const bool apply = !stack.applyLogPath.empty();
  // Needs logGiven and not the path itself, because checkRunFiles() has by now filled in a default
  // log name for this run as well.
  if (apply && logGiven) arguments.fail("--apply writes no log; --log goes without it");
  if (apply && stack.reference.kind != ReferenceKind::First)
    arguments.fail("--apply takes every transform from its log; --reference goes without it");
  // A stack gets the lock mode by default, so this is reached only when --mode smooth was typed.
  if (options.cameraMode != CameraMode::Lock)
    arguments.fail("--mode smooth is for videos; a stack is registered in lock mode");
}

// The camera path's options only where there is a camera path: the smooth mode of a video.
void checkCameraPath(const Arguments& arguments, const EngineOptions& options,
                     const std::set<std::string>& given) {
  // The options below shape the smooth path, which a lock run does not compute. Naming one is an
  // error, so that a setting without effect does not pass unnoticed.
  if (options.cameraMode != CameraMode::Lock) return;
  const char* lockKind = asksForStack(options) ? "a stack" : "--mode lock";
  for (const char* option : kSmoothPathOptions)
    if (given.count(option))
      arguments.fail(std::string(option) + " is for the smooth mode of videos; " + lockKind +
                     " does not use it");
}

// The encoder's options only where a video is encoded.
void checkEncoding(const Arguments& arguments, const EngineOptions& options,
                   const std::set<std::string>& given) {
  // --count is let through first because it has no OUT whose kind could be examined.
  if (options.stage.mode == EngineMode::Count || !isStackPath(options.run.output)) return;
  for (const char* option : kVideoOutputOptions)
    if (given.count(option))
      arguments.fail(std::string(option) + " is for a video OUT; " + options.run.output +
                     " is a stack");
}

}  // namespace

// Reads the arguments in one pass, then settles the defaults, then checks the combination. The
// later steps depend on this order: the kind of files needs the positional names, the camera mode
// needs the kind of files, and the refinement and keypoint band need the camera mode.
EngineOptions parseEngineOptions(int argc, const char* const* argv) {
  const Arguments arguments("stabilize-video", argc, argv);
  EngineOptions options;
  // Model 1 is the similarity of the default, and --projective replaces it with model 0.
  options.alignment.parameters.model = transformModelOf(1);
  options.alignment.seed = 1;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  bool logGiven = false;
  bool modeGiven = false;
  // An unset optional means that the option was not typed. The defaults of refine and band follow
  // the camera mode, which can still change until the last argument has been read.
  std::optional<bool> refine;
  std::optional<bool> direct;
  std::optional<int> band;
  std::optional<int> threads;
  std::set<std::string> given;  // the options named, for those the run would not use
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An empty argument counts as a file name and is rejected later by checkRunFiles(). After "--"
    // the rest are file names too, so "-- -clip.mp4" names a file that starts with a dash.
    const bool isOption = !optionsEnded && !argument.empty() && argument[0] == '-';
    // Stored without its value, so that "--zoom=2" and "--zoom 2" are both found under "--zoom" by
    // the checks.
    if (isOption) given.insert(argument.substr(0, argument.find('=')));
    if (!isOption) {
      positional.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--projective") {
      options.alignment.parameters.model = transformModelOf(0);
    } else if (arguments.is(i, "--band")) {
      band = static_cast<int>(arguments.wholeNumber("--band", arguments.value("--band", i), 0, 2));
    } else if (arguments.is(i, "--mask")) {
      options.run.maskPath = arguments.value("--mask", i);
    } else if (argument == "--refine" || argument == "--no-refine") {
      // Both switches write the same optional, so the last one typed wins.
      refine = argument == "--refine";
    } else if (arguments.is(i, "--registration")) {
      const std::string registration = arguments.value("--registration", i);
      if (registration != "fast" && registration != "design")
        arguments.fail("--registration takes fast or design, not \"" + registration + "\"");
      direct = registration == "fast";
    } else if (arguments.is(i, "--seed")) {
      options.alignment.seed = parseSeed(arguments, arguments.value("--seed", i));
    } else if (arguments.is(i, "--threads") || arguments.is(i, "--jobs")) {
      // The name is taken from the argument, so that an error speaks of --jobs or --threads as the
      // user typed it.
      const std::string name = argument.substr(0, argument.find('='));
      threads =
          static_cast<int>(arguments.wholeNumber(name, arguments.value(name, i), 1, kMostThreads));
    } else if (arguments.is(i, "--log")) {
      options.run.logPath = arguments.value("--log", i);
      if (options.run.logPath.empty()) arguments.fail("--log needs a file name");
      // Remembered apart from the path, which checkRunFiles() fills in when --log is absent.
      logGiven = true;
    } else if (arguments.is(i, "--codec")) {
      options.encoding.codec = arguments.value("--codec", i);
    } else if (arguments.is(i, "--encoder-option")) {
      options.encoding.encoderOptions.push_back(
          parseEncoderOption(arguments, arguments.value("--encoder-option", i)));
    } else if (argument == "--no-audio") {
      options.encoding.copyAudio = false;
    } else if (argument == "--overwrite") {
      options.run.overwrite = true;
    } else if (arguments.is(i, "--frames") || arguments.is(i, "--motion")) {
      const std::string name = argument.substr(0, argument.find('='));
      // The two options share one mode and one span, so the later would silently replace the
      // earlier; checkStage() refuses the pair by the names typed.
      options.stage.mode = name == "--frames" ? EngineMode::FrameRange : EngineMode::MotionRange;
      options.stage.frames = parseFrameSpan(arguments, name, arguments.value(name, i));
    } else if (arguments.is(i, "--work")) {
      options.stage.workDirectory = arguments.value("--work", i);
      if (options.stage.workDirectory.empty()) arguments.fail("--work needs a folder");
    } else if (argument == "--finish") {
      options.stage.mode = EngineMode::Finish;
    } else if (argument == "--plan") {
      options.stage.mode = EngineMode::Plan;
    } else if (argument == "--count") {
      options.stage.mode = EngineMode::Count;
    } else if (arguments.is(i, "--mode")) {
      const std::string mode = arguments.value("--mode", i);
      if (mode != "lock" && mode != "smooth")
        arguments.fail("--mode takes lock or smooth, not \"" + mode + "\"");
      options.cameraMode = mode == "lock" ? CameraMode::Lock : CameraMode::Smooth;
      modeGiven = true;
    } else if (arguments.is(i, "--smoothness")) {
      options.path.smoothness =
          arguments.number("--smoothness", arguments.value("--smoothness", i), 0.01, 100);
    } else if (arguments.is(i, "--zoom")) {
      const std::string zoom = arguments.value("--zoom", i);
      // Cleared first, so that "--zoom auto" after "--zoom 2" returns to the automatic zoom. An
      // unset value is what stands for auto.
      options.path.zoom.reset();
      if (zoom != "auto") options.path.zoom = arguments.number("--zoom", zoom, 1, 4);
    } else if (arguments.is(i, "--max-zoom")) {
      options.path.maxZoom = arguments.number("--max-zoom", arguments.value("--max-zoom", i), 1, 4);
    } else if (arguments.is(i, "--reference")) {
      options.stack.reference = parseReference(arguments, arguments.value("--reference", i));
    } else if (arguments.is(i, "--border")) {
      options.stack.border = parseBorder(arguments, arguments.value("--border", i));
    } else if (arguments.is(i, "--apply")) {
      options.stack.applyLogPath = arguments.value("--apply", i);
      if (options.stack.applyLogPath.empty()) arguments.fail("--apply needs a log file");
    } else if (arguments.is(i, "--compare")) {
      options.run.comparePath = arguments.value("--compare", i);
      if (options.run.comparePath.empty()) arguments.fail("--compare needs a file name");
    } else if (arguments.is(i, "--report")) {
      options.run.reportPath = arguments.value("--report", i);
      if (options.run.reportPath.empty()) arguments.fail("--report needs a file name");
    } else {
      std::string message = "unknown option " + argument;
      message += " (a file name starting with - goes after --, or as ./" + argument + ")";
      arguments.fail(message);
    }
  }
  // Help needs no file names, so it returns before the checks that would ask for them. The
  // arguments after it have still been parsed, and an error among them reported.
  if (options.help) return options;
  if (!positional.empty()) options.run.input = positional[0];
  // Further names are not stored; checkRunFiles() receives the count and rejects them.
  if (positional.size() > 1) options.run.output = positional[1];
  options.run.threads = threads.value_or(processorCount());
  // True for --frames, --motion and --plan, since stageOption() gives null for a whole video and
  // for --count. This is a notice and not an error, so the run goes on.
  if (logGiven && stageOption(options.stage.mode) && options.stage.mode != EngineMode::Finish)
    options.run.notices.push_back(
        "NOTICE : --log is written by --finish; the stages before it keep "
        "their parts in --work");
  // Stacks and frame sequences come from a fixed camera or microscope.
  if (!modeGiven)
    options.cameraMode = asksForStack(options) ? CameraMode::Lock : CameraMode::Smooth;
  // The smooth path passes the motion's registration noise on to every frame: there a few
  // hundred keypoints find the motion and the refinement on the pixels makes it precise, which is
  // both faster and steadier. The lock registers as the stabilize tool does.
  const bool smooth = options.cameraMode == CameraMode::Smooth;
  // A typed --refine or --no-refine wins over the mode's default, which is on for smooth and off
  // for lock.
  options.alignment.refine = refine.value_or(smooth);
  // Frames differ from their reference or keyframe by small motions, which the pixels alone
  // register at a fraction of the keypoints' cost and as precisely, wherever one surface fills
  // the view. In a video something else often moves (a near object, people, leaves, parallax)
  // and pulls a fit on every pixel towards its own motion, where keypoints keep to the larger
  // surface: a video's frame goes to the keypoints where a part of the view would move on its
  // own from the pixels' registration. A stack's scene is fixed.
  options.alignment.direct = direct.value_or(true);
  // Depends on the kind of files and not on the camera mode, so a video in lock mode gets these
  // settings as well.
  if (!asksForStack(options)) {
    options.alignment.mostLocalShift = kVideoMostLocalShift;
    // The frames the pixels leave to keypoints are registered as the smooth mode's motion is, by
    // the selection under the model alone: on real footage the epipolar filter's draws took a
    // fifth to a third of the lock mode's time and changed no output's steadiness.
    if (options.alignment.direct) options.alignment.epipolarFilter = false;
  }
  // With no --band, the smooth mode takes band 0 and lock takes band 1; "--band 2" gives band 2 in
  // either.
  options.alignment.parameters.countBand = countBandLimits(band.value_or(smooth ? 0 : 1));
  // Goes first because it still changes the options, by naming the log, and because the other
  // checks look at the file names it has found present. When several rules are broken, the order
  // of the calls decides which message is given.
  checkRunFiles(arguments, options, positional.size(), logGiven);
  checkStage(arguments, options, given);
  checkStack(arguments, options, logGiven);
  checkCameraPath(arguments, options, given);
  checkEncoding(arguments, options, given);
  return options;
}
