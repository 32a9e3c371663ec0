/*
 * Tests the image class, the integral table built from it and the box, Haar and helper functions
 * that read the table. Most inputs are constants, ramps or steps whose sums can be counted by
 * hand; random textures are used where two ways to the same value are compared. The tests build on
 * each other: mirror padding is pinned down first, then the table is checked against the padded
 * image, and box sums serve as the yardstick for the wavelets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "features/image.h"
#include "support/SyntheticImages.h"

namespace {

// One row (or column) padded: the source indices the target positions took.
std::vector<double> paddedRow(const std::vector<double>& row, int pad) {
  image source(static_cast<int>(row.size()), 1);
  for (size_t k = 0; k < row.size(); ++k) source(static_cast<int>(k), 0) = row[k];
  std::unique_ptr<image> padded(source.padImage(pad));
  std::vector<double> result;
  // Padding also adds `pad` rows above, so row `pad` of the result is the one that holds the
  // source row.
  for (int i = 0; i < padded->getWidth(); ++i) result.push_back((*padded)(i, pad));
  return result;
}

// The same check turned by a right angle: the source is one column wide, and column `pad` of the
// result holds it.
std::vector<double> paddedColumn(const std::vector<double>& column, int pad) {
  image source(1, static_cast<int>(column.size()));
  for (size_t k = 0; k < column.size(); ++k) source(0, static_cast<int>(k)) = column[k];
  std::unique_ptr<image> padded(source.padImage(pad));
  std::vector<double> result;
  for (int j = 0; j < padded->getHeight(); ++j) result.push_back((*padded)(pad, j));
  return result;
}

struct PadCase {
  std::vector<double> source;
  int pad;
  // Holds the source size plus twice the padding, so four values padded by 2 give eight.
  std::vector<double> expected;
};

// Position -k takes the same source index as position k, and to the right the indices run up and
// then down again. For size 3, positions 0 .. 8 take 0, 1, 2, 2, 1, 0, 0, 1, 2, so positions 5 and
// -5 both take 0.
TEST(PadImageTest, MirrorsAsymmetricallyWithPeriodTwiceTheSize) {
  const std::vector<PadCase> cases = {
      // Left skips the edge pixel, right repeats it.
      {{10, 11, 12, 13}, 2, {12, 11, 10, 11, 12, 13, 13, 12}},
      // Narrower than the padding: positions -6 .. -1 take 0, 0, 1, 2, 2, 1.
      {{0, 1, 2}, 6, {0, 0, 1, 2, 2, 1, 0, 1, 2, 2, 1, 0, 0, 1, 2}},
      {{7}, 3, {7, 7, 7, 7, 7, 7, 7}},
  };
  for (const PadCase& c : cases) {
    EXPECT_EQ(paddedRow(c.source, c.pad), c.expected);
    EXPECT_EQ(paddedColumn(c.source, c.pad), c.expected);
  }
}

// With no pixel to mirror the border has to be zero; the size is still 0 + 2 * 2 = 4 each way.
TEST(PadImageTest, EmptySourceGivesZeroBorder) {
  image empty(0, 0);
  std::unique_ptr<image> padded(empty.padImage(2));
  ASSERT_EQ(padded->getWidth(), 4);
  ASSERT_EQ(padded->getHeight(), 4);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(padded->data()[k], 0.0);
}

TEST(ImageTest, StoresBytesRowMajorAndSamplesSizes) {
  // The 250 would turn negative if bytes were read as signed.
  const unsigned char bytes[6] = {1, 2, 3, 4, 5, 250};
  image img(3, 2, bytes);
  EXPECT_EQ(img(2, 0), 3.0);
  EXPECT_EQ(img(0, 1), 4.0);
  EXPECT_EQ(img(2, 1), 250.0);

  image large(1000, 700);
  int w = 0;
  int h = 0;
  // The division rounds down: 700 / 8 = 87.5 gives 87.
  large.getSampledImage(w, h, 8);
  EXPECT_EQ(w, 125);
  EXPECT_EQ(h, 87);
}

TEST(NormalizeImageTest, StretchesToFullRange) {
  // The formula gives 9 at (0, 1), which would be the minimum; overwriting it with 20 leaves 10 as
  // the minimum.
  auto img = synthetic::fromFunction(3, 2, [](int x, int y) { return 10.0 + 5 * x - y; });
  (*img)(0, 1) = 20;  // max; min is (0, 0) = 10
  img->normalizeImage();
  EXPECT_EQ((*img)(0, 0), 0.0);
  EXPECT_EQ((*img)(0, 1), 255.0);
  // The pixel is 15, halfway between 10 and 20, hence 255 / 2.
  EXPECT_EQ((*img)(1, 0), 127.5);
}

// Maximum and minimum coincide here, so the stretch has no range to divide by and zero is the
// agreed result.
TEST(NormalizeImageTest, ConstantImageBecomesZero) {
  auto img = synthetic::constant(4, 3, 42.0);
  img->normalizeImage();
  for (int k = 0; k < 12; ++k) EXPECT_EQ(img->data()[k], 0.0);
}

TEST(ImageIntegralTest, OnesGiveAreaBoxSumsAndZeroWavelets) {
  auto ones = synthetic::constant(20, 15, 1.0);
  const imageIntegral I(ones.get());
  EXPECT_EQ(I.getWidth(), 20 + 624);
  EXPECT_EQ(I.getHeight(), 15 + 624);
  EXPECT_EQ(I.getPadding(), 312);
  // An entry includes its own pixel and all padding before it: columns -312 .. x are x + 313
  // columns. The first corner (-312, -312) is therefore 1, and (0, 0) is 313 * 313 = 97969.
  for (int x : {-312, -1, 0, 7, 19, 331})
    for (int y : {-312, 0, 14, 326}) EXPECT_EQ(I(x, y), int64_t{x + 313} * (y + 313));
  for (int x : {0, 5, 19})
    for (int y : {0, 9, 14}) {
      EXPECT_EQ(squareConvolutionXY(&I, 0, 0, 3, 5, x, y), 15.0);
      EXPECT_EQ(haarX(&I, x, y, 3), 0);
      EXPECT_EQ(haarY(&I, x, y, 3), 0);
    }
}

// The table built through the mirror maps equals the one summed over the padded image itself,
// for images wider and narrower than the padding, with fractions that truncation sees.
TEST(ImageIntegralTest, MirroredTableEqualsThePaddedImagesTable) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(0, 255);
  // The width 700 exceeds the padding of 312, while sizes 5 and 1 make the mirror repeat many
  // times within it.
  for (const auto& [w, h] : {std::pair{700, 3}, std::pair{5, 9}, std::pair{1, 1}}) {
    auto texture = synthetic::fromFunction(w, h, [&](int, int) { return value(random); });
    const imageIntegral mirrored(texture.get());
    std::unique_ptr<image> padded(texture->padImage(imageIntegral::PADDING));
    imageIntegral direct(texture.get());  // refilled from the padded image
    // Takes an image that is already padded and overwrites the table the constructor filled.
    direct.computeIntegralImage(padded.get());
    const size_t n = static_cast<size_t>(direct.getWidth()) * direct.getHeight();
    EXPECT_TRUE(std::equal(mirrored.data(), mirrored.data() + n, direct.data())) << w << "x" << h;
  }
}

TEST(ImageIntegralTest, TruncatesEachRunningSum) {
  // Each step truncates (pixel + integer sum): 1.5 adds 1, 0.9 adds nothing.
  auto half = synthetic::constant(5, 4, 1.5);
  auto small = synthetic::constant(5, 4, 0.9);
  const imageIntegral H(half.get());
  const imageIntegral S(small.get());
  for (int x : {-312, 0, 4, 316}) {
    // Each pixel of 1.5 counts as 1, so H(0, 3) is 313 * 316 = 98908; with 0.9 the sum never
    // leaves 0.
    EXPECT_EQ(H(x, 3), int64_t{x + 313} * (3 + 313));
    EXPECT_EQ(S(x, 3), 0);
  }
}

TEST(ImageIntegralTest, SignedBoxSums) {
  // Pixel value = column index, so box sums are easy to count.
  auto columns = synthetic::fromFunction(30, 30, [](int x, int) { return double(x); });
  // The sign of the result is the product of the signs of c and d, so the three boxes below give
  // 54, -72 and 72.
  const imageIntegral I(columns.get());
  // Positive c, d: columns 8 .. 10, rows 18 .. 19 (last column/row is (x - a, y - b)).
  EXPECT_EQ(squareConvolutionXY(&I, 2, 1, 3, 2, 12, 20), 2.0 * (8 + 9 + 10));
  // Negative c: minus columns 11 .. 13.
  EXPECT_EQ(squareConvolutionXY(&I, 2, 1, -3, 2, 12, 20), -2.0 * (11 + 12 + 13));
  // Negative c and d: plus columns 11 .. 13 over rows 20 .. 21.
  EXPECT_EQ(squareConvolutionXY(&I, 2, 1, -3, -2, 12, 20), 2.0 * (11 + 12 + 13));
}

// The response is the lobe after the centre minus the lobe before it, times five rows. At position
// 8 the lobe 9, 10 holds one bright column, giving 5; at 10 the lobe 11, 12 gives 10; at 12 both
// lobes are bright and cancel.
TEST(HaarTest, StepEdgeCountsOnlyColumnsBesideTheCentre) {
  struct Case {
    int position;
    long expected;
  };
  // 0 before column (row) 10, 1 from there on; lobe 2 over five rows (columns).
  const std::vector<Case> cases = {{10, 10}, {8, 5}, {12, 0}, {9, 10}, {4, 0}};
  auto stepX = synthetic::fromFunction(40, 40, [](int x, int) { return x >= 10 ? 1.0 : 0.0; });
  auto stepY = synthetic::fromFunction(40, 40, [](int, int y) { return y >= 10 ? 1.0 : 0.0; });
  const imageIntegral IX(stepX.get());
  const imageIntegral IY(stepY.get());
  for (const Case& c : cases) {
    EXPECT_EQ(haarX(&IX, c.position, 20, 2), c.expected) << c.position;
    EXPECT_EQ(haarY(&IY, 20, c.position, 2), c.expected) << c.position;
    EXPECT_EQ(haarY(&IX, c.position, 20, 2), 0);
    EXPECT_EQ(haarX(&IY, 20, c.position, 2), 0);
  }
}

TEST(HaarTest, EqualsNegatedSumOfItsTwoBoxes) {
  auto tex = synthetic::texture(64, 48, 7);
  const imageIntegral I(tex.get());
  std::mt19937 rng(11);
  // Lobes of up to 60 around these centres stay inside the table, which ends 312 pixels beyond the
  // image, so no read needs clamping.
  std::uniform_int_distribution<int> lambdaDist(1, 60);
  std::uniform_int_distribution<int> xDist(-200, 263);
  std::uniform_int_distribution<int> yDist(-200, 247);
  for (int n = 0; n < 2000; ++n) {
    const int l = lambdaDist(rng);
    const int x = xDist(rng);
    const int y = yDist(rng);
    // The two boxes share the centre column with opposite signs, so it cancels. For l = 2 and x =
    // 10 the first box subtracts columns 10 .. 12 and the second adds 8 .. 10; negated, the right
    // lobe counts positive.
    const double rx = -(squareConvolutionXY(&I, 1, -l - 1, -l - 1, 2 * l + 1, x, y) +
                        squareConvolutionXY(&I, 0, -l - 1, l + 1, 2 * l + 1, x, y));
    const double ry = -(squareConvolutionXY(&I, -l - 1, 1, 2 * l + 1, -l - 1, x, y) +
                        squareConvolutionXY(&I, -l - 1, 0, 2 * l + 1, l + 1, x, y));
    ASSERT_EQ(haarX(&I, x, y, l), static_cast<long>(rx));
    ASSERT_EQ(haarY(&I, x, y, l), static_cast<long>(ry));
  }
}

TEST(ImageIntegralTest, ClampedReadsStayOnTheTable) {
  auto tex = synthetic::texture(16, 12, 3);
  const imageIntegral I(tex.get());
  EXPECT_EQ(I.clampedAt(5, 7), I(5, 7));
  EXPECT_EQ(I.clampedAt(-1000, 7), I(-312, 7));
  EXPECT_EQ(I.clampedAt(5, 5000), I(5, 12 + 311));
  // Each coordinate is clamped by itself: 400 goes to the last column, 327, and -400 to the first
  // row.
  EXPECT_EQ(I.clampedAt(400, -400), I(16 + 311, -312));
}

TEST(HelpersTest, RoundingAbsoluteValueAndGaussian) {
  EXPECT_EQ(fround(2.5), 3);
  EXPECT_EQ(fround(2.49), 2);
  // fround adds 0.5 and cuts towards zero, so negative values differ from std::round: -0.7 becomes
  // -0.2 and then 0, -1.7 becomes -1.2 and then -1.
  EXPECT_EQ(fround(-0.5), 0);
  EXPECT_EQ(fround(-0.7), 0);
  EXPECT_EQ(fround(-1.7), -1);
  EXPECT_EQ(absval(-0.0), 0.0);
  // -0.0 compares equal to 0.0, so the sign bit has to be checked separately.
  EXPECT_FALSE(std::signbit(absval(-0.0)));
  EXPECT_EQ(absval(-3.25), 3.25);
  EXPECT_EQ(absval(2.0), 2.0);
  EXPECT_DOUBLE_EQ(gaussian(0, 0, 2.0), 1 / (8 * M_PI));
  EXPECT_DOUBLE_EQ(gaussian(1, 2, 2.0), std::exp(-5.0 / 8) / (8 * M_PI));
  // The exponent is -(x * x + y * y) / (2 * sigma * sigma), here 90.25 + 0.25 over 2 * 10.89.
  EXPECT_DOUBLE_EQ(gaussian(-9.5, 0.5, 3.3), std::exp(-90.5 / 21.78) / (2 * M_PI * 10.89));
}

}  // namespace
