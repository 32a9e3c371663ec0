// Registration's decision between the fitted transform, a refit and no transform, and the
// options that make it reproducible and recorded: --seed and --log.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "matching/match.h"
#include "matching/orsa.h"
#include "registration/FeatureSet.h"
#include "registration/Reference.h"
#include "registration/Registration.h"
#include "registration/RunFiles.h"
#include "support/RunFixture.h"
#include "support/SyntheticMatches.h"

namespace {

// --- the decision on matches --------------------------------------------------------------

// Frame points p2 map onto reference points p1 = H p2; the outliers keep their epipolar line
// (p2 moved 5 to 30 px away from a common epipole), so the epipolar filter keeps them.
SyntheticMatches planarWithEpipolarOutliers(const Eigen::Matrix3d& H, unsigned seed) {
  // One generator, seeded by the caller, feeds the points, the noise, the displacements and the
  // final shuffle. An added, removed or reordered draw therefore changes every later value, and
  // with it the match set that the test's inlier bounds rely on.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::uniform_real_distribution<double> along(5.0, 30.0);
  // The epipole lies outside the 640 by 480 frame the test uses, so the outliers are pushed in
  // similar but not identical directions, which is the kind of consistent pull that can bias a
  // least-squares fit.
  const Eigen::Vector2d epipole(900.0, -300.0);
  const auto map = [&](const Eigen::Vector2d& p) { return (H * p.homogeneous()).hnormalized(); };
  std::vector<Match> inliers, outliers;
  for (int i = 0; i < 50; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    // The reference point is passed first and the frame point second. The noise goes on the
    // reference side, 0.1 px standard deviation per axis, so a perfect fit would still leave about
    // 0.14 px of RMS distance.
    inliers.push_back(toMatch(map(p2) + Eigen::Vector2d(noise(rng), noise(rng)), p2));
  }
  for (int i = 0; i < 12; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    // The reference point stays the exact image of the original p2 while the frame point slides
    // along the line through the epipole. At least 5 px of displacement keeps an outlier well
    // clear of the 0.1 px inlier noise.
    outliers.push_back(toMatch(map(p2), p2 + along(rng) * (p2 - epipole).normalized()));
  }
  return shuffleIn(inliers, outliers, rng);
}

TEST(ChooseTransformTest, FitPulledByOutliersIsReplacedByARefitOnTheInliers) {
  Eigen::Matrix3d H;
  // The last row makes this a true projective map. For the corner (639, 479) the divisor is 1 +
  // 0.0639 - 0.0287 = 1.0352, which sends it to about (638.5, 449.8).
  H << 1.04, 0.03, -18.0, -0.02, 0.98, 9.0, 1e-4, -0.6e-4, 1.0;
  const SyntheticMatches set = planarWithEpipolarOutliers(H, 4);
  // The filter and the decision get generators of their own, so the number of draws the filter
  // consumes cannot shift those chooseTransform sees.
  RandomDraws orsaDraws(2);
  const std::vector<int> kept = orsaKeptIndices(set.matches, orsaDraws);
  RandomDraws draws(6);
  const FrameRegistration result =
      chooseTransform(set.matches, kept, 640, 480, TransferModel::Projective, draws);
  // This is fatal because the counts and distances below describe a refit and would mean little
  // for another treatment.
  ASSERT_EQ(result.treatment, FrameTreatment::Refitted);
  EXPECT_GE(result.inliers, 45) << "a few inliers may fall outside on their noise";
  // Only 50 matches follow H, so a count above 50 would prove that displaced matches were accepted
  // as inliers.
  EXPECT_LE(result.inliers, 50);
  EXPECT_LT(result.rmsError, 0.3);
  // Opposite corners are used because small errors in rotation, scale or perspective grow with
  // distance and show there first.
  for (const Eigen::Vector2d& corner : {Eigen::Vector2d(0, 0), Eigen::Vector2d(639, 479)}) {
    double x = corner.x(), y = corner.y();
    // The homography overwrites its two arguments, hence the copies x and y; the corner itself is
    // still needed for the expected position.
    result.frameToReference(x, y);
    EXPECT_LT((Eigen::Vector2d(x, y) - (H * corner.homogeneous()).hnormalized()).norm(), 0.15);
  }
}

TEST(ChooseTransformTest, SoundFitStandsBitForBit) {
  Eigen::Matrix3d H;
  // This matrix is a rotation with uniform scale, of the form (a, b; -b, a) with a = 0.99 and b =
  // 0.02, so the Similarity model can represent it exactly.
  H << 0.99, 0.02, 7.0, -0.02, 0.99, -5.0, 0.0, 0.0, 1.0;
  SyntheticMatches set = homographyMatches(0, 0, 1);
  std::mt19937 rng(3);
  for (int i = 0; i < 40; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    // No noise and no outliers are added here, so the first fit has nothing to be pulled by and
    // there is no reason to replace it.
    set.matches.push_back(toMatch((H * p2.homogeneous()).hnormalized(), p2));
  }
  RandomDraws orsaDraws(2);
  const std::vector<int> kept = orsaKeptIndices(set.matches, orsaDraws);
  libNumerics::Homography fitted;
  // The expected transform comes from calling the fit directly on the same matches and kept
  // indices that chooseTransform receives.
  ASSERT_TRUE(fitFrameToReference(set.matches, kept, TransferModel::Similarity, fitted));
  RandomDraws draws(6);
  const FrameRegistration result =
      chooseTransform(set.matches, kept, 640, 480, TransferModel::Similarity, draws);
  ASSERT_EQ(result.treatment, FrameTreatment::Registered);
  // The comparison is exact on purpose: a tolerance would also pass a refit that lands very near
  // the first fit. The index runs row by row, so i = 5 is row 1, column 2.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(result.frameToReference.mat()(i / 3, i % 3), fitted.mat()(i / 3, i % 3)) << i;
}

TEST(ChooseTransformTest, UnrelatedMatchesLeaveTheFrameUnchanged) {
  std::mt19937 rng(8);
  std::vector<Match> matches;
  // Both points of each pair are drawn independently, so no single transform relates them except
  // by chance.
  for (int i = 0; i < 40; ++i) matches.push_back(toMatch(randomPixel(rng), randomPixel(rng)));
  std::vector<int> kept(matches.size());
  // Every match is listed as kept, bypassing the epipolar filter, so the rejection has to come
  // from chooseTransform itself.
  for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<int>(i);
  RandomDraws draws(1);
  const FrameRegistration result =
      chooseTransform(matches, kept, 640, 480, TransferModel::Projective, draws);
  EXPECT_EQ(result.treatment, FrameTreatment::NoSoundTransform);
  EXPECT_FALSE(result.warped());
  // The warning takes its count from the result, so this also checks that all 40 matches were
  // recorded even though no transform was chosen.
  EXPECT_EQ(unregisteredWarning("image0007.pgm", result),
            "WARNING : image0007.pgm not registered (no transform fits enough of its 40 "
            "matches); written unchanged");
}

// --- whole runs with --seed and --log --------------------------------------------------------

struct LogRow {
  // All three are kept as the raw text of their columns, so tests compare the exact words the tool
  // writes.
  std::string frame, status, refine;
  libNumerics::Homography frameToReference;
};

struct Log {
  // Lines are stored whole, with their leading #, in file order. The tests read the last one to
  // learn how the run ended.
  std::vector<std::string> comments;
  // Rows keep file order; in a complete run that starts at frame 1, rows[k] belongs to frame k +
  // 1.
  std::vector<LogRow> rows;
};

// Splits on plain commas with no quoting rules. An empty line gives no fields.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) out.push_back(field);
  // getline reports no field after a final comma, so "a,b," would yield two fields instead of
  // three. The empty one is added here to keep the column count right.
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

// Checks with EXPECT because a function that returns a value cannot use gtest's ASSERT macros. A
// file that cannot be opened gives an empty log without a failure here, so callers check the row
// count.
Log readLog(const std::string& path) {
  Log log;
  std::ifstream in(path);
  bool header = true;
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. Comment lines are accepted before, between and after the rows.
    if (line.rfind("#", 0) == 0) {
      log.comments.push_back(line);
    } else if (header) {
      // The first line that is not a comment is taken as the column header; from then on such
      // lines are data.
      header = false;
      EXPECT_EQ(line.rfind("frame,status,keypoints,matches,kept,inliers,h00,", 0), 0u) << line;
    } else {
      const std::vector<std::string> f = fields(line);
      EXPECT_EQ(f.size(), 17u) << line;
      // A row of the wrong width is dropped after the failure is recorded, since the fixed indices
      // below reach up to f[16].
      if (f.size() != 17u) continue;
      LogRow row{f[0], f[1], f[16], {}};
      // The matrix fills columns 6 to 14 row by row: i = 5 reads f[11] into row 1, column 2.
      // Byte-exact checks on the outputs depend on the log printing enough digits for stod to
      // recover the value.
      for (int i = 0; i < 9; ++i) row.frameToReference.mat()(i / 3, i % 3) = std::stod(f[6 + i]);
      log.rows.push_back(row);
    }
  }
  return log;
}

bool sameBytes(const CImageNdg& a, const CImageNdg& b) {
  // The counts are compared first so that memcmp, which takes one byte per pixel, cannot read past
  // the shorter buffer.
  return a.lireNbPixels() == b.lireNbPixels() &&
         std::memcmp(a.lireData(), b.lireData(), static_cast<size_t>(a.lireNbPixels())) == 0;
}

void generate(const RunFixture& run, const std::string& options) {
  // The command goes through the shell: the output path is quoted to survive spaces, while the
  // options are left bare so that the shell splits them into arguments.
  const std::string command = std::string(STABILIZE_BINARY_DIR) + "/tools/make_sequence --out '" +
                              run.path("") + "' " + options;
  // A failed ASSERT returns from this helper only; the calling test carries on to its own checks.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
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
  // The log name is relative and is found again under the fixture's directory. Two threads are
  // used, so the callers also depend on rows being in frame order under parallel work.
  const RunFixture::Result result = run.run(options + " --log run.csv", 2);
  EXPECT_EQ(result.status, 0) << result.err;
  const Log log = readLog(run.path("run.csv"));
  EXPECT_EQ(log.rows.size(), 5u);
  // The empty test has to come first, because back() on an empty vector is undefined.
  EXPECT_FALSE(log.comments.empty() || log.comments.back() != "# complete");
  return log;
}

// Every output is its frame warped by the transform of its log row, to the last digit.
void expectOutputsWarpedByTheirLoggedTransforms(const RunFixture& run, const Log& log) {
  // Row 0 is the reference and is skipped; row 1 describes frame 2, hence the offset of one.
  for (size_t row = 1; row < log.rows.size(); ++row) {
    const int index = static_cast<int>(row) + 1;
    // The log maps frame to reference, whereas warpFrame is given the opposite direction, so the
    // matrix is inverted first.
    EXPECT_TRUE(sameBytes(run.output(index), warpFrame(inputFrame(run, index),
                                                       log.rows[row].frameToReference.inverse())))
        << log.rows[row].frame;
  }
}

// The frame warped by the epipolar pipeline alone with the seeded filter's draws: ratio-test
// matches, the epipolar filter, the least-squares fit to what it kept.
CImageNdg epipolarPipelineOutput(const RunFixture& run, int index, std::uint64_t seed) {
  const CImageNdg reference = inputFrame(run, 1);
  // The parameters and mask come from the run's own directory, so this recomputation works under
  // the same settings as the tool.
  const RunParameters parameters = readParameters(run.path("outputs.dir/stab_param.dat"));
  const CImageNdg mask =
      readMask(run.path("outputs.dir/mask.dat"), reference.lireHauteur(), reference.lireLargeur());
  const ReferenceState state = prepareReference(reference, mask, parameters.countBand);
  const CImageNdg frame = inputFrame(run, index);
  // The frame is detected at the pyramid level, threshold and mask settled on the reference, since
  // descriptors are matched against the reference's.
  const FeatureSet features = FeatureSet::detect(*workingImage(pyramidLevel(frame, state.level)),
                                                 state.threshold, state.levelMask);
  // The matcher returns a raw pointer, which the unique_ptr takes over and frees. Reference
  // descriptors go first, in the same order as the points of a match.
  std::unique_ptr<std::vector<Match>> matches(
      matchDescriptorP(state.features.descriptors(), features.descriptors()));
  // The draws start from the run seed and the frame number, so one frame can be recomputed without
  // replaying the others.
  RandomDraws draws(frameSeed(seed, index, 0));
  const std::vector<int> kept = orsaKeptIndices(*matches, draws);
  libNumerics::Homography frameToReference;
  // Similarity corresponds to the --transform 1 that both sequences are generated with.
  fitFrameToReference(*matches, kept, TransferModel::Similarity, frameToReference);
  return warpFrame(frame, frameToReference.inverse());
}

// Where the fitted transform is sound the output is the epipolar pipeline's, byte for byte; and
// every output is the frame warped by the transform its log row gives, to the last digit.
TEST(SeededRunTest, SoundFramesAreTheEpipolarPipelinesOutputAndTheLogGivesEveryTransform) {
  // Counts the frames really compared with the pipeline, so the test cannot pass merely because
  // every frame took another path.
  int registered = 0;
  for (const char* sequence : {kRotationAndZoom, kWholePixelShifts}) {
    SCOPED_TRACE(sequence);
    RunFixture run;
    generate(run, sequence);
    const Log log = runWithLog(run, "--seed 11");
    ASSERT_EQ(log.rows.size(), 5u);
    EXPECT_EQ(log.rows[0].status, "reference");
    for (int index = 2; index <= 5; ++index) {
      SCOPED_TRACE("frame " + std::to_string(index));
      const LogRow& row = log.rows[static_cast<size_t>(index - 1)];
      EXPECT_EQ(row.frame, RunFixture::frameName(index) + ".pgm");
      // Other statuses are not compared with the plain pipeline, but their outputs are still
      // checked against the logged transforms below.
      if (row.status == "registered") {
        ++registered;
        EXPECT_TRUE(sameBytes(run.output(index), epipolarPipelineOutput(run, index, 11)));
      }
    }
    expectOutputsWarpedByTheirLoggedTransforms(run, log);
  }
  EXPECT_GT(registered, 0) << "no frame took the epipolar fit, so nothing was compared with it";
}

// Where make_sequence's true frame-to-reference matrix puts the frame's corners, against where
// the logged one does: the largest distance, in pixels.
double cornerErrorAgainstTruth(const RunFixture& run, const LogRow& row, int index) {
  std::ifstream in(run.path("motion.txt"));
  std::array<double, 9> truth{};
  // Nine numbers are read per frame and each pass overwrites the last: for index 3, 27 values are
  // read and the final nine remain.
  for (int line = 1; line <= index; ++line)
    for (double& v : truth) in >> v;
  double largest = 0;
  // The corners are fixed for 320 by 240 frames and must change if the sequence's size does.
  for (const auto& [x0, y0] : {std::pair{0.0, 0.0}, {319.0, 0.0}, {0.0, 239.0}, {319.0, 239.0}}) {
    double x = x0, y = y0;
    row.frameToReference(x, y);
    // The true matrix is applied by hand, dividing by the third coordinate, so the reference value
    // does not depend on the homography class under test.
    const double w = truth[6] * x0 + truth[7] * y0 + truth[8];
    const double tx = (truth[0] * x0 + truth[1] * y0 + truth[2]) / w;
    const double ty = (truth[3] * x0 + truth[4] * y0 + truth[5]) / w;
    largest = std::max(largest, std::hypot(x - tx, y - ty));
  }
  return largest;
}

// The log recovers the true motion: within the keypoints' accuracy, and far closer refined.
TEST(SeededRunTest, LogRecoversTheTrueMotion) {
  RunFixture run;
  generate(run, kRotationAndZoom);
  // Both runs share one generated sequence, in pixels of tolerance 0.5 and then 0.1. The second
  // log must replace the first, or the row count would be wrong.
  for (const auto& [options, tolerance] :
       {std::pair{"--seed 2", 0.5}, {"--seed 2 --refine", 0.1}}) {
    SCOPED_TRACE(options);
    const Log log = runWithLog(run, options);
    ASSERT_EQ(log.rows.size(), 5u);
    for (int index = 2; index <= 5; ++index)
      EXPECT_LT(cornerErrorAgainstTruth(run, log.rows[static_cast<size_t>(index - 1)], index),
                tolerance)
          << "frame " << index;
  }
}

// A refined transform is the one the output is warped by and the one the log gives.
TEST(SeededRunTest, RefinedTransformsAreLoggedAndApplied) {
  RunFixture run;
  generate(run, kRotationAndZoom);
  const Log log = runWithLog(run, "--seed 11 --refine");
  ASSERT_EQ(log.rows.size(), 5u);
  EXPECT_EQ(log.rows[0].refine, "none");
  // All four moving frames must have their refinement accepted; otherwise the warp check below
  // could pass on unrefined transforms.
  for (size_t row = 1; row < log.rows.size(); ++row)
    EXPECT_EQ(log.rows[row].refine, "accepted") << log.rows[row].frame;
  expectOutputsWarpedByTheirLoggedTransforms(run, log);
}

TEST(SeededRunTest, SameSeedGivesTheSameBytesWhateverTheThreads) {
  RunFixture run;
  generate(run, kRotationAndZoom);
  std::vector<std::string> outputs;
  // One thread against two shows that the team size does not matter; the repeated two shows that
  // scheduling between equal runs does not either.
  for (int threads : {1, 2, 2}) {
    const RunFixture::Result result = run.run("--log run.csv --seed 3", threads);
    ASSERT_EQ(result.status, 0) << result.err;
    // The log is part of the compared bytes, so its row order and printed digits must repeat as
    // well as the images.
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
  generate(run, "--frames 4 --transform 1 --width 320 --height 240 --flat 3");
  RunFixture::Result result = run.run("--seed 1 --log run.csv", 1);
  ASSERT_EQ(result.status, 0) << result.err;
  Log log = readLog(run.path("run.csv"));
  ASSERT_EQ(log.rows.size(), 4u);
  EXPECT_EQ(log.rows[2].status, "unchanged-few-matches");
  EXPECT_EQ(result.err, "WARNING : image0003.pgm not registered (0 matches); written unchanged\n");
  // A frame without a transform is still written, with exactly its input pixels.
  EXPECT_TRUE(sameBytes(run.output(3), inputFrame(run, 3)));
  EXPECT_EQ(log.comments.back(), "# complete");

  // The header promises 320 x 240 = 76800 bytes of raster and none follow. The second run reuses
  // the directory, so its log must replace the earlier complete one.
  writeFile(run.path("img_pgm/image0004.pgm"), "P5 320 240 255\n");  // cut short
  result = run.run("--seed 1 --log run.csv", 1);
  ASSERT_EQ(result.status, 1);
  log = readLog(run.path("run.csv"));
  // Frame 4 gets no row, while frames 1 to 3, finished before the error, keep theirs.
  ASSERT_EQ(log.rows.size(), 3u);
  EXPECT_EQ(log.rows[2].frame, "image0003.pgm");
  EXPECT_EQ(log.comments.back(),
            "# error: ERREUR FORMAT : ./img_pgm/image0004.pgm: the raster is shorter than the "
            "header declares");
}

// Options may come before or after the directory; a bad one stops the run before anything is
// read or written.
TEST(CommandLineOptionsTest, GoodAndBadForms) {
  struct Row {
    const char* arguments;
    int status;
    const char* error;  // the whole of standard error
  };
  // The seed limit is 2^64 - 1, so the value ending in 616 is the first that does not fit. The ''
  // row relies on the shell to pass a real empty argument.
  const Row rows[] = {
      {"--seed 5 img_pgm", 0, ""},
      {"img_pgm --seed=5 --log run.csv", 0, ""},
      {"--log=run.csv", 0, ""},
      {"img_pgm extra", 0, "WARNING : extra argument \"extra\" ignored\n"},
      {"--seed", 1, "ERROR : --seed needs a value (see stabilize --help)\n"},
      {"--seed -1", 1,
       "ERROR : --seed takes a whole number from 0 to 18446744073709551615, not \"-1\" (see "
       "stabilize --help)\n"},
      {"--seed 18446744073709551616", 1,
       "ERROR : --seed takes a whole number from 0 to 18446744073709551615, not "
       "\"18446744073709551616\" (see stabilize --help)\n"},
      {"--seed 1x", 1,
       "ERROR : --seed takes a whole number from 0 to 18446744073709551615, not \"1x\" (see "
       "stabilize --help)\n"},
      {"--log", 1, "ERROR : --log needs a value (see stabilize --help)\n"},
      {"''", 1,
       "WARNING : empty input directory argument; frames are searched in /\nERROR : no frame "
       "found in / (expected image0001.pgm ... image0099.pgm, readable and writable)\n"},
      {"--log=", 1, "ERROR : --log needs a file name (see stabilize --help)\n"},
      {"--index-offset 998 --seed 1", 0, ""},
      {"--index-offset=-2", 1,
       "ERROR : --index-offset takes a whole number from 0 to 1000000000, not \"-2\" (see "
       "stabilize --help)\n"},
      {"--frobnicate", 1, "ERROR : unknown option --frobnicate (see stabilize --help)\n"},
      {"--log no/such/dir/run.csv", 1,
       "ERROR : log no/such/dir/run.csv cannot be written (No such file or directory)\n"},
      {"--log img_stab", 1, "ERROR : log img_stab cannot be written (Is a directory)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    // Each row gets a fresh directory, so an output left by an earlier row cannot affect the
    // hasOutput check.
    RunFixture run;
    // Frames of one constant value give no matches, which is why every accepted command line also
    // ends with the warning for frame 2.
    run.writeFrame(1, CImageNdg(24, 32, 40));
    run.writeFrame(2, CImageNdg(24, 32, 50));
    const RunFixture::Result result = run.run(row.arguments, 1);
    EXPECT_EQ(result.status, row.status);
    if (row.status == 0) {
      EXPECT_EQ(result.err, std::string(row.error) +
                                "WARNING : image0002.pgm not registered (0 matches); written "
                                "unchanged\n");
    } else {
      EXPECT_EQ(result.err, row.error);
      EXPECT_EQ(result.out, "");
      // Even the reference frame, which needs no registration, must not have been written.
      EXPECT_FALSE(run.hasOutput(1)) << "nothing may be written after a bad option";
    }
  }
}

}  // namespace
