#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/smooth/MotionModel.h"

namespace {

using S = FrameMotion::Status;

// How a segment's frames move onto its anchor: a pan of 3 px a frame, plus a 1 px wobble that
// alternates from frame to frame (as registration errors do) or sways smoothly (as a camera does).
enum class Wobble { Alternating, Swaying };

// `segments` whole segments, their fits missing their inliers by 0.6 px, and a homography on the
// same inliers by homographyShare of that.
std::vector<FrameMotion> motionOf(const std::vector<Wobble>& segments,
                                  const std::vector<double>& homographyShare) {
  std::vector<FrameMotion> motion(segments.size() * kMotionSegment + 1);
  motion[0].status = S::First;
  for (size_t t = 1; t < motion.size(); ++t) {
    const size_t segment = (t - 1) / kMotionSegment;
    const int local = static_cast<int>(t - segment * kMotionSegment);
    const double wobble = segments[segment] == Wobble::Alternating
                              ? (local % 2 ? 1.0 : 0.0)
                              : std::sin(2 * M_PI * local / 15);
    FrameMotion& m = motion[t];
    m.status = S::Registered;
    m.keypoints = 200;
    m.inliers = 200;
    m.rmsError = 0.6;
    m.homographyRmsError = homographyShare[segment] * 0.6;
    m.frameToFirst.setTrans(3.0 * local + wobble, 0);
  }
  return motion;
}

const SegmentEntries kFirst{0, kMotionSegment};
const SegmentEntries kSecond{kMotionSegment, 2 * kMotionSegment};

// Only a segment whose motion jitters like errors and whose inliers a homography fits much
// better is estimated again: jitter alone (parallax, a subject) or a plane whose similarity motion
// is steady leave the similarity in place.
TEST(MotionModelTest, SegmentsLikeAPlaneInPerspectiveAreChosen) {
  const std::vector<FrameMotion> motion =
      motionOf({Wobble::Alternating, Wobble::Alternating, Wobble::Swaying}, {0.5, 0.95, 0.5});
  const std::vector<SegmentEntries> chosen = segmentsSeenInPerspective(motion, 320, 240);
  ASSERT_EQ(chosen.size(), 1U);
  EXPECT_EQ(chosen[0].first, kFirst.first);
  EXPECT_EQ(chosen[0].last, kFirst.last);
  EXPECT_TRUE(segmentsSeenInPerspective(motionOf({Wobble::Alternating}, {0.76}), 320, 240).empty());
}

// A projective motion replaces the similarity's in a candidate segment only where it is at
// least twice as steady: the second segment's is not, the third is no candidate. The anchors
// and the other segments keep the similarity's motion.
TEST(MotionModelTest, TheSteadierProjectiveMotionReplacesTheSegment) {
  std::vector<FrameMotion> motion =
      motionOf({Wobble::Alternating, Wobble::Alternating, Wobble::Alternating}, {0.5, 0.5, 0.5});
  const std::vector<FrameMotion> similarity = motion;
  std::vector<FrameMotion> projective =
      motionOf({Wobble::Swaying, Wobble::Alternating, Wobble::Swaying}, {0, 0, 0});
  for (FrameMotion& m : projective) m.frameToFirst.mat()(2, 0) = 1e-7;
  EXPECT_FALSE(hasPerspective(motion));

  const std::vector<SteadierSegment> taken =
      takeSteadierSegments(motion, projective, {kFirst, kSecond}, 320, 240);
  ASSERT_EQ(taken.size(), 1U);
  EXPECT_EQ(taken[0].entries.first, kFirst.first);
  EXPECT_LE(taken[0].projectiveShake, kSteadierShare * taken[0].similarityShake);
  EXPECT_TRUE(hasPerspective(motion));
  for (size_t t = 0; t < motion.size(); ++t) {
    const bool replaced =
        t > static_cast<size_t>(kFirst.first) && t <= static_cast<size_t>(kFirst.last);
    const FrameMotion& expected = replaced ? projective[t] : similarity[t];
    for (int i = 0; i < 9; ++i)
      ASSERT_EQ(motion[t].frameToFirst.mat()(i / 3, i % 3),
                expected.frameToFirst.mat()(i / 3, i % 3))
          << "entry " << t;
  }
}

}  // namespace
