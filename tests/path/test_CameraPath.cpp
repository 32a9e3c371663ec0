#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "path/CameraPath.h"
#include "path/CropZoom.h"
#include "support/SyntheticCameraPath.h"
#include "support/ThrownMessage.h"

namespace {

using libNumerics::Homography;

// Small frames keep the check of every output pixel quick; the program does not depend on size.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Output pixels of one frame that sample outside the sampleable area, each one mapped.
int uncoveredByMapping(const Homography& outputToFrame, double margin) {
  std::vector<double> xs(kWidth), ys(kWidth);
  int uncovered = 0;
  for (int row = 0; row < kHeight; row++) {
    outputToFrame.mapRow(row, kWidth, xs.data(), ys.data());
    for (int column = 0; column < kWidth; column++)
      if (!(xs[column] >= margin && xs[column] <= kWidth - 1 - margin && ys[column] >= margin &&
            ys[column] <= kHeight - 1 - margin))
        uncovered++;
  }
  return uncovered;
}

bool relaxed(const SmoothedPath& result, int t) {
  return std::binary_search(result.relaxedFrames.begin(), result.relaxedFrames.end(), t);
}

// Every frame not reported relaxed samples only inside its input frame.
void expectCoveredUnlessRelaxed(const SmoothedPath& result, double margin) {
  for (std::size_t t = 0; t < result.outputToFrame.size(); t++) {
    if (relaxed(result, static_cast<int>(t))) continue;
    ASSERT_EQ(uncoveredByMapping(result.outputToFrame[t], margin), 0) << "frame " << t;
  }
}

// Largest distance (pixels) between where two maps send the frame's corners.
double cornerDistance(const Homography& a, const Homography& b) {
  double worst = 0;
  for (const double x : {0.0, kWidth - 1.0}) {
    for (const double y : {0.0, kHeight - 1.0}) {
      double ax = x, ay = y, bx = x, by = y;
      a(ax, ay);
      b(bx, by);
      worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
  }
  return worst;
}

// Integral of a speed that eases in over [start, start + 20) and out over [stop, stop + 20).
double easedTravel(int t, double speed, int start, int stop) {
  double travel = 0;
  for (int u = 0; u < t; u++)
    travel += speed * (smoothStep(u, start, 20) - smoothStep(u, stop, 20));
  return travel;
}

CameraPose pan(int t) { return {easedTravel(t, 0.6, 50, 200), easedTravel(t, 0.2, 80, 150), 0, 1}; }
CameraPose zoomWalk(int t) { return {0, 0.1 * t, 0, 1 + 0.15 * smoothStep(t, 40, 120)}; }
CameraPose roll(int t) { return {0, 0, 0.3 * (smoothStep(t, 40, 80) - smoothStep(t, 180, 80)), 1}; }

struct MotionCase {
  const char* name;
  CameraPose (*smooth)(int);
  PathModel model;
  double perspectiveShake;  // bound of the shake's h20 and h21
};

void PrintTo(const MotionCase& c, std::ostream* out) { *out << c.name; }

// The smooth motion, shaken by up to 3 pixels and 0.3 degrees (and a perspective tilt).
ShakyPath motionPath(const MotionCase& c, int frames) {
  ShakyPath path = shakyPath(c.smooth, frames, 3, 0.005, 11, kWidth, kHeight);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> tilt(-c.perspectiveShake, c.perspectiveShake);
  for (std::size_t t = 1; t < path.frameToFirst.size(); t++) {
    Homography tiltMap;
    tiltMap.mat()(2, 0) = tilt(rng);
    tiltMap.mat()(2, 1) = tilt(rng);
    path.frameToFirst[t] = path.frameToFirst[t] * tiltMap;
  }
  return path;
}

// Length of the second difference of the path at frame t (t - 1, t, t + 1), at the corners.
double secondDifference(const std::vector<Homography>& path, int t) {
  double worst = 0;
  for (const double x : {0.0, kWidth - 1.0}) {
    for (const double y : {0.0, kHeight - 1.0}) {
      double xs[3], ys[3];
      for (int i = 0; i < 3; i++) {
        xs[i] = x;
        ys[i] = y;
        path[t - 1 + i](xs[i], ys[i]);
      }
      worst = std::max(worst, std::hypot(xs[0] - 2 * xs[1] + xs[2], ys[0] - 2 * ys[1] + ys[2]));
    }
  }
  return worst;
}

// Mean over the frames of that length: the path's residual shake.
double meanSecondDifference(const std::vector<Homography>& path) {
  double sum = 0;
  for (std::size_t t = 1; t + 1 < path.size(); t++)
    sum += secondDifference(path, static_cast<int>(t));
  return sum / static_cast<double>(path.size() - 2);
}

class CameraPathMotionTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(CameraPathMotionTest, FollowsTheSmoothMotionWithoutItsShake) {
  const MotionCase& c = GetParam();
  const ShakyPath path = motionPath(c, 300);
  PathOptions options;
  options.model = c.model;
  const SmoothedPath result = smoothCameraPath(path.frameToFirst, kWidth, kHeight, options);
  ASSERT_EQ(result.stabilizedToFirst.size(), path.smoothToFirst.size());
  double worst = 0;
  for (std::size_t t = 0; t < path.smoothToFirst.size(); t++)
    worst = std::max(worst, cornerDistance(result.stabilizedToFirst[t], path.smoothToFirst[t]));
  // The path may use the crop window's room (16 by 12 pixels) to flatten the motion, no more.
  EXPECT_LT(worst, 0.1 * std::hypot(kWidth, kHeight)) << "worst corner distance";
  // At least as smooth as the intended motion, where the shaky camera is many times rougher.
  const double smooth = meanSecondDifference(path.smoothToFirst);
  ASSERT_GT(meanSecondDifference(path.frameToFirst), 10 * smooth);
  EXPECT_LE(meanSecondDifference(result.stabilizedToFirst), 1.05 * smooth + 1e-3);
}

TEST_P(CameraPathMotionTest, CoversEveryOutputPixelWhereTheCropWindowIsTight) {
  // A window of 0.92 leaves 5.4 pixels of room on the sides against shake of up to 4.7, and at
  // smoothness 10 the path leans on the corner constraints.
  const MotionCase& c = GetParam();
  const ShakyPath path = motionPath(c, 300);
  PathOptions options;
  options.model = c.model;
  options.cropRatio = 0.92;
  options.smoothness = 10;
  const SmoothedPath result = smoothCameraPath(path.frameToFirst, kWidth, kHeight, options);
  ASSERT_EQ(result.outputToFrame.size(), path.frameToFirst.size());
  EXPECT_TRUE(result.relaxedFrames.empty());
  expectCoveredUnlessRelaxed(result, options.borderMargin);
  // The automatic zoom: never more than the crop window's, everything covered.
  const ZoomCoverage zoom = leastCoveringZoom(result.stabilizedToFrame, kWidth, kHeight,
                                              options.borderMargin, 1 / options.cropRatio);
  EXPECT_EQ(zoom.uncoveredPixels, 0u);
  EXPECT_LT(zoom.zoom, 1 / options.cropRatio);
}

INSTANTIATE_TEST_SUITE_P(
    Motions, CameraPathMotionTest,
    ::testing::Values(MotionCase{"pan", pan, PathModel::Similarity, 0},
                      MotionCase{"zoom_walk", zoomWalk, PathModel::Similarity, 0},
                      MotionCase{"roll", roll, PathModel::Similarity, 0},
                      MotionCase{"affine_zoom_walk", zoomWalk, PathModel::Affine, 0},
                      MotionCase{"projective_pan", pan, PathModel::Similarity, 2e-5}),
    [](const ::testing::TestParamInfo<MotionCase>& info) { return std::string(info.param.name); });

TEST(CameraPathTest, StillCameraGivesOneConstantPath) {
  // Shifts below half a pixel and rotations below 0.06 degrees over several windows.
  const ShakyPath path =
      shakyPath([](int) { return CameraPose(); }, 250, 0.4, 0.001, 3, kWidth, kHeight);
  const SmoothedPath result = smoothCameraPath(path.frameToFirst, kWidth, kHeight);
  EXPECT_TRUE(result.relaxedFrames.empty());
  for (std::size_t t = 1; t < result.stabilizedToFirst.size(); t++)
    ASSERT_LT(cornerDistance(result.stabilizedToFirst[t], result.stabilizedToFirst[0]), 0.02)
        << "frame " << t;
  // Locked where the still camera points (frame 0 is off it by frame 0's own shake).
  EXPECT_LT(cornerDistance(result.stabilizedToFirst[0], path.smoothToFirst[0]), 0.25);
}

TEST(CameraPathTest, WindowJoinsAreAsSmoothAsTheRest) {
  const ShakyPath path = motionPath({"pan", pan, PathModel::Similarity, 0}, 300);
  PathOptions windowed;
  windowed.windowFrames = 60;
  windowed.overlapFrames = 25;
  PathOptions whole;
  whole.windowFrames = 300;
  const SmoothedPath joined = smoothCameraPath(path.frameToFirst, kWidth, kHeight, windowed);
  const SmoothedPath single = smoothCameraPath(path.frameToFirst, kWidth, kHeight, whole);
  // A window starting at s keeps its first three frames from the previous one, so the new path
  // takes over at s + 3: its second differences there span s + 2 .. s + 4.
  double atJoins = 0;
  double elsewhere = 0;
  double fromSingle = 0;
  for (int t = 1; t + 1 < 300; t++) {
    const int sinceStart = (t - 2) % 35;
    double& worst = t >= 37 && sinceStart <= 2 ? atJoins : elsewhere;
    worst = std::max(worst, secondDifference(joined.stabilizedToFirst, t));
    fromSingle = std::max(fromSingle,
                          cornerDistance(joined.stabilizedToFirst[t], single.stabilizedToFirst[t]));
  }
  EXPECT_LE(atJoins, 1.5 * elsewhere);
  // The windows see only 20 frames past the part of their path that is kept, so they may use the
  // crop window's room differently from the whole path, but their path is hardly rougher.
  EXPECT_LT(fromSingle, 0.1 * std::hypot(kWidth, kHeight));
  EXPECT_LE(meanSecondDifference(joined.stabilizedToFirst),
            1.25 * meanSecondDifference(single.stabilizedToFirst));
}

bool sameBytes(const std::vector<Homography>& a, const std::vector<Homography>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t t = 0; t < a.size(); t++)
    for (int i = 0; i < 9; i++) {
      const double x = a[t].mat()(i), y = b[t].mat()(i);
      if (std::memcmp(&x, &y, sizeof(double)) != 0) return false;
    }
  return true;
}

void expectSameBytes(const SmoothedPath& a, const SmoothedPath& b) {
  EXPECT_TRUE(sameBytes(a.stabilizedToFirst, b.stabilizedToFirst));
  EXPECT_TRUE(sameBytes(a.stabilizedToFrame, b.stabilizedToFrame));
  EXPECT_TRUE(sameBytes(a.outputToFrame, b.outputToFrame));
  EXPECT_EQ(a.relaxedFrames, b.relaxedFrames);
}

TEST(CameraPathTest, SameBytesFromRunToRunAndOnConcurrentThreads) {
  const ShakyPath path = motionPath({"pan", pan, PathModel::Similarity, 0}, 200);
  const SmoothedPath first = smoothCameraPath(path.frameToFirst, kWidth, kHeight);
  expectSameBytes(first, smoothCameraPath(path.frameToFirst, kWidth, kHeight));
  SmoothedPath onThreads[2];
  std::thread a([&] { onThreads[0] = smoothCameraPath(path.frameToFirst, kWidth, kHeight); });
  std::thread b([&] { onThreads[1] = smoothCameraPath(path.frameToFirst, kWidth, kHeight); });
  a.join();
  b.join();
  expectSameBytes(first, onThreads[0]);
  expectSameBytes(first, onThreads[1]);
}

// Mean distance (pixels) from the frame centre of where the crop window's centre samples.
double meanWindowOffset(const SmoothedPath& result) {
  double sum = 0;
  for (const Homography& update : result.stabilizedToFrame) {
    double x = 0.5 * (kWidth - 1), y = 0.5 * (kHeight - 1);
    update(x, y);
    sum += std::hypot(x - 0.5 * (kWidth - 1), y - 0.5 * (kHeight - 1));
  }
  return sum / static_cast<double>(result.stabilizedToFrame.size());
}

TEST(CameraPathTest, SmoothnessLetsTheWindowWanderFurtherFromTheCentre) {
  const ShakyPath path = motionPath({"pan", pan, PathModel::Similarity, 0}, 300);
  double previous = 0;
  for (const double smoothness : {0.1, 1.0, 10.0}) {
    PathOptions options;
    options.smoothness = smoothness;
    const double offset =
        meanWindowOffset(smoothCameraPath(path.frameToFirst, kWidth, kHeight, options));
    EXPECT_GT(offset, previous) << "smoothness " << smoothness;
    previous = offset;
  }
}

// Zoom of the update at the frame centre: the square root of its derivative's determinant.
double updateZoom(const Homography& stabilizedToFrame) {
  const double step = 1e-3;
  double x0 = 0.5 * (kWidth - 1), y0 = 0.5 * (kHeight - 1);
  double x1 = x0 + step, y1 = y0, x2 = x0, y2 = y0 + step;
  stabilizedToFrame(x0, y0);
  stabilizedToFrame(x1, y1);
  stabilizedToFrame(x2, y2);
  return std::sqrt(std::fabs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0))) / step;
}

TEST(CameraPathTest, ShakeBeyondTheCropWindowIsFollowedNotZoomedInto) {
  // Shifts of up to 20 pixels against 5.4 of room: a window shrunk by a fifth would let the
  // path stay still, but the update may zoom by a tenth at most; the path follows the rest.
  const ShakyPath path =
      shakyPath([](int) { return CameraPose(); }, 200, 20, 0, 9, kWidth, kHeight);
  PathOptions options;
  options.cropRatio = 0.92;
  const SmoothedPath result = smoothCameraPath(path.frameToFirst, kWidth, kHeight, options);
  EXPECT_TRUE(result.relaxedFrames.empty());
  expectCoveredUnlessRelaxed(result, options.borderMargin);
  double least = 2;
  double most = 0;
  for (const Homography& update : result.stabilizedToFrame) {
    least = std::min(least, updateZoom(update));
    most = std::max(most, updateZoom(update));
  }
  EXPECT_GT(least, 0.9 - 1e-6);
  EXPECT_LT(most, 1.1 + 1e-6);
}

TEST(CameraPathTest, FollowedFramesKeepTheCameraAndTheRestStaysSmooth) {
  // A still camera with shake; frames 60 to 119 are to follow it, the others are smoothed.
  const ShakyPath path =
      shakyPath([](int) { return CameraPose(); }, 180, 3, 0.002, 5, kWidth, kHeight);
  std::vector<bool> follow(path.frameToFirst.size(), false);
  std::fill(follow.begin() + 60, follow.begin() + 120, true);
  const SmoothedPath result =
      smoothCameraPath(path.frameToFirst, kWidth, kHeight, PathOptions(), follow);
  for (std::size_t t = 60; t < 120; t++)
    ASSERT_LT(cornerDistance(result.stabilizedToFrame[t], Homography()), 1e-6) << "frame " << t;
  // Away from the followed frames the shake is removed.
  const auto before = [](const std::vector<Homography>& p) {
    return std::vector<Homography>(p.begin(), p.begin() + 50);
  };
  EXPECT_LT(meanSecondDifference(before(result.stabilizedToFirst)),
            0.02 * meanSecondDifference(before(path.frameToFirst)));
  // A list of another length follows nothing: the same bytes as none.
  const SmoothedPath none = smoothCameraPath(path.frameToFirst, kWidth, kHeight);
  const SmoothedPath shorter = smoothCameraPath(path.frameToFirst, kWidth, kHeight, PathOptions(),
                                                std::vector<bool>(10, true));
  expectSameBytes(none, shorter);
}

struct DegenerateCase {
  const char* name;
  double elements[9];  // row by row; replaces frames 50 to 59 (all frames when allFrames)
  bool allFrames;
  bool relaxed;  // the replaced frames must be reported relaxed (else: covered or reported)
};

void PrintTo(const DegenerateCase& c, std::ostream* out) { *out << c.name; }

class CameraPathDegenerateTest : public ::testing::TestWithParam<DegenerateCase> {};

bool allFinite(const std::vector<Homography>& maps) {
  for (const Homography& map : maps)
    for (int i = 0; i < 9; i++)
      if (!std::isfinite(map.mat()(i))) return false;
  return true;
}

TEST_P(CameraPathDegenerateTest, GivesFiniteWarpsAndReportsWhatItCouldNotCover) {
  const DegenerateCase& c = GetParam();
  ShakyPath path = motionPath({"pan", pan, PathModel::Similarity, 0}, 120);
  const int first = c.allFrames ? 0 : 50;
  const int last = c.allFrames ? 119 : 59;
  for (int t = first; t <= last; t++) path.frameToFirst[t].mat().read(c.elements);
  const SmoothedPath result = smoothCameraPath(path.frameToFirst, kWidth, kHeight);
  ASSERT_EQ(result.outputToFrame.size(), 120u);
  EXPECT_TRUE(allFinite(result.stabilizedToFirst));
  EXPECT_TRUE(allFinite(result.stabilizedToFrame));
  EXPECT_TRUE(allFinite(result.outputToFrame));
  for (int t = first; t <= last && c.relaxed; t++) EXPECT_TRUE(relaxed(result, t)) << t;
  for (int t = 0; t < 30 && !c.allFrames; t++) EXPECT_FALSE(relaxed(result, t)) << t;
  expectCoveredUnlessRelaxed(result, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CameraPathDegenerateTest,
    ::testing::Values(
        // Far outside frame 0, yet a path can follow it there.
        DegenerateCase{"jump_ten_widths_away", {1, 0, 1600, 0, 1, 0, 0, 0, 1}, false, false},
        DegenerateCase{"zero_matrix", {0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true},
        DegenerateCase{"huge_shift", {1, 0, 1e12, 0, 1, 0, 0, 0, 1}, false, true},
        // The frame centre (79.5, 59.5) goes to the line at infinity.
        DegenerateCase{"centre_at_infinity", {1, 0, 0, 0, 1, 0, 1, 0, -79.5}, false, true},
        // No update near a similarity fits a mirrored frame: its constraints are dropped, and
        // whether its output is still covered is checked like any other frame's.
        DegenerateCase{"mirrored", {-1, 0, 159, 0, 1, 0, 0, 0, 1}, false, false},
        DegenerateCase{"not_a_number", {1, 0, NAN, 0, 1, 0, 0, 0, 1}, false, true},
        DegenerateCase{"every_frame_zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, true, true}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) {
      return std::string(info.param.name);
    });

struct BadOptionCase {
  const char* name;
  int width;
  PathOptions options;
  const char* message;  // part of the message thrown
};

PathOptions withOption(void (*set)(PathOptions&)) {
  PathOptions options;
  set(options);
  return options;
}

TEST(CameraPathTest, RejectsBadArgumentsByName) {
  const std::vector<BadOptionCase> cases = {
      {"narrow frame", 2, PathOptions(), "frame size 2 x 120"},
      {"no crop window", kWidth, withOption([](PathOptions& o) { o.cropRatio = 0; }), "crop ratio"},
      {"crop window past the frame", kWidth, withOption([](PathOptions& o) { o.cropRatio = 1.5; }),
       "crop ratio"},
      {"zero smoothness", kWidth, withOption([](PathOptions& o) { o.smoothness = 0; }),
       "smoothness"},
      {"smoothness not a number", kWidth,
       withOption([](PathOptions& o) { o.smoothness = std::nan(""); }), "smoothness"},
      {"margin over the frame", kWidth, withOption([](PathOptions& o) { o.borderMargin = 60; }),
       "border margin"},
      {"short window", kWidth, withOption([](PathOptions& o) { o.windowFrames = 7; }), "window"},
      {"overlap of the whole window", kWidth,
       withOption([](PathOptions& o) { o.overlapFrames = o.windowFrames; }), "window"},
  };
  const std::vector<Homography> still(10);
  for (const BadOptionCase& c : cases) {
    const std::string message =
        thrownMessage([&] { smoothCameraPath(still, c.width, kHeight, c.options); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

TEST(CameraPathTest, EmptyPathGivesEmptyResult) {
  const SmoothedPath result = smoothCameraPath({}, kWidth, kHeight);
  EXPECT_TRUE(result.outputToFrame.empty());
  EXPECT_TRUE(result.relaxedFrames.empty());
}

}  // namespace
