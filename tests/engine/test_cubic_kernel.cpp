#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/CImageNdg.h"
#include "libNumerics/cubicKernel.h"
#include "libNumerics/homography.h"
#include "refine/RefinementPyramid.h"
#include "registration/Bicubic.h"
#include "stack/Warp.h"

namespace {

constexpr int kWidth = 12;
constexpr int kHeight = 10;

// Grey levels between 40 and 220, so no sample rounds or clamps onto the black border.
int level(int x, int y) { return 40 + (x * 37 + y * 91 + x * y * 13) % 181; }

// The kernel applied by hand, rows first, in T's precision.
template <typename T>
T byHand(T x, T y) {
  const int column = static_cast<int>(std::floor(x));
  const int row = static_cast<int>(std::floor(y));
  T rows[4];
  for (int r = 0; r < 4; ++r) {
    const int yr = row - 1 + r;
    libNumerics::cubicInterpolate<T>(level(column - 1, yr), level(column, yr),
                                     level(column + 1, yr), level(column + 2, yr), x - column,
                                     rows[r]);
  }
  T value;
  libNumerics::cubicInterpolate(rows[0], rows[1], rows[2], rows[3], y - row, value);
  return value;
}

// The 8-bit warp, the full-depth warp of stacks and the refinement's sampler read frames through
// the one kernel, and each samples exactly the positions of the one band, its edges included.
TEST(CubicKernelTest, EverySamplerUsesTheOneKernelAndBand) {
  CImageNdg image(kHeight, kWidth);
  Frame frame = makeFrame("frame", {kWidth, kHeight, SampleType::UInt8});
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      image(y, x) = static_cast<unsigned char>(level(x, y));
      frame.samples[static_cast<size_t>(y * kWidth + x)] = static_cast<float>(level(x, y));
    }
  const std::vector<double> xs = {0.5,         1.0, 1.0 + 1e-9, 1.25, 4.5, kWidth - 2.0 - 1e-9,
                                  kWidth - 2.0};
  const std::vector<double> ys = {1.0, 1.5, 3.75, kHeight - 2.0 - 1e-9, kHeight - 2.0};
  for (const double x : xs)
    for (const double y : ys) {
      SCOPED_TRACE(testing::Message() << "x " << x << ", y " << y);
      const bool inside = libNumerics::insideCubicBand(x, y, kWidth, kHeight);
      EXPECT_EQ(isSampleable(x, y, kWidth, kHeight), inside);

      unsigned char eightBit = 0;
      InterpolateBicubicRow(image, &y, &x, 1, &eightBit);
      const float single = byHand(static_cast<float>(x), static_cast<float>(y));
      EXPECT_EQ(eightBit, inside ? static_cast<int>(std::round(single)) : 0);

      libNumerics::Homography outputToFrame;
      outputToFrame.setTrans(x, y);
      const Frame warped = warpFrame(frame, outputToFrame, Border::Black);
      EXPECT_EQ(warped.samples[0], inside ? std::round(byHand(x, y)) : 0.0);

      RefinementLevel refinement;
      refinement.width = kWidth;
      refinement.height = kHeight;
      refinement.x = {0};
      refinement.y = {0};
      std::vector<double> sampled;
      sampleFrame(refinement, image.lireData(), {1, 0, x, 0, 1, y, 0, 0, 1}, sampled);
      EXPECT_EQ(std::isnan(sampled[0]), !inside);
      if (inside) {
        EXPECT_NEAR(sampled[0], byHand(x, y), 1e-9);
      }
    }
}

}  // namespace
