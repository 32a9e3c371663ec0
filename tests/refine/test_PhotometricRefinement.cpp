#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "refine/PhotometricRefinement.h"
#include "refine/RefinementPyramid.h"
#include "support/SyntheticScene.h"

namespace {

using libNumerics::Homography;

constexpr int kHeight = 128;
constexpr int kWidth = 128;

// Three pyramid levels on the small fixtures, as a large frame would have.
RefinementSettings smallImageSettings() {
  RefinementSettings settings;
  // 128 halved twice is 32, which gives the three levels asserted below.
  settings.coarsestWidth = 32;
  return settings;
}

// 127 everywhere excludes nothing; a test that needs excluded pixels sets them to 0 in its own
// mask.
CImageNdg fullMask() { return CImageNdg(kHeight, kWidth, 127); }

// The reference shows the scene as it is: reference pixels are scene coordinates.
CImageNdg renderReference(const SyntheticScene& scene) {
  return renderFrame(scene, Homography(), kHeight, kWidth);
}

// A similarity about the image centre: rotation (degrees), zoom, then translation.
Homography similarity(double degrees, double zoom, double tx, double ty) {
  const double t = degrees * std::acos(-1.0) / 180;
  const double a = zoom * std::cos(t), b = zoom * std::sin(t);
  // The middle of the pixel centres: 0.5 * 127 = 63.5.
  const double cx = 0.5 * (kWidth - 1), cy = 0.5 * (kHeight - 1);
  // The last column undoes what rotation and zoom do to the centre. At (cx, cy) the first row
  // gives a * cx + b * cy + cx + tx - a * cx - b * cy = cx + tx, so the centre moves by exactly
  // (tx, ty).
  return makeHomography(
      {a, b, cx + tx - a * cx - b * cy, -b, a, cy + ty + b * cx - a * cy, 0, 0, 1});
}

// The similarity's bottom row is 0 0 1, so the product keeps the bottom row of the right-hand
// matrix. Its terms are small but matter: at x = 127 the divisor changes by 2.1e-5 * 127 = 0.0027,
// which shifts that point by about a third of a pixel.
Homography projective() {
  return similarity(1.3, 1.01, 1.37, -0.61) *
         makeHomography({1.004, 0.006, -0.3, -0.003, 0.997, 0.2, 2.1e-5, -1.6e-5, 1});
}

double cornerError(const Homography& a, const Homography& b) {
  return cornerDistance(a, b, kWidth, kHeight);
}

// Checks the form of a result, not its accuracy. Both models need a last element of 1; a
// similarity also needs zero perspective terms, equal diagonal terms and opposite off-diagonal
// ones, the layout similarity() writes.
void expectInModel(const Homography& h, RefineModel model) {
  const auto& m = h.mat();
  EXPECT_DOUBLE_EQ(m(2, 2), 1.0);
  if (model == RefineModel::Similarity) {
    EXPECT_EQ(m(2, 0), 0.0);
    EXPECT_EQ(m(2, 1), 0.0);
    EXPECT_DOUBLE_EQ(m(0, 0), m(1, 1));
    EXPECT_DOUBLE_EQ(m(0, 1), -m(1, 0));
  }
}

// One row of the parameter table. The model is used twice: to prepare the reference and to choose
// the form the result is checked against.
struct Case {
  std::string name;
  RefineModel model;
  Homography frameToReference;  // truth
  Homography startError;        // the estimate is startError * truth
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecoversKnownTransformTest : public ::testing::TestWithParam<Case> {};

// A keypoint-like estimate, off by about half a pixel to a pixel and a half at the corners, is
// refined to the true sub-pixel transform.
TEST_P(RecoversKnownTransformTest, ToAHundredthOfAPixel) {
  const Case& c = GetParam();
  const SyntheticScene scene(11);
  const CImageNdg reference = renderReference(scene);
  const CImageNdg frame = renderFrame(scene, c.frameToReference, kHeight, kWidth);
  // The right factor acts first: the truth takes a frame pixel to the reference, then the error
  // displaces it there, in reference pixels.
  const Homography estimate = c.startError * c.frameToReference;
  // Guards the test itself, since a start already near the truth would prove little. The pure
  // shift, for example, begins sqrt(0.6 * 0.6 + 0.5 * 0.5) = 0.78 pixels off.
  ASSERT_GT(cornerError(estimate, c.frameToReference), 0.4);

  const RefinementReference prepared(reference, fullMask(), c.model, smallImageSettings());
  ASSERT_EQ(prepared.levelCount(), 3);
  const RefinementResult result = refineFrameToReference(prepared, frame, estimate);
  EXPECT_TRUE(result.accepted) << result.reason;
  EXPECT_LT(cornerError(result.frameToReference, c.frameToReference), 0.01);
  EXPECT_LT(result.errorAfter, result.errorBefore);
  // The reported shift is the corner movement from the estimate to the result, so it is checked
  // against the same distance measured here.
  EXPECT_NEAR(result.shift, cornerError(estimate, result.frameToReference), 0.05);
  expectInModel(result.frameToReference, c.model);
}

// The last argument turns each case name into part of the test name, where GoogleTest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Models, RecoversKnownTransformTest,
    ::testing::Values(Case{"SubPixelShift", RefineModel::Similarity, similarity(0, 1, 3.37, -2.71),
                           similarity(0, 1, 0.6, 0.5)},
                      Case{"Similarity", RefineModel::Similarity, similarity(2.2, 1.03, -4.3, 1.6),
                           similarity(0.4, 0.995, -0.5, 0.3)},
                      Case{"Homography", RefineModel::Projective, projective(),
                           makeHomography({1.003, 0.002, 0.4, -0.004, 0.998, -0.5, 1e-5, -2e-5,
                                           1})}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A way of spoiling the frame, applied pixel by pixel to the clean scene value. The result need
// not be a valid grey level, as the test rounds and clamps it. A null masked function leaves the
// mask full.
struct Disturbance {
  std::string name;
  // Grey level of frame pixel (row i, column j) given the scene's clean value there.
  std::function<double(int, int, double)> frameGrey;
  // Excluded pixels (mask 0), in frame and reference alike.
  std::function<bool(int, int)> masked;
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

class IgnoresDisturbanceTest : public ::testing::TestWithParam<Disturbance> {};

TEST_P(IgnoresDisturbanceTest, AndStillRecoversTheTransform) {
  const Disturbance& d = GetParam();
  const SyntheticScene scene(23);
  const Homography truth = similarity(-1.4, 0.985, 2.43, 1.18);
  const Homography estimate = similarity(0.3, 1.004, 0.4, -0.5) * truth;
  CImageNdg reference = renderReference(scene);
  CImageNdg frame(kHeight, kWidth, -1);
  CImageNdg mask = fullMask();
  for (int i = 0; i < kHeight; ++i)
    for (int j = 0; j < kWidth; ++j) {
      double x = j, y = i;
      // Maps the point in place from frame to reference coordinates, which are also scene
      // coordinates, so the scene is read where this pixel looks. x is the column and y the row.
      truth(x, y);
      const double v = std::round(d.frameGrey(i, j, scene(x, y)));
      // Clamped before the cast, because converting a double outside the range of unsigned char is
      // undefined. With 1.25 * clean - 18, a clean 230 gives 269.5, rounds to 270 and is held at
      // 255; a clean 10 gives -5.5 and is held at 0.
      frame(i, j) = static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
      // The function is tested first: calling an empty std::function throws.
      if (d.masked && d.masked(i, j)) mask(i, j) = 0;
    }
  const RefinementReference prepared(reference, mask, RefineModel::Similarity,
                                     smallImageSettings());
  const RefinementResult result = refineFrameToReference(prepared, frame, estimate);
  EXPECT_TRUE(result.accepted) << result.reason;
  EXPECT_LT(cornerError(result.frameToReference, truth), 0.02);
}

// A bright checkerboard in the frame only, over an eighth of the image: a moving object.
double withOccluder(int i, int j, double clean) {
  // Integer division makes squares of 4 by 4 pixels aligned to the image origin. The region is 40
  // * 50 = 2000 of 16384 pixels.
  if (i >= 20 && i < 60 && j >= 70 && j < 120) return ((i / 4 + j / 4) % 2) ? 240 : 30;
  return clean;
}

// A fixed overlay over more than half of every frame (a caption band that does not move with
// the scene): robust weights alone would side with it, the mask removes it.
bool inOverlay(int i, int) { return i >= 56; }
// Rows 56 to 127 are 72 of 128. An amplitude of 60 around 128 stays between 68 and 188, so the
// overlay is never clamped.
double withOverlay(int i, int j, double clean) {
  return inOverlay(i, j) ? 128 + 60 * std::sin(0.7 * j) * std::cos(0.45 * i) : clean;
}

INSTANTIATE_TEST_SUITE_P(
    Disturbances, IgnoresDisturbanceTest,
    ::testing::Values(Disturbance{"MovingOccluder", withOccluder, nullptr},
                      Disturbance{"BrighterAndMoreContrast",
                                  [](int, int, double clean) { return 1.25 * clean - 18; },
                                  nullptr},
                      Disturbance{"DarkerAndFlatter",
                                  [](int, int, double clean) { return 0.7 * clean + 9; }, nullptr},
                      Disturbance{"MaskedOverlay", withOverlay, inOverlay}),
    [](const ::testing::TestParamInfo<Disturbance>& info) { return info.param.name; });

// The first start is 7.5 pixels off. The second turns the corners, about 90 pixels from the
// centre, by 6 degrees and so moves them by about 9 pixels. The third leaves an overlap of roughly
// 18 by 33 pixels.
TEST(RefineFrameToReferenceTest, StartsTooFarOffAreRejectedAndTheEstimateKept) {
  const SyntheticScene scene(5);
  const Homography truth = similarity(0.8, 1.01, 1.3, -0.7);
  const CImageNdg reference = renderReference(scene);
  const CImageNdg frame = renderFrame(scene, truth, kHeight, kWidth);
  const RefinementReference prepared(reference, fullMask(), RefineModel::Similarity,
                                     smallImageSettings());
  struct Start {
    Homography estimate;
    // A prefix of the expected reason. The empty one matches any text, so only the third start
    // fixes the wording.
    std::string reasonStart;
  };
  for (const Start& start :
       {Start{similarity(0, 1, 7.5, 0) * truth, ""}, Start{similarity(6, 1, 0, 0) * truth, ""},
        Start{similarity(0, 1, 110, 95) * truth, "too little overlap"}}) {
    const RefinementResult result = refineFrameToReference(prepared, frame, start.estimate);
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(result.reason.rfind(start.reasonStart, 0), 0u) << result.reason;
    // Compared exactly: a rejected refinement has to hand back the caller's estimate itself, not a
    // partly refined or renormalised copy.
    for (int k = 0; k < 9; ++k)
      EXPECT_EQ(result.frameToReference.mat()(k), start.estimate.mat()(k)) << "element " << k;
  }
}

// Acceptance is deliberately not asserted, since from an exact start either outcome will do as
// long as the corners stay within 0.01 pixels.
TEST(RefineFrameToReferenceTest, AnExactEstimateIsNotMovedFar) {
  const SyntheticScene scene(7);
  const Homography truth = similarity(0.5, 1.0, -0.25, 0.5);
  const RefinementReference prepared(renderReference(scene), fullMask(), RefineModel::Similarity,
                                     smallImageSettings());
  const RefinementResult result =
      refineFrameToReference(prepared, renderFrame(scene, truth, kHeight, kWidth), truth);
  EXPECT_LT(cornerError(result.frameToReference, truth), 0.01) << result.reason;
}

// Samples are taken four at a time where all four land inside the frame, one at a time
// otherwise: a sample's value must not depend on which of the two took it.
TEST(SampleFrameTest, ASampleHasOneValueWhicheverPathTakesIt) {
  // These hide the file-wide 128 by 128 for this test.
  constexpr int kWidth = 37, kHeight = 29;
  std::mt19937 random(11);
  std::vector<unsigned char> frame(kWidth * kHeight);
  for (unsigned char& pixel : frame) pixel = static_cast<unsigned char>(random() % 256);
  std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight);
  RefinementLevel level;
  level.width = kWidth;
  level.height = kHeight;
  for (int k = 0; k < 400; ++k) {
    level.x.push_back(x(random));
    level.y.push_back(y(random));
  }
  // Moves some samples out of the frame: (0, 0) goes to (0.7, -0.4), above the first row.
  const libNumerics::Mat3 turn{0.99, -0.05, 0.7, 0.05, 0.99, -0.4, 1e-4, -2e-4, 1};
  std::vector<double> together;
  const int inside = sampleFrame(level, frame.data(), turn, together);
  int counted = 0;
  for (size_t k = 0; k < level.x.size(); ++k) {
    // A level with a single sample cannot fill a group of four, so it takes the one-at-a-time
    // path. The copy keeps the frame size.
    RefinementLevel alone = level;
    alone.x = {level.x[k]};
    alone.y = {level.y[k]};
    std::vector<double> one;
    counted += sampleFrame(alone, frame.data(), turn, one);
    // NaN is unequal even to itself, so a matching pair of them would fail EXPECT_EQ and needs its
    // own check.
    if (std::isnan(one[0]))
      EXPECT_TRUE(std::isnan(together[k])) << k;
    else
      EXPECT_EQ(one[0], together[k]) << k;
  }
  EXPECT_EQ(inside, counted);
  EXPECT_GT(inside, 200);  // groups of four all inside
  EXPECT_LT(inside, 400);  // and samples outside, in the groups that fall back
}

// One extra column is enough for refusal. The exception is a std::string, which a handler for
// std::exception would not catch.
TEST(RefinementReferenceTest, RejectsAMaskOfAnotherSize) {
  const CImageNdg reference(kHeight, kWidth, 100);
  EXPECT_THROW(
      RefinementReference(reference, CImageNdg(kHeight, kWidth + 1, 127), RefineModel::Similarity),
      std::string);
}

// Worker threads share one prepared reference; each must get what a lone call gets.
TEST(RefinementReferenceTest, SharedByThreadsGivesTheSameResults) {
  const SyntheticScene scene(31);
  const RefinementReference prepared(renderReference(scene), fullMask(), RefineModel::Projective,
                                     smallImageSettings());
  std::vector<CImageNdg> frames;
  std::vector<Homography> estimates;
  for (int k = 0; k < 4; ++k) {
    // Each frame gets its own motion, so results swapped between threads would show.
    const Homography truth = similarity(0.5 * k, 1 + 0.01 * k, 1.5 - k, 0.7 * k);
    frames.push_back(renderFrame(scene, truth, kHeight, kWidth));
    estimates.push_back(similarity(0.2, 1, 0.3, -0.4) * truth);
  }
  // Sized before the threads start: each worker then writes only its own element and needs no
  // lock, whereas growing the vector meanwhile would move elements under them.
  std::vector<RefinementResult> alone, together(frames.size());
  for (size_t k = 0; k < frames.size(); ++k)
    alone.push_back(refineFrameToReference(prepared, frames[k], estimates[k]));
  std::vector<std::thread> workers;
  for (size_t k = 0; k < frames.size(); ++k)
    workers.emplace_back(
        [&, k] { together[k] = refineFrameToReference(prepared, frames[k], estimates[k]); });
  // The results may be read only after every join, which also makes the workers' writes visible
  // here.
  for (std::thread& worker : workers) worker.join();
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(together[k].accepted, alone[k].accepted);
    for (int e = 0; e < 9; ++e)
      EXPECT_EQ(together[k].frameToReference.mat()(e), alone[k].frameToReference.mat()(e));
  }
}

// Which of two registrations holds over more of the view, cell by cell of a 4 x 4 grid: the true
// one against one 3 px off wins every cell, two within a twentieth of a pixel draw everywhere,
// and where the leftmost quarter of the view moves on its own each surface wins its own cells.
TEST(CellsMatchedBetterTest, EachCellVotesForTheRegistrationItMatches) {
  const SyntheticScene scene(5);
  const CImageNdg reference = renderReference(scene);
  const RefinementReference prepared(reference, fullMask(), RefineModel::Similarity,
                                     smallImageSettings());
  const Homography background = similarity(0.5, 1.0, 2.5, -1.5);
  const Homography object = similarity(0, 1.0, -3, 2);
  const CImageNdg still = renderFrame(scene, background, kHeight, kWidth);
  CImageNdg withObject = still;
  const CImageNdg near = renderFrame(scene, object, kHeight, kWidth);
  for (int row = 0; row < kHeight; ++row)
    for (int column = 0; column < kWidth / 4; ++column) withObject(row, column) = near(row, column);

  struct VoteCase {
    const char* name;
    const CImageNdg& frame;
    Homography first, second;
    int leastFirst, mostFirst, leastSecond, mostSecond;
  };
  for (const VoteCase& c : {
           VoteCase{"true against 3 px off", still, background,
                    makeHomography({1, 0, 3, 0, 1, 0, 0, 0, 1}) * background, 14, 16, 0, 0},
           VoteCase{"3 px off against true", still,
                    makeHomography({1, 0, 3, 0, 1, 0, 0, 0, 1}) * background, background, 0, 0, 14,
                    16},
           VoteCase{"within a twentieth", still, background,
                    makeHomography({1, 0, 0.05, 0, 1, 0, 0, 0, 1}) * background, 0, 0, 0, 0},
           VoteCase{"background against object", withObject, background, object, 10, 12, 3, 4},
       }) {
    SCOPED_TRACE(c.name);
    const CellVotes votes = cellsMatchedBetter(prepared, c.frame, c.first, c.second);
    EXPECT_GE(votes.first, c.leastFirst);
    EXPECT_LE(votes.first, c.mostFirst);
    EXPECT_GE(votes.second, c.leastSecond);
    EXPECT_LE(votes.second, c.mostSecond);
  }
}

}  // namespace
