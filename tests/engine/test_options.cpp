/*
 * Checks how the words of a command line become EngineOptions, or one error message. The parse
 * helper builds an argument array and calls parseEngineOptions, so a test only lists words and
 * reads the fields that result. Much depends on the two file names: they decide whether a run is a
 * video or a stack, and with that the default camera mode, refinement and registration settings.
 * The last test runs a table of refused command lines and looks for a fragment of the message in
 * what is thrown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/options/EngineOptions.h"
#include "platform/ThreadCount.h"
#include "support/ThrownMessage.h"

namespace {

// Puts the program name in front, as the parser expects of argv[0]. The array has no null pointer
// at its end, unlike the one main receives, so the parser must go by the count. Both vectors are
// gone on return, so the options must own whatever text the tests read from them.
EngineOptions parse(std::vector<std::string> words) {
  words.insert(words.begin(), "stabilize-video");
  std::vector<const char*> argv;
  // The pointers refer into `words`, so they are collected only after the insert, which may move
  // the strings.
  for (const std::string& word : words) argv.push_back(word.c_str());
  return parseEngineOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(EngineOptionsTest, DefaultsAndTheLogBesideOut) {
  // The folder name has a dot of its own, to show that only the file name's extension is replaced
  // by .log.csv.
  const EngineOptions o = parse({"in.mp4", "dir.v2/out.mp4"});
  EXPECT_EQ(o.stage.mode, EngineMode::WholeVideo);
  EXPECT_EQ(o.run.input, "in.mp4");
  EXPECT_EQ(o.run.output, "dir.v2/out.mp4");
  EXPECT_EQ(o.run.logPath, "dir.v2/out.log.csv");
  EXPECT_EQ(o.alignment.seed, std::uint64_t{1});
  // The value for a smooth video; further down, lock mode starts at 1000 and --band=2 gives 3000.
  EXPECT_EQ(o.alignment.parameters.countBand.lowest, 300);
  EXPECT_EQ(o.alignment.parameters.model, libNumerics::TransformModel::Similarity);
  EXPECT_TRUE(o.encoding.copyAudio);
  EXPECT_EQ(o.run.threads, processorCount());  // resolved once, by the parser
  // Without an extension the suffix is simply added. Cutting at the last dot of the whole path
  // would give dir.log.csv instead.
  EXPECT_EQ(parse({"in", "dir.v2/out"}).run.logPath, "dir.v2/out.log.csv");
  // A leading dot starts the name rather than an extension, so the name is kept whole.
  EXPECT_EQ(parse({"in", ".hidden"}).run.logPath, ".hidden.log.csv");
}

TEST(EngineOptionsTest, OptionsBeforeOrAfterTheNamesWithOrWithoutEquals) {
  // Mixes options before, between and after the two names, with values given both as the next word
  // and after an equals sign. The names are the words that are neither options nor values of
  // options.
  const EngineOptions o = parse({"--projective", "--band=2", "in.mkv", "--threads", "3", "out.mkv",
                                 "--seed=99", "--refine", "--no-audio", "--log", "l.csv",
                                 "--overwrite", "--codec", "ffv1", "--mask=m.txt"});
  EXPECT_EQ(o.alignment.parameters.model, libNumerics::TransformModel::Projective);
  EXPECT_EQ(o.alignment.parameters.countBand.lowest, 3000);
  EXPECT_EQ(o.run.threads, 3);
  EXPECT_EQ(o.alignment.seed, std::uint64_t{99});
  EXPECT_TRUE(o.alignment.refine);
  EXPECT_FALSE(o.encoding.copyAudio);
  EXPECT_EQ(o.run.logPath, "l.csv");
  EXPECT_TRUE(o.run.overwrite);
  EXPECT_EQ(o.encoding.codec, "ffv1");
  EXPECT_EQ(o.run.maskPath, "m.txt");
  // --jobs sets the same field as --threads.
  EXPECT_EQ(parse({"--jobs=2", "a", "b"}).run.threads, 2);
  using Options = std::vector<std::pair<std::string, std::string>>;
  // Repeated options add up in order, and the split is at the first equals sign:
  // x264-params=a=1:b=2 gives the key x264-params and the value a=1:b=2. The parentheses around
  // the expected list keep the macro from splitting it at its commas.
  EXPECT_EQ(parse({"a", "b", "--encoder-option", "crf=18", "--encoder-option=x264-params=a=1:b=2"})
                .encoding.encoderOptions,
            (Options{{"crf", "18"}, {"x264-params", "a=1:b=2"}}));
}

TEST(EngineOptionsTest, StagesCountAndNamesAfterDoubleDash) {
  EngineOptions o = parse({"in", "out", "--frames", "11:20", "--work", "w", "--mode", "lock"});
  EXPECT_EQ(o.stage.mode, EngineMode::FrameRange);
  EXPECT_EQ(o.stage.frames.first, 11);
  EXPECT_EQ(o.stage.frames.last, 20);
  EXPECT_EQ(o.stage.workDirectory, "w");
  // With nothing after the colon the end stays unset, which differs from a range ending at a given
  // frame.
  o = parse({"in", "out", "--frames=21:", "--work=w", "--mode=lock"});
  EXPECT_EQ(o.stage.frames.first, 21);
  EXPECT_EQ(o.stage.frames.last, std::nullopt);  // to the end
  EXPECT_EQ(parse({"in", "out", "--finish", "--work", "w", "--mode", "lock"}).stage.mode,
            EngineMode::Finish);
  // Counting needs the input alone, so no output name is given.
  EXPECT_EQ(parse({"--count", "in"}).stage.mode, EngineMode::Count);
  // No --mode is given, because the motion and plan stages belong to the smooth mode, the default
  // for a video; the table of mistakes refuses --plan together with lock.
  o = parse({"in", "out", "--motion", "5:9", "--work", "w"});
  EXPECT_EQ(o.stage.mode, EngineMode::MotionRange);
  EXPECT_EQ(o.stage.frames.first, 5);
  EXPECT_EQ(o.stage.frames.last, 9);
  EXPECT_EQ(parse({"in", "out", "--plan", "--work", "w"}).stage.mode, EngineMode::Plan);
  // After a bare -- the words are file names even if they start with dashes.
  o = parse({"--", "-in.mp4", "--out.mp4"});
  EXPECT_EQ(o.run.input, "-in.mp4");
  EXPECT_EQ(o.run.output, "--out.mp4");
}

TEST(EngineOptionsTest, StacksLockByDefaultAndTakeTheirOwnOptions) {
  EngineOptions o = parse({"in.mp4", "out.mp4"});
  EXPECT_EQ(o.cameraMode, CameraMode::Smooth);
  EXPECT_EQ(o.stack.reference.kind, ReferenceKind::First);
  EXPECT_EQ(o.stack.border, BorderMode::Black);
  // A TIFF or a numbered image name at either end is enough to make the run a stack, and a stack
  // defaults to lock.
  EXPECT_EQ(parse({"in.tif", "out.mp4"}).cameraMode, CameraMode::Lock);
  EXPECT_EQ(parse({"in.mp4", "out_%03d.png"}).cameraMode, CameraMode::Lock);
  // A number pattern alone does not make a stack: with a video extension the name is still a
  // video.
  EXPECT_EQ(parse({"frame%04d.mkv", "out%d.mp4"}).cameraMode, CameraMode::Smooth);  // videos
  EXPECT_EQ(parse({"in.mp4", "out.mp4", "--mode", "lock"}).cameraMode, CameraMode::Lock);
  // The extension is matched whatever its case, and median:7 is split into the method and its
  // frame count.
  o = parse({"in.TIFF", "d/out_%05d.png", "--reference", "median:7", "--border=nan"});
  EXPECT_EQ(o.stack.reference.kind, ReferenceKind::Median);
  EXPECT_EQ(o.stack.reference.frames, 7);
  EXPECT_EQ(o.stack.border, BorderMode::Nan);
  // The pattern goes together with the underscore before it, so out_%05d becomes out.
  EXPECT_EQ(o.run.logPath, "d/out.log.csv");  // beside the frames, not a name with a '%' in it
  // Nothing is left of the name once the pattern is removed, so "frames" takes its place.
  EXPECT_EQ(parse({"in.tif", "d/%05d.png"}).run.logPath, "d/frames.log.csv");
  EXPECT_EQ(parse({"in.tif", "o.tif", "--reference", "mean:2"}).stack.reference.kind,
            ReferenceKind::Mean);
  // The word before the colon is neither mean nor median, so the whole text is a file name, colon
  // included.
  o = parse({"in.tif", "o.tif", "--reference", "dark:frame.tif", "--report", "r.txt"});
  EXPECT_EQ(o.stack.reference.kind, ReferenceKind::File);
  EXPECT_EQ(o.stack.reference.file, "dark:frame.tif");
  EXPECT_EQ(o.run.reportPath, "r.txt");
  // The log is the value of --apply; the input and output names follow as usual.
  o = parse({"--apply", "run.log.csv", "c2.tif", "c2-out.tif", "--border", "crop"});
  EXPECT_EQ(o.stack.applyLogPath, "run.log.csv");
  EXPECT_EQ(o.run.input, "c2.tif");
  EXPECT_EQ(o.run.output, "c2-out.tif");
  EXPECT_EQ(o.stack.border, BorderMode::Crop);
  // On the pixels first unless --registration design. A video's parts of the view may not move
  // on their own from a registration on the pixels; a stack's scene is fixed.
  EXPECT_TRUE(parse({"in.mp4", "out.mp4", "--mode", "lock"}).alignment.direct);
  EXPECT_TRUE(parse({"in.mp4", "out.mp4"}).alignment.direct);
  EXPECT_TRUE(parse({"in.mp4", "out.mp4"}).alignment.mostLocalShift);
  EXPECT_FALSE(parse({"in.tif", "out.tif"}).alignment.mostLocalShift);
  // A video's keypoints, where the pixels fail, go without the epipolar filter, unless as
  // stabilize registers.
  EXPECT_FALSE(parse({"in.mp4", "out.mp4", "--mode", "lock"}).alignment.epipolarFilter);
  EXPECT_TRUE(parse({"in.mp4", "out.mp4", "--mode", "lock", "--registration", "design"})
                  .alignment.epipolarFilter);
  EXPECT_TRUE(parse({"in.tif", "out.tif"}).alignment.epipolarFilter);
  // Naming fast gives the same result as leaving the option out; of the two values only design
  // turns the direct registration off.
  EXPECT_TRUE(parse({"in.mp4", "out.mp4", "--registration", "fast"}).alignment.direct);
  EXPECT_TRUE(parse({"in.tif", "out.tif"}).alignment.direct);
  EXPECT_TRUE(parse({"in.tif", "out.tif", "--registration", "fast"}).alignment.direct);
  EXPECT_FALSE(parse({"in.tif", "out.tif", "--registration=design"}).alignment.direct);
  EXPECT_FALSE(parse({"in.mp4", "out.mp4", "--registration", "design"}).alignment.direct);
}

TEST(EngineOptionsTest, CameraModeAndItsKnobs) {
  // Names without an extension count as videos, which is why "a" and "b" serve for the video cases
  // here and in the table of mistakes.
  EngineOptions o = parse({"a", "b"});
  EXPECT_EQ(o.cameraMode, CameraMode::Smooth);
  EXPECT_EQ(o.path.zoom, std::nullopt);  // the least that covers
  EXPECT_EQ(o.path.maxZoom, 1.25);
  EXPECT_EQ(o.path.smoothness, 1);
  // The default for refinement follows the camera mode: on for smooth, off for lock and for
  // stacks. Either flag overrides it, and the later one wins when both are given.
  EXPECT_TRUE(o.alignment.refine);
  EXPECT_FALSE(parse({"a", "b", "--no-refine"}).alignment.refine);
  o = parse({"a", "b", "--mode", "lock"});
  EXPECT_FALSE(o.alignment.refine);
  EXPECT_EQ(o.alignment.parameters.countBand.lowest, 1000);
  // Asked for explicitly, band 1 gives a smooth video the same 1000 that lock mode has by default.
  EXPECT_EQ(parse({"a", "b", "--band", "1"}).alignment.parameters.countBand.lowest, 1000);
  EXPECT_FALSE(parse({"a.tif", "b.tif"}).alignment.refine);
  EXPECT_TRUE(parse({"a.tif", "b.tif", "--refine"}).alignment.refine);
  EXPECT_FALSE(parse({"a", "b", "--refine", "--no-refine"}).alignment.refine);
  o = parse({"a", "b", "--mode", "smooth", "--zoom", "1.1", "--max-zoom=2", "--smoothness", "3.5",
             "--report", "r.json"});
  EXPECT_EQ(o.cameraMode, CameraMode::Smooth);
  EXPECT_EQ(o.path.zoom, 1.1);
  EXPECT_EQ(o.path.maxZoom, 2);
  EXPECT_EQ(o.path.smoothness, 3.5);
  EXPECT_EQ(o.run.reportPath, "r.json");
  // The last --zoom counts, and auto clears the 3 given before it back to unset.
  EXPECT_EQ(parse({"a", "b", "--zoom", "3", "--zoom", "auto"}).path.zoom, std::nullopt);
}

TEST(EngineOptionsTest, RandomSeedsDiffer) {
  // Two separate parses must draw different seeds; this can fail only if both draws happen to
  // coincide.
  EXPECT_NE(parse({"a", "b", "--seed", "random"}).alignment.seed,
            parse({"a", "b", "--seed", "random"}).alignment.seed);
}

TEST(EngineOptionsTest, MistakesAreOneMessageEach) {
  // Pairs a command line with a fragment of its message. The limits are tried just outside: 257
  // threads, frame 0, the range 3:2. The nan row matters because comparisons with NaN are false,
  // so a check for too small or too large would let it through. In --band -1 the word after the
  // option is still read as its value, dash and all. The later rows combine options that are valid
  // by themselves but not together, or not for that kind of file.
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"a", "b", "--frames", "0:4", "--work", "w"}, "--frames takes a whole number from 1"},
      {{"a", "b", "--frames", "x:4", "--work", "w"}, "--frames takes a whole number"},
      {{"a", "b", "--threads"}, "--threads needs a value"},
      {{"a", "b", "--threads", "257"}, "--threads takes a whole number from 1 to 256"},
      {{"a", "b", "--band", "-1"}, "--band takes a whole number from 0 to 2"},
      {{"--count"}, "--count needs IN"},
      {{"a", "", "--seed", "2"}, "an empty file name"},
      {{"a", "b", "--finish"}, "--finish needs --work DIR"},
      {{"a", "b", "--plan", "--work", "w", "--mode", "lock"}, "--plan is a stage of the smooth"},
      {{"a", "b", "--motion", "3:2", "--work", "w"}, "--motion 3:2 is an empty range"},
      {{"a", "b", "--motion", "1:2"}, "--motion needs --work DIR"},
      {{"a", "b", "--mode", "still"}, "--mode takes lock or smooth"},
      {{"a", "b", "--zoom", "5"}, "--zoom takes a number from 1 to 4"},
      {{"a", "b", "--max-zoom", "nan"}, "--max-zoom takes a number from 1 to 4"},
      {{"a", "b", "--smoothness", "0"}, "--smoothness takes a number from 0.01 to 100"},
      {{"a", "b", "--work", ""}, "--work needs a folder"},
      {{"a", "b", "--encoder-option", "crf"}, "--encoder-option takes KEY=VALUE, not \"crf\""},
      {{"a", "b", "--encoder-option", "=1"}, "--encoder-option takes KEY=VALUE"},
      {{"a", "b", "-x"}, "unknown option -x (a file name starting with - goes after --"},
      {{"a.mp4", "b.mp4", "--reference", "mean:3"}, "--reference and --border are for stacks"},
      {{"a.mp4", "b.mp4", "--border", "crop"}, "--reference and --border are for stacks"},
      {{"a.tif", "b.tif", "--border", "white"}, "--border takes black, nan or crop"},
      {{"a.tif", "b.tif", "--reference", "mean:0"}, "--reference mean takes a whole number"},
      {{"a.tif", "b.tif", "--reference", "median:"}, "--reference median takes a whole number"},
      {{"a.tif", "b.tif", "--mode", "pan"}, "--mode takes lock or smooth"},
      {{"a.tif", "b.tif", "--registration", "quick"},
       "--registration takes fast or design, not \"quick\""},
      {{"a.tif", "b.tif", "--frames", "1:5", "--work", "w"}, "are for videos"},
      {{"--apply", "l.csv", "a.tif", "b.tif", "--log", "x.csv"}, "--apply writes no log"},
      {{"--apply", "l.csv", "a.tif", "b.tif", "--reference", "mean:2"}, "--reference goes"},
      {{"--apply", "", "a.tif", "b.tif"}, "--apply needs a log file"},
      // Options the run would ignore.
      {{"a", "b", "--frames", "1:5", "--finish", "--work", "w"}, "--frames and --finish are sep"},
      {{"a", "b", "--plan", "--motion", "1:5", "--work", "w"}, "--motion and --plan are separate"},
      {{"a", "b", "--mode", "lock", "--max-zoom", "2"}, "--max-zoom is for the smooth mode of"},
      {{"a", "b", "--mode=lock", "--smoothness=50"}, "--smoothness is for the smooth mode"},
      {{"a", "b", "--mode", "lock", "--zoom", "auto"}, "--mode lock does not use it"},
      {{"a.tif", "b.tif", "--max-zoom", "3"},
       "--max-zoom is for the smooth mode of videos; a stack"},
      {{"a.tif", "b.tif", "--mode", "smooth"}, "--mode smooth is for videos"},
      {{"a", "b", "--mode", "lock", "--finish", "--work", "w", "--report", "r"},
       "not to the stages"},
      {{"a", "b", "--mode", "lock", "--frames", "1:", "--work", "w", "--report", "r"}, "--report:"},
      {{"a.mp4", "b.tif", "--codec", "ffv1"}, "--codec is for a video OUT; b.tif is a stack"},
      {{"a.mp4", "b_%03d.png", "--encoder-option", "crf=1"}, "--encoder-option is for a video"},
      {{"a.mp4", "b.tiff", "--no-audio"}, "--no-audio is for a video OUT"},
  };
  for (const auto& row : rows) {
    const std::string& message = row.second;
    // The parsed options are dropped, since only the message matters; parse takes its words by
    // value, so the table stays unchanged.
    const std::string thrown = thrownMessage([&] { parse(row.first); });
    // These checks do not stop the test, so one run reports the failing rows together, with the
    // text that was thrown.
    EXPECT_NE(thrown.find(message), std::string::npos) << thrown;
    // Whatever the mistake, the message must also point to the help.
    EXPECT_NE(thrown.find("(see stabilize-video --help)"), std::string::npos) << thrown;
  }
}

}  // namespace
