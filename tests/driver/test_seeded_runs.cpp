// Whole runs with --seed and --log: seeded outputs are the epipolar pipeline's where its fit is
// sound, the same bytes whatever the threads, and the log gives every transform applied and how
// the run ended.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "matching/match.h"
#include "matching/orsa.h"
#include "registration/FeatureSet.h"
#include "registration/Reference.h"
#include "registration/Registration.h"
#include "registration/RunFiles.h"
#include "support/CornerError.h"
#include "support/LogText.h"
#include "support/RunFixture.h"

namespace {

struct LogRow {
  std::string frame, status, refine;
  libNumerics::Homography frameToReference;
};

struct Log {
  std::vector<std::string> comments;
  std::vector<LogRow> rows;
};

Log readLog(const std::string& path) {
  const LogText text = parseLog(readFile(path));
  EXPECT_EQ(text.columns.rfind("frame,status,keypoints,matches,kept,inliers,h00,", 0), 0u)
      << text.columns;
  Log log{text.comments, {}};
  for (const std::vector<std::string>& f : text.rows) {
    EXPECT_EQ(f.size(), 17u) << f[0];
    if (f.size() != 17u) continue;
    LogRow row{f[0], f[1], f[16], {}};
    for (int i = 0; i < 9; ++i) row.frameToReference.mat()(i / 3, i % 3) = std::stod(f[6 + i]);
    log.rows.push_back(row);
  }
  return log;
}

bool sameBytes(const CImageNdg& a, const CImageNdg& b) {
  return a.lireNbPixels() == b.lireNbPixels() &&
         std::memcmp(a.lireData(), b.lireData(), static_cast<size_t>(a.lireNbPixels())) == 0;
}

const char kRotationAndZoom[] =
    "--frames 5 --transform 1 --width 320 --height 240 --angle 2 --zoom 0.03 --shift 8";
// Whole-pixel shifts give exact matches, so the epipolar filter keeps only sound ones.
const char kWholePixelShifts[] =
    "--frames 5 --transform 1 --width 320 --height 240 --motion translate --shift 9";

CImageNdg inputFrame(const RunFixture& run, int index) {
  return CImageNdg(run.path("img_pgm/" + RunFixture::frameName(index) + ".pgm"), "pgm");
}

// Runs the tool on a generated five-frame sequence and reads its complete log.
Log runWithLog(const RunFixture& run, const std::string& options) {
  const RunFixture::Result result = run.run(options + " --log run.csv", 2);
  EXPECT_EQ(result.status, 0) << result.err;
  const Log log = readLog(run.path("run.csv"));
  EXPECT_EQ(log.rows.size(), 5u);
  EXPECT_FALSE(log.comments.empty() || log.comments.back() != "# complete");
  return log;
}

// Every output is its frame warped by the transform of its log row, to the last digit.
void expectOutputsWarpedByTheirLoggedTransforms(const RunFixture& run, const Log& log) {
  for (size_t row = 1; row < log.rows.size(); ++row) {
    const int index = static_cast<int>(row) + 1;
    EXPECT_TRUE(sameBytes(run.output(index), warpFrame(inputFrame(run, index),
                                                       log.rows[row].frameToReference.inverse())))
        << log.rows[row].frame;
  }
}

// The frame warped by the epipolar pipeline alone with the seeded filter's draws: ratio-test
// matches, the epipolar filter, the least-squares fit to what it kept.
CImageNdg epipolarPipelineOutput(const RunFixture& run, int index, std::uint64_t seed) {
  const CImageNdg reference = inputFrame(run, 1);
  const RunParameters parameters = readParameters(run.path("outputs.dir/stab_param.dat"));
  const CImageNdg mask =
      readMask(run.path("outputs.dir/mask.dat"), reference.lireHauteur(), reference.lireLargeur());
  const ReferenceState state = prepareReference(reference, mask, parameters.countBand);
  const CImageNdg frame = inputFrame(run, index);
  const FeatureSet features = FeatureSet::detect(*workingImage(pyramidLevel(frame, state.level)),
                                                 state.threshold, state.levelMask);
  std::unique_ptr<std::vector<Match>> matches(
      matchDescriptorP(state.features.descriptors(), features.descriptors()));
  RandomDraws draws(frameSeed(seed, index, 0));
  const std::vector<int> kept = orsaKeptIndices(*matches, draws);
  const std::optional<libNumerics::Homography> frameToReference =
      fitFrameToReference(*matches, kept, TransferModel::Similarity);
  EXPECT_TRUE(frameToReference);
  return warpFrame(frame, frameToReference.value_or(libNumerics::Homography()).inverse());
}

// Where the fitted transform is sound the output is the epipolar pipeline's, byte for byte; and
// every output is the frame warped by the transform its log row gives, to the last digit.
TEST(SeededRunTest, SoundFramesAreTheEpipolarPipelinesOutputAndTheLogGivesEveryTransform) {
  int registered = 0;
  for (const char* sequence : {kRotationAndZoom, kWholePixelShifts}) {
    SCOPED_TRACE(sequence);
    RunFixture run;
    ASSERT_EQ(run.generate(sequence), "");
    const Log log = runWithLog(run, "--seed 11");
    ASSERT_EQ(log.rows.size(), 5u);
    EXPECT_EQ(log.rows[0].status, "reference");
    for (int index = 2; index <= 5; ++index) {
      SCOPED_TRACE("frame " + std::to_string(index));
      const LogRow& row = log.rows[static_cast<size_t>(index - 1)];
      EXPECT_EQ(row.frame, RunFixture::frameName(index) + ".pgm");
      if (row.status == "registered") {
        ++registered;
        EXPECT_TRUE(sameBytes(run.output(index), epipolarPipelineOutput(run, index, 11)));
      }
    }
    expectOutputsWarpedByTheirLoggedTransforms(run, log);
  }
  EXPECT_GT(registered, 0) << "no frame took the epipolar fit, so nothing was compared with it";
}

// The log recovers the true motion: within the keypoints' accuracy, and far closer refined.
TEST(SeededRunTest, LogRecoversTheTrueMotion) {
  RunFixture run;
  ASSERT_EQ(run.generate(kRotationAndZoom), "");
  for (const auto& [options, tolerance] :
       {std::pair{"--seed 2", 0.5}, {"--seed 2 --refine", 0.1}}) {
    SCOPED_TRACE(options);
    const Log log = runWithLog(run, options);
    ASSERT_EQ(log.rows.size(), 5u);
    const std::vector<std::array<double, 9>> truth = run.trueMotions();
    ASSERT_EQ(truth.size(), 5u);
    for (size_t row = 1; row < 5; ++row)
      EXPECT_LT(cornerError(log.rows[row].frameToReference, fromRowMajor(truth[row]), 320, 240),
                tolerance)
          << log.rows[row].frame;
  }
}

// A refined transform is the one the output is warped by and the one the log gives.
TEST(SeededRunTest, RefinedTransformsAreLoggedAndApplied) {
  RunFixture run;
  ASSERT_EQ(run.generate(kRotationAndZoom), "");
  const Log log = runWithLog(run, "--seed 11 --refine");
  ASSERT_EQ(log.rows.size(), 5u);
  EXPECT_EQ(log.rows[0].refine, "none");
  for (size_t row = 1; row < log.rows.size(); ++row)
    EXPECT_EQ(log.rows[row].refine, "accepted") << log.rows[row].frame;
  expectOutputsWarpedByTheirLoggedTransforms(run, log);
}

TEST(SeededRunTest, SameSeedGivesTheSameBytesWhateverTheThreads) {
  RunFixture run;
  ASSERT_EQ(run.generate(kRotationAndZoom), "");
  std::vector<std::string> outputs;
  for (int threads : {1, 2, 2}) {
    const RunFixture::Result result = run.run("--log run.csv --seed 3", threads);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string bytes = readFile(run.path("run.csv"));
    for (int index = 1; index <= 5; ++index)
      bytes += readFile(run.path("img_stab/" + RunFixture::frameName(index) + "_stab.pgm"));
    outputs.push_back(bytes);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
}

// The log of a run with a frame that cannot be registered, and of a run that ends on an error:
// rows only for the frames written, then how the run ended.
TEST(SeededRunTest, LogSaysWhichFramesWereUnchangedAndHowTheRunEnded) {
  RunFixture run;
  ASSERT_EQ(run.generate("--frames 4 --transform 1 --width 320 --height 240 --flat 3"), "");
  RunFixture::Result result = run.run("--seed 1 --log run.csv", 1);
  ASSERT_EQ(result.status, 0) << result.err;
  Log log = readLog(run.path("run.csv"));
  ASSERT_EQ(log.rows.size(), 4u);
  EXPECT_EQ(log.rows[2].status, "unchanged-few-matches");
  EXPECT_EQ(result.err, "WARNING : image0003.pgm not registered (0 matches); written unchanged\n");
  EXPECT_TRUE(sameBytes(run.output(3), inputFrame(run, 3)));
  EXPECT_EQ(log.comments.back(), "# complete");

  writeFile(run.path("img_pgm/image0004.pgm"), "P5 320 240 255\n");  // cut short
  result = run.run("--seed 1 --log run.csv", 1);
  ASSERT_EQ(result.status, 1);
  log = readLog(run.path("run.csv"));
  ASSERT_EQ(log.rows.size(), 3u);
  EXPECT_EQ(log.rows[2].frame, "image0003.pgm");
  EXPECT_EQ(log.comments.back(),
            "# error: ERREUR FORMAT : ./img_pgm/image0004.pgm: the raster is shorter than the "
            "header declares");
}

}  // namespace
