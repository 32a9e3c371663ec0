#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "registration/Bicubic.h"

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

// The straightforward sampler: sixteen reads, the two passes and the library's rounding.
unsigned char referenceSample(const CImageNdg& img, double y, double x) {
  const float xf = static_cast<float>(x), yf = static_cast<float>(y);
  const int xi = static_cast<int>(xf), yi = static_cast<int>(yf);
  const float tx = xf - std::floor(xf), ty = yf - std::floor(yf);
  float rows[4];
  for (int r = 0; r < 4; ++r) {
    const int row = yi - 1 + r;
    rows[r] = CubicHermite(img(row, xi - 1), img(row, xi), img(row, xi + 1), img(row, xi + 2), tx);
  }
  const int k = static_cast<int>(std::round(CubicHermite(rows[0], rows[1], rows[2], rows[3], ty)));
  return static_cast<unsigned char>(k < 0 ? 0 : (k > 255 ? 255 : k));
}

TEST(InterpolateBicubicTest, EqualsTheStraightforwardSampler) {
  std::mt19937 random(11);
  CImageNdg img(40, 50, -1);
  for (int k = 0; k < img.lireNbPixels(); ++k) img(k) = static_cast<unsigned char>(random() % 256);
  std::uniform_real_distribution<double> row(1.0, 37.999), column(1.0, 47.999);
  for (int n = 0; n < 200000; ++n) {
    // Quarter positions hit the halfway roundings; the rest are arbitrary.
    const double y = n % 2 ? row(random) : std::floor(row(random) * 4) / 4;
    const double x = n % 2 ? column(random) : std::floor(column(random) * 4) / 4;
    if (!(y > 1 && x > 1)) continue;
    ASSERT_EQ(sample(img, y, x), referenceSample(img, y, x)) << y << "," << x;
  }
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
