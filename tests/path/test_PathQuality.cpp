/*
 * Checks the measures of a stabilized path against values worked out by hand. Cropping and
 * distortion are read from the warp of each frame, while stability and roughness are read from a
 * path of shifts and angles over time. The first tests feed each measure directly; the later ones
 * start from camera transforms and output warps, chain them into a path and compare the combined
 * result with the single measures. Warp directions differ between them: croppingRatio and
 * distortionRatio take frame to output, measurePathQuality takes output to frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "path/PathQuality.h"
#include "support/NumericsHelpers.h"
#include "support/SyntheticCameraPath.h"
#include "support/ThrownMessage.h"

namespace {

using libNumerics::Homography;
using libNumerics::testing_helpers::makeHomography;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Also the clip length behind the sine frequencies below, and the 240 expected in the message of
// the last test.
constexpr int kFrames = 240;

std::vector<Homography> everyFrame(const Homography& map) {
  return std::vector<Homography>(kFrames, map);
}

// The pixel map of a map given in coordinates about the centre, row by row.
Homography aboutCentre(std::initializer_list<double> centred) {
  Homography toCentre;
  toCentre.setTrans(-0.5 * (kWidth - 1), -0.5 * (kHeight - 1));
  // The rightmost factor acts first: move the centre (319.5, 239.5) to the origin, apply the map,
  // move back.
  return toCentre.inverse() * makeHomography(centred) * toCentre;
}

// A zoom of zx along x and zy along y about the centre, then a rotation by angle.
Homography anisotropic(double zx, double zy, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  // The rotation multiplies the zooms from the left, so the singular values stay zx and zy
  // whatever the angle.
  return aboutCentre({c * zx, -s * zy, 0, s * zx, c * zy, 0, 0, 0, 1});
}

TEST(PathQualityTest, CroppingAndDistortionOfKnownWarps) {
  struct Case {
    const char* name;
    Homography frameToOutput;
    double cropping;
    double distortion;
  };
  // Cropping is one over the square root of the area scale, and distortion the smaller singular
  // value over the larger. Squeezing y to 0.5 gives a cropping of 1.41, so the ratio is not capped
  // at 1.
  const std::vector<Case> cases = {
      {"zoom 1.25", poseAboutCentre({3, -2, 0.1, 1.25}, kWidth, kHeight), 0.8, 1},
      {"identity", Homography(), 1, 1},
      // Area scale sqrt(1.2): cropping 1 / sqrt(1.2); singular values 1.2 and 1.
      {"x stretched by 1.2, turned", anisotropic(1.2, 1, 0.3), 1 / std::sqrt(1.2), 1 / 1.2},
      {"y squeezed to 0.5", anisotropic(1, 0.5, 0), 1 / std::sqrt(0.5), 0.5},
      // Read at the centre, where this map's derivative is a zoom of 1.25.
      {"perspective about the centre", aboutCentre({1.25, 0, 0, 0, 1.25, 0, 1e-3, -2e-3, 1}), 0.8,
       1},
  };
  for (const Case& c : cases) {
    // With the same map in every frame, the mean and the worst frame agree, so each case tests the
    // value of a single warp.
    EXPECT_NEAR(croppingRatio(everyFrame(c.frameToOutput), kWidth, kHeight), c.cropping, 1e-12)
        << c.name;
    EXPECT_NEAR(distortionRatio(everyFrame(c.frameToOutput), kWidth, kHeight), c.distortion, 1e-12)
        << c.name;
  }
}

TEST(PathQualityTest, DistortionIsTheWorstFrameAndCroppingTheMean) {
  // The three frames have croppings 0.8, 1.118 and 1, and distortions 1, 0.8 and 1. A mean
  // distortion would be 0.93, so 0.8 shows that the minimum is taken.
  const std::vector<Homography> frameToOutput = {poseAboutCentre({0, 0, 0, 1.25}, kWidth, kHeight),
                                                 anisotropic(1, 0.8, 0), Homography()};
  EXPECT_NEAR(croppingRatio(frameToOutput, kWidth, kHeight), (0.8 + 1 / std::sqrt(0.8) + 1) / 3,
              1e-12);
  EXPECT_NEAR(distortionRatio(frameToOutput, kWidth, kHeight), 0.8, 1e-12);
}

// A path whose shift follows sines of given frequencies (cycles over the clip) and amplitudes.
std::vector<OutputPathSample> sinePath(std::vector<std::pair<int, double>> shiftSines,
                                       std::vector<std::pair<int, double>> angleSines) {
  // The samples start at zero, which the sums below rely on.
  std::vector<OutputPathSample> path(kFrames);
  for (int t = 0; t < kFrames; t++) {
    // The phase makes one turn over the clip, so a whole-number frequency completes whole cycles
    // and its energy does not spread to neighbouring frequencies.
    const double phase = 2 * M_PI * t / kFrames;
    for (const auto& [frequency, amplitude] : shiftSines)
      path[t].x += amplitude * std::sin(frequency * phase);
    for (const auto& [frequency, amplitude] : angleSines)
      path[t].angle += amplitude * std::sin(frequency * phase);
  }
  return path;
}

TEST(PathQualityTest, StabilityOfKnownSpectra) {
  struct Case {
    const char* name;
    std::vector<OutputPathSample> path;
    double stability;
  };
  // The score is the mean of a shift part and an angle part, and a part without motion counts as
  // 1. Five cycles still count as slow and six do not. Half the shift's energy slow with no roll
  // gives (0.5 + 1) / 2 = 0.75; a fifth of the roll's gives (1 + 0.2) / 2 = 0.6.
  const std::vector<Case> cases = {
      {"still", std::vector<OutputPathSample>(kFrames), 1},
      {"slow shift and roll", sinePath({{3, 20}}, {{5, 0.1}}), 1},
      {"slow shift, fast roll", sinePath({{3, 20}}, {{6, 0.1}}), 0.5},
      {"half the shift's energy slow", sinePath({{2, 10}, {20, 10}}, {}), 0.75},
      // Energy goes with the square of the amplitude: 1 / (1 + 4) of it is slow.
      {"a fifth of the roll's energy slow", sinePath({}, {{1, 0.01}, {40, 0.02}}), 0.6},
  };
  for (const Case& c : cases) EXPECT_NEAR(stabilityScore(c.path), c.stability, 1e-9) << c.name;
}

TEST(PathQualityTest, RoughnessIsTheMeanSecondDifference) {
  std::vector<OutputPathSample> parabola(kFrames), line(kFrames);
  for (int t = 0; t < kFrames; t++) {
    parabola[t].y = 0.25 * t * t;  // second difference 0.5 everywhere
    // Constant speed has no second difference, so steady motion must not count as rough.
    line[t].x = 3.0 * t;
  }
  EXPECT_NEAR(roughness(parabola), 0.5, 1e-9);
  EXPECT_NEAR(roughness(line), 0, 1e-9);
  // Two samples have no second difference to average; the result is 0 rather than a division by
  // zero.
  EXPECT_EQ(roughness(std::vector<OutputPathSample>(2)), 0);
}

TEST(PathQualityTest, ChainedPathOfALockedOutputIsStill) {
  // Output frame t shows frame t at zoom 1.25, locked on frame 0's view: the output never moves.
  std::vector<Homography> frameToFirst, outputToFrame;
  // The inverse of the output's zoom: 1 / 1.25 = 0.8, which is also the cropping expected below.
  const Homography outputToLocked = poseAboutCentre({0, 0, 0, 0.8}, kWidth, kHeight);
  for (int t = 0; t < kFrames; t++) {
    frameToFirst.push_back(
        poseAboutCentre({5.0 * std::sin(t), 0.5 * t, 0.01 * t, 1}, kWidth, kHeight));
    // Chaining frameToFirst with this cancels the camera motion and leaves outputToLocked for
    // every t.
    outputToFrame.push_back(frameToFirst.back().inverse() * outputToLocked);
  }
  const PathQuality quality = measurePathQuality(frameToFirst, outputToFrame, kWidth, kHeight);
  EXPECT_NEAR(quality.cropping, 0.8, 1e-9);
  EXPECT_NEAR(quality.distortion, 1, 1e-9);
  // Exactly 1, although the inverses leave rounding errors in the path: such traces must not be
  // scored as fast motion.
  EXPECT_EQ(quality.stability, 1);
  EXPECT_NEAR(quality.roughness, 0, 1e-9);
}

TEST(PathQualityTest, ChainedPathFollowsTheOutputMotion) {
  // The output is the input frame itself: the output path is the camera path.
  std::vector<Homography> frameToFirst;
  std::vector<OutputPathSample> expected(kFrames);
  for (int t = 0; t < kFrames; t++) {
    // Every component is 0 at t = 0, so frame 0 maps to itself and the path relative to it equals
    // these values directly.
    expected[t] = {0.25 * t * t / kFrames, 4 * std::sin(2 * M_PI * 9 * t / kFrames),
                   0.2 * std::sin(2 * M_PI * 2 * t / kFrames)};
    frameToFirst.push_back(
        poseAboutCentre({expected[t].x, expected[t].y, expected[t].angle, 1}, kWidth, kHeight));
  }
  // With output and input frames identical, the camera transforms already are the output-to-first
  // maps.
  const std::vector<OutputPathSample> path = chainOutputPath(frameToFirst, kWidth, kHeight);
  ASSERT_EQ(path.size(), expected.size());
  for (int t = 0; t < kFrames; t++) {
    EXPECT_NEAR(path[t].x, expected[t].x, 1e-6) << t;
    EXPECT_NEAR(path[t].y, expected[t].y, 1e-6) << t;
    EXPECT_NEAR(path[t].angle, expected[t].angle, 1e-9) << t;
  }
  // Identity warps take the same path through the combined measure, which must then agree with the
  // single measures applied to the known path.
  const PathQuality quality =
      measurePathQuality(frameToFirst, std::vector<Homography>(kFrames), kWidth, kHeight);
  EXPECT_NEAR(quality.roughness, roughness(expected), 1e-6);
  EXPECT_NEAR(quality.stability, stabilityScore(expected), 1e-6);
}

TEST(PathQualityTest, DifferentLengthsAreRejected) {
  // The message must give both lengths, the camera transforms first.
  const std::string message = thrownMessage(
      [] { measurePathQuality(everyFrame(Homography()), {Homography()}, kWidth, kHeight); });
  EXPECT_NE(message.find("240 camera transforms for 1 output warps"), std::string::npos) << message;
}

}  // namespace
