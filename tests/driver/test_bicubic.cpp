#include <gtest/gtest.h>

#include <cmath>

#include "driver/Bicubic.h"

namespace {

unsigned char sample(const CImageNdg& img, double y, double x) {
  return InterpolateBicubic(&img, &y, &x);
}

TEST(CubicHermiteTest, EndpointsAndMidpoints) {
  EXPECT_EQ(CubicHermite(3.f, 7.f, 11.f, 2.f, 0.f), 7.f);
  EXPECT_NEAR(CubicHermite(3.f, 7.f, 11.f, 2.f, 1.f), 11.f, 1e-5);
  EXPECT_EQ(CubicHermite(0.f, 0.f, 255.f, 255.f, 0.5f), 127.5f);
  EXPECT_EQ(CubicHermite(5.f, 5.f, 5.f, 5.f, 0.37f), 5.f);
  EXPECT_GT(CubicHermite(0.f, 255.f, 255.f, 0.f, 0.5f), 255.f) << "overshoots near sharp edges";
}

TEST(InterpolateBicubicTest, IntegerPositionsReturnThePixel) {
  CImageNdg img(8, 9, -1);
  for (int k = 0; k < img.lireNbPixels(); ++k) img(k) = static_cast<unsigned char>(k * 37 % 251);
  for (int i = 2; i <= 5; ++i)
    for (int j = 2; j <= 6; ++j) EXPECT_EQ(sample(img, i, j), img(i, j)) << i << "," << j;
}

TEST(InterpolateBicubicTest, ConstantImageStaysConstant) {
  CImageNdg img(6, 6, 93);
  for (double y : {1.01, 2.5, 3.999})
    for (double x : {1.2, 2.75, 3.5}) EXPECT_EQ(sample(img, y, x), 93);
}

TEST(InterpolateBicubicTest, HalfwayBetweenDarkAndBrightRoundsAwayFromZero) {
  CImageNdg img(6, 6, 0);
  for (int i = 0; i < 6; ++i)
    for (int j = 3; j < 6; ++j) img(i, j) = 255;
  EXPECT_EQ(sample(img, 2.0, 2.5), 128);
  EXPECT_EQ(sample(img, 2.5, 2.5), 128);
}

TEST(InterpolateBicubicTest, OvershootIsClamped) {
  CImageNdg bright(6, 6, 0);
  for (int i = 0; i < 6; ++i) bright(i, 2) = bright(i, 3) = 255;
  EXPECT_EQ(sample(bright, 2.0, 2.5), 255);  // v > 255 before clamping
  CImageNdg dark(6, 6, 255);
  for (int i = 0; i < 6; ++i) dark(i, 2) = dark(i, 3) = 0;
  EXPECT_EQ(sample(dark, 2.0, 2.5), 0);  // v < 0 before clamping
}

// A position just inside the margin in double precision can round up onto the last sampleable
// row and column in single precision; the 4 x 4 neighbourhood must still stay inside the image
// (the sanitizer build catches any read past the last row).
TEST(InterpolateBicubicTest, PositionRoundingOntoTheMarginStaysInside) {
  const int height = 7, width = 11;
  CImageNdg img(height, width, -1);
  for (int k = 0; k < img.lireNbPixels(); ++k) img(k) = static_cast<unsigned char>(3 * k);
  const double y = std::nextafter(double(height - 2), 0.0);
  const double x = std::nextafter(double(width - 2), 0.0);
  ASSERT_TRUE(y < height - 2 && x < width - 2);
  ASSERT_EQ(static_cast<float>(x), float(width - 2));
  EXPECT_EQ(sample(img, y, x), img(height - 2, width - 2));
}

}  // namespace
