#include <gtest/gtest.h>

#include <random>

#include "engine/common/PlaneWarp.h"

namespace {

// A 4:2:0 frame of random pixels in every plane.
FramePtr randomFrame(int width, int height, unsigned seed) {
  FramePtr frame = allocateFrame(AV_PIX_FMT_YUV420P, width, height);
  std::mt19937 random(seed);
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height : (height + 1) / 2;
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < frame->linesize[p]; ++column)
        frame->data[p][row * frame->linesize[p] + column] = static_cast<uint8_t>(random());
  }
  return frame;
}

uint8_t at(const AVFrame& frame, int plane, int x, int y) {
  return frame.data[plane][y * frame.linesize[plane] + x];
}

FrameRegistration translation(double dx, double dy) {
  FrameRegistration registration;
  registration.treatment = FrameTreatment::Registered;
  registration.frameToReference.setTrans(dx, dy);
  return registration;
}

// A shift by an even number of luma pixels moves the chroma samples by whole samples: each
// output sample is an input sample, exactly, up to the plane's edge when it is repeated and
// inside the interpolation's margin when not; chroma the frame does not reach is neutral.
TEST(PlaneWarpTest, ChromaFollowsTheLumaTransformOnItsOwnGrid) {
  const FramePtr frame = randomFrame(64, 48, 3);
  const FrameRegistration registration = translation(4, -6);  // frame pixel -> reference pixel
  for (const FrameEdge edge : {FrameEdge::Repeated, FrameEdge::Uncovered}) {
    const int margin = edge == FrameEdge::Repeated ? 0 : 2;
    const CImageNdg luma =
        warpFrame(lumaOf(*frame), registration.frameToReference.inverse(), 0, edge);
    const FramePtr out = stabilizedPlanes(*frame, luma, registration, edge);
    for (int p = 1; p < 3; ++p)
      for (int v = 0; v < 24; ++v)
        for (int u = 0; u < 32; ++u) {
          const int fromU = u - 2;
          const int fromV = v + 3;
          const bool inside =
              fromU >= margin && fromU < 32 - margin && fromV >= margin && fromV < 24 - margin;
          ASSERT_EQ(at(*out, p, u, v), inside ? at(*frame, p, fromU, fromV) : 128)
              << "plane " << p << " at " << u << ", " << v;
        }
    ASSERT_EQ(at(*out, 0, 20, 20), at(*frame, 0, 16, 26));
    if (edge == FrameEdge::Repeated) {  // from the frame's first column and its last row
      ASSERT_EQ(at(*out, 0, 4, 0), at(*frame, 0, 0, 6));
      ASSERT_EQ(at(*out, 0, 63, 41), at(*frame, 0, 59, 47));
    }
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(at(*out, 0, x, y), luma.lireData()[y * 64 + x]) << x << ", " << y;
  }
}

TEST(PlaneWarpTest, AFrameLeftUnchangedIsCopiedAsItIs) {
  const FramePtr frame = randomFrame(33, 17, 5);
  FrameRegistration unchanged;
  unchanged.treatment = FrameTreatment::TooFewMatches;
  const FramePtr out = stabilizedPlanes(*frame, lumaOf(*frame), unchanged, FrameEdge::Repeated);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? 9 : 17); ++y)
      for (int x = 0; x < (p ? 17 : 33); ++x) ASSERT_EQ(at(*out, p, x, y), at(*frame, p, x, y));
}

}  // namespace
