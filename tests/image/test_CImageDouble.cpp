/*
 * Exercises CImageDouble from construction and copying, through conversion to and from byte
 * images, to the smoothing filter and the pyramid that relies on it. Small helpers build images
 * and flatten them into vectors, so whole images are compared in one check. Expected values are
 * either worked out in tables or recomputed by a plain reference filter whose results must match
 * to the last bit. The recorded minimum and maximum are checked apart from the pixels, because the
 * two can disagree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/CImageDouble.h"
#include "support/ThrownMessage.h"

namespace {

// The vector needs at least height * width entries, since operator[] checks no bounds. Pixel
// writes do not update the recorded range, so a test that depends on min and max sets them itself.
CImageDouble doubleImage(int height, int width, const std::vector<double>& values) {
  CImageDouble image(height, width);
  for (int k = 0; k < image.lireNbPixels(); ++k) image(k) = values[k];
  return image;
}

// A fixed seed gives the same pixels on each run. The recorded range is set to the bounds of the
// draw, not to the extremes actually drawn.
CImageDouble randomImage(int height, int width, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(0.0, 255.0);
  CImageDouble image(height, width);
  for (int k = 0; k < image.lireNbPixels(); ++k) image(k) = value(generator);
  image.ecrireNom("alea");
  image.ecrireMin(0);
  image.ecrireMax(255);
  return image;
}

// Entries should lie in 0..255: the cast keeps the value modulo 256, so 256 would become 0. The
// conversion cases expect names that start with "src".
CImageNdg byteImage(int height, int width, const std::vector<int>& values) {
  CImageNdg image(height, width, -1);
  for (int k = 0; k < image.lireNbPixels(); ++k) image(k) = static_cast<unsigned char>(values[k]);
  image.ecrireNom("src");
  return image;
}

// Flattens by linear index so that EXPECT_EQ compares exact values. An image holding NaN cannot be
// checked this way, as NaN differs from itself.
std::vector<double> valuesOf(const CImageDouble& image) {
  std::vector<double> values;
  for (int k = 0; k < image.lireNbPixels(); ++k) values.push_back(image(k));
  return values;
}

// The filter written literally from its definition: pad by edge replication into P, smooth the
// interior columns of P vertically into T, then T horizontally back into P.
std::vector<double> literalFilter(const CImageDouble& source, const std::vector<double>& weights) {
  // Needs an odd number of weights: 5 give half = 2 and indices 0..4 below, but 4 would also give
  // half = 2 and read index 4, past the end.
  const int half = static_cast<int>(weights.size() / 2);
  const int rows = source.lireHauteur() + 2 * half;
  const int cols = source.lireLargeur() + 2 * half;
  std::vector<double> p(static_cast<size_t>(rows * cols), 0.0);
  auto at = [cols](std::vector<double>& plane, int r, int c) -> double& {
    return plane[r * cols + c];
  };
  for (int i = 0; i < source.lireHauteur(); ++i)
    for (int j = 0; j < source.lireLargeur(); ++j) at(p, i + half, j + half) = source(i, j);
  // Rows are padded before columns. The column loop that follows also runs over these padding
  // rows, so it fills the four corners from values written here.
  for (int c = 0; c < cols; ++c) {
    for (int r = half - 1; r >= 0; --r) at(p, r, c) = at(p, half, c);
    for (int r = rows - 1; r >= rows - half; --r) at(p, r, c) = at(p, rows - 1 - half, c);
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = half - 1; c >= 0; --c) at(p, r, c) = at(p, r, half);
    for (int c = cols - 1; c >= cols - half; --c) at(p, r, c) = at(p, r, cols - 1 - half);
  }
  // Starting from a copy of p leaves the padding columns of t unsmoothed, while its interior is
  // overwritten below. The horizontal pass reads both, which shows in pixels within half of the
  // left and right edges.
  std::vector<double> t = p;
  for (int r = half; r < rows - half; ++r) {
    for (int c = half; c < cols - half; ++c) {
      double num = 0, den = 0;
      // Floating-point addition is not associative, so running k upwards and adding in this order
      // is part of the reference: another order could change the last bit and fail the exact
      // comparisons.
      for (int k = -half; k <= half; ++k) {
        num = weights[k + half] * at(p, r - k, c) + num;
        den = weights[k + half] + den;
      }
      at(t, r, c) = num / den;
    }
  }
  // Only interior cells are emitted, so the result has as many values as the source has pixels,
  // row by row.
  std::vector<double> out;
  for (int r = half; r < rows - half; ++r) {
    for (int c = half; c < cols - half; ++c) {
      double num = 0, den = 0;
      for (int k = -half; k <= half; ++k) {
        num = weights[k + half] * at(t, r, c - k) + num;
        den = weights[k + half] + den;
      }
      out.push_back(num / den);
    }
  }
  return out;
}

// The weights are left unnormalised because the filter divides by their sum. For taille 5 and
// sigma 1, d runs from -2 to 2 and the weights are exp(-2), exp(-0.5), 1, exp(-0.5), exp(-2).
std::vector<double> gaussianWeights(int taille, double sigma) {
  std::vector<double> w;
  for (int i = 0; i < taille; ++i) {
    const int d = i - taille / 2;
    w.push_back(std::exp(-static_cast<double>(d * d) / ((sigma + sigma) * sigma)));
  }
  return w;
}

TEST(CImageDoubleTest, ConstructorsSetSizeNameAndRange) {
  const CImageDouble empty;
  EXPECT_EQ(empty.lireHauteur(), 0);
  EXPECT_EQ(empty.lireLargeur(), 0);
  EXPECT_EQ(empty.lireNom(), "vide");
  EXPECT_EQ(empty.lireMin(), 0);
  EXPECT_EQ(empty.lireMax(), 0);

  const CImageDouble sized(2, 3);
  EXPECT_EQ(sized.lireNbPixels(), 6);
  EXPECT_EQ(sized.lireNom(), "inconnu");
  EXPECT_EQ(valuesOf(sized), std::vector<double>(6, 0.0));

  const CImageDouble adopted(1, 2, new double[2]{4.5, -1});
  EXPECT_EQ(valuesOf(adopted), (std::vector<double>{4.5, -1}));
  EXPECT_EQ(adopted.lireNom(), "inconnu");

  // EXPECT_THROW also accepts derived types, and std::bad_array_new_length derives from
  // std::bad_alloc.
  EXPECT_THROW(CImageDouble(-1, 3), std::bad_alloc);  // bad_array_new_length with g++
}

TEST(CImageDoubleTest, CopiesAreDeepAndKeepNameAndRange) {
  CImageDouble source = doubleImage(2, 2, {1, 2, 3, 4});
  source.ecrireNom("s");
  source.ecrireMin(-3);
  source.ecrireMax(9);

  CImageDouble copy(source);
  // Starts with another size, so the assignment has to replace the dimensions as well as the
  // pixels. The writes that follow would show up in source if any storage were shared.
  CImageDouble assigned(5, 5);
  assigned = source;
  copy(0) = 100;
  assigned(1, 1) = 200;
  EXPECT_EQ(valuesOf(source), (std::vector<double>{1, 2, 3, 4}));
  for (const CImageDouble* image : {&copy, &assigned}) {
    EXPECT_EQ(image->lireHauteur(), 2);
    EXPECT_EQ(image->lireNom(), "s");
    EXPECT_EQ(image->lireMin(), -3);
    EXPECT_EQ(image->lireMax(), 9);
  }

  CImageDouble& self = assigned;
  // Self-assignment must not lose the pixels; the 200 is the value written to (1, 1) above.
  assigned = self;
  EXPECT_EQ(valuesOf(assigned), (std::vector<double>{1, 2, 3, 200}));

  assigned = CImageDouble();
  EXPECT_EQ(assigned.lireNbPixels(), 0);
  EXPECT_EQ(assigned.lireNom(), "vide");
  const CImageDouble copyOfEmpty(assigned);
  EXPECT_EQ(copyOfEmpty.lireNbPixels(), 0);

  const CImageDouble hollow(1, 2, nullptr);  // sized but without an array
  // Assigning from an image without an array yields allocated zeros, so the result can be read;
  // hollow itself is not read.
  assigned = hollow;
  EXPECT_EQ(valuesOf(assigned), (std::vector<double>{0, 0}));
}

// Pixel writes leave min and max unchanged: 1000 is stored while the range stays 1..2. In a
// two-pixel row, (0, 1) and linear index 1 are the same pixel.
TEST(CImageDoubleTest, PixelWritesLeaveTheRecordedRange) {
  CImageDouble image(1, 2);
  image.ecrireMin(1);
  image.ecrireMax(2);
  image(0, 1) = 1000;
  EXPECT_EQ(image(1), 1000);
  EXPECT_EQ(image.lireMin(), 1);
  EXPECT_EQ(image.lireMax(), 2);
}

// One conversion method with the pixels, the complete name and the recorded range it must produce.
struct ConversionCase {
  const char* methode;
  std::vector<double> values;
  const char* name;
  double min;
  double max;
};

TEST(CImageDoubleTest, ConvertsFromBytesByMethod) {
  const CImageNdg source = byteImage(2, 2, {1, 2, 3, 4});
  // For the bytes 1 2 / 3 4, "integrale1" accumulates values (1 + 3 = 4 at lower left, 10 in
  // total) and "integrale2" their squares (1 + 9 = 10, then 30). Method names are case-sensitive:
  // "Cast" matches nothing and gives zeros instead of an exception.
  const std::vector<ConversionCase> cases = {
      {"cast", {1, 2, 3, 4}, "srcDC", 1, 4},
      {"normalise", {1 / 255.0, 2 / 255.0, 3 / 255.0, 4 / 255.0}, "srcDN", 0, 1},
      {"integrale1", {1, 3, 4, 10}, "srcDI1", 1, 10},
      {"integrale2", {1, 5, 10, 30}, "srcDI2", 1, 30},
      {"Cast", {0, 0, 0, 0}, "", 0, 0},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.methode);
    const CImageDouble image(source, c.methode);
    EXPECT_EQ(image.lireHauteur(), 2);
    EXPECT_EQ(image.lireLargeur(), 2);
    EXPECT_EQ(valuesOf(image), c.values);
    EXPECT_EQ(image.lireNom(), c.name);
    EXPECT_EQ(image.lireMin(), c.min);
    EXPECT_EQ(image.lireMax(), c.max);
  }
}

// Each table entry must equal the brute-force sum of the rectangle from the top left corner to
// that pixel, both ends included.
TEST(CImageDoubleTest, IntegralTablesSumRowsThenColumns) {
  const CImageNdg source = byteImage(3, 4, {1, 0, 2, 5, 7, 1, 0, 3, 2, 2, 9, 1});
  const CImageDouble table(source, "integrale1");
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      double expected = 0;
      for (int r = 0; r <= i; ++r)
        for (int c = 0; c <= j; ++c) expected += source(r, c);
      EXPECT_EQ(table(i, j), expected) << i << "," << j;
    }
  }
  // Bytes are not negative, so the largest entry is the bottom right one, the sum of all twelve
  // pixels.
  EXPECT_EQ(table.lireMax(), 33);
}

TEST(CImageDoubleTest, ConversionRangesOfUniformAndEmptySources) {
  // The range of "normalise" is a fixed 0..1, even though each pixel here is 100 / 255.
  const CImageDouble normalised(byteImage(1, 3, {100, 100, 100}), "normalise");
  EXPECT_EQ(normalised.lireMin(), 0);
  EXPECT_EQ(normalised.lireMax(), 1);

  const CImageNdg empty;
  // Without pixels "cast" reports min 255 and max 0, so code using the range cannot assume min <=
  // max. The integral tables report 0 and 0 instead.
  const CImageDouble cast(empty, "cast");
  EXPECT_EQ(cast.lireMin(), 255);
  EXPECT_EQ(cast.lireMax(), 0);
  for (const char* methode : {"integrale1", "integrale2"}) {
    const CImageDouble table(empty, methode);
    EXPECT_EQ(table.lireNbPixels(), 0);
    EXPECT_EQ(table.lireMin(), 0);
    EXPECT_EQ(table.lireMax(), 0);
  }
}

TEST(CImageDoubleTest, ToNdgDefautClampsAndTruncates) {
  // Covers both sides of each limit: fractions are cut off rather than rounded (12.9 gives 12),
  // 255.7 and above stop at 255, negatives stop at 0, and NaN becomes 0.
  CImageDouble image = doubleImage(
      1, 8,
      {-0.5, 12.9, 255.0, 255.7, 256.0, 300, -1e300, std::numeric_limits<double>::quiet_NaN()});
  image.ecrireNom("d");
  const CImageNdg bytes = image.toNdg("defaut");
  const std::vector<int> expected = {0, 12, 255, 255, 255, 255, 0, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(bytes(k), expected[k]) << "pixel " << k;
  EXPECT_EQ(bytes.lireNom(), "d2NDG");
  EXPECT_FALSE(bytes.lireBinaire());
  // Palette entries are 4 bytes apart, so this reads component 2 of entry 7, which equals its
  // index in a grey palette.
  EXPECT_EQ(bytes.lirePalette()[4 * 7 + 2], 7);  // grey palette
}

TEST(CImageDoubleTest, ToNdgExpansionMapsTheRecordedRangeAndWraps) {
  // With the range 10..20 a value v maps to 25.5 * v - 255, then loses its fraction: 15 gives
  // 127.5 and so 127, while 0 gives -255, which wraps to 1. The 1e12 pixel yields a result too
  // large for a 32-bit integer.
  CImageDouble image =
      doubleImage(1, 8, {10, 15, 20, 21, 9, 1e12, 0, std::numeric_limits<double>::quiet_NaN()});
  image.ecrireMin(10);
  image.ecrireMax(20);
  const CImageNdg bytes = image.toNdg("expansion");
  // 21 -> 280 and 9 -> -25 wrap modulo 256; 1e12 -> 2.55e13 - 255 modulo 256; NaN -> 0.
  const double far = std::fmod(25.5e12 - 255, 256.0);
  const std::vector<int> expected = {0, 127, 255, 24, 231, static_cast<int>(far), 1, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(bytes(k), expected[k]) << "pixel " << k;

  // A reversed range is a valid mapping: 10 -> -25.5 * 10 - 255 = -510, wrapped to 2.
  image.ecrireMin(-10);
  image.ecrireMax(-20);
  EXPECT_EQ(image.toNdg("expansion")(0), 2);
}

TEST(CImageDoubleTest, ToNdgRefusesAnEmptyRangeAndZeroesUnknownMethods) {
  // The recorded range decides, not the pixels. With min equal to max the scale would divide by
  // zero, so the call throws.
  CImageDouble image = doubleImage(1, 2, {5, 5});
  image.ecrireMin(5);
  image.ecrireMax(5);
  EXPECT_EQ(thrownMessage([&] { image.toNdg("expansion"); }),
            "ERREUR : expansion impossible, la plage min..max de l'image est vide");
  // An unknown method does not throw: it gives zero pixels, yet the name still receives its
  // suffix.
  const CImageNdg unknown = doubleImage(1, 2, {40, 50}).toNdg("Defaut");
  EXPECT_EQ(unknown(0), 0);
  EXPECT_EQ(unknown(1), 0);
  EXPECT_EQ(unknown.lireNom(), "inconnu2NDG");
}

// Sizes 9 and 15 exceed the 6 x 5 image, so padding supplies much of the window. The weighted sums
// may round, hence the comparison within a few units in the last place.
TEST(CImageDoubleFiltrageTest, ConstantImageStaysConstant) {
  CImageDouble image(6, 5);
  for (int k = 0; k < image.lireNbPixels(); ++k) image(k) = 42.25;
  for (const char* methode : {"moyen", "gaussien"}) {
    for (int taille : {1, 3, 5, 9, 15}) {
      for (double sigma : {0.5, 1.0, 3.0}) {
        const CImageDouble filtered = image.filtrage(methode, taille, sigma);
        for (int k = 0; k < filtered.lireNbPixels(); ++k)
          ASSERT_DOUBLE_EQ(filtered(k), 42.25) << methode << " " << taille << " pixel " << k;
        EXPECT_DOUBLE_EQ(filtered.lireMin(), 42.25);
        EXPECT_DOUBLE_EQ(filtered.lireMax(), 42.25);
      }
    }
  }
}

// Vertical means are 1, 3 and 5, but the padding columns keep 0, 3 and 6. The horizontal pass then
// gives (0 + 1 + 0) / 3 = 1/3, (3 + 3 + 3) / 3 = 3 and (6 + 5 + 6) / 3 = 17/3.
TEST(CImageDoubleFiltrageTest, MeanOfThreeRowsUsesUnsmoothedBorderColumns) {
  CImageDouble column = doubleImage(3, 1, {0, 3, 6});
  column.ecrireNom("c");
  const CImageDouble filtered = column.filtrage("moyen", 3, 0);
  EXPECT_DOUBLE_EQ(filtered(0), 1.0 / 3);
  EXPECT_DOUBLE_EQ(filtered(1), 3);
  EXPECT_DOUBLE_EQ(filtered(2), 17.0 / 3);
  EXPECT_EQ(filtered.lireNom(), "cF");
  EXPECT_DOUBLE_EQ(filtered.lireMin(), 1.0 / 3);
  EXPECT_DOUBLE_EQ(filtered.lireMax(), 17.0 / 3);

  const CImageDouble single = doubleImage(1, 1, {7}).filtrage("moyen", 3, 0);
  EXPECT_EQ(single(0), 7);
  EXPECT_EQ(single.lireMin(), 7);
  EXPECT_EQ(single.lireMax(), 7);
  EXPECT_EQ(single.lireNom(), "inconnuF");
}

TEST(CImageDoubleFiltrageTest, SingleTapFiltersKeepValues) {
  const CImageDouble image = randomImage(5, 7, 11);
  // Each of these has one tap: "moyen" uses 2 * (taille / 2) + 1 weights, which is 1 for both 0
  // and 1. Dividing by a weight of 1 is exact, so strict equality holds.
  const std::vector<std::pair<const char*, int>> filters = {
      {"gaussien", 1}, {"moyen", 0}, {"moyen", 1}};
  for (const auto& [methode, taille] : filters)
    EXPECT_EQ(valuesOf(image.filtrage(methode, taille, 2.0)), valuesOf(image)) << methode << taille;
}

// Bit-for-bit agreement with the literal padded two-pass filter, on shapes where the window is
// wider than the image as well as on ordinary ones.
TEST(CImageDoubleFiltrageTest, MatchesTheLiteralPaddedFilterExactly) {
  struct Shape {
    int height, width;
  };
  unsigned seed = 1;
  for (const Shape& shape : {Shape{7, 9}, Shape{1, 5}, Shape{5, 1}, Shape{2, 2}, Shape{31, 17}}) {
    const CImageDouble image = randomImage(shape.height, shape.width, seed++);
    for (const auto& [taille, sigma] :
         std::vector<std::pair<int, double>>{{5, 1.0}, {3, 0.7}, {9, 2.5}}) {
      SCOPED_TRACE(testing::Message()
                   << shape.height << "x" << shape.width << " gaussien " << taille);
      // Exact equality ties filtrage to the summation order of literalFilter; changing the order
      // in just one of them can break this check.
      EXPECT_EQ(valuesOf(image.filtrage("gaussien", taille, sigma)),
                literalFilter(image, gaussianWeights(taille, sigma)));
    }
    // An even size acts as the next odd one: 2 uses three weights and 4 uses five.
    for (int taille : {2, 4, 7}) {
      SCOPED_TRACE(testing::Message() << shape.height << "x" << shape.width << " moyen " << taille);
      EXPECT_EQ(valuesOf(image.filtrage("moyen", taille, 0)),
                literalFilter(image, std::vector<double>(2 * (taille / 2) + 1, 1.0)));
    }
  }
}

// Nothing is filtered, so the range keeps its starting values, the largest double as min and the
// lowest as max, which is a reversed range.
TEST(CImageDoubleFiltrageTest, UnknownMethodGivesZerosWithStartingRange) {
  const CImageDouble filtered = randomImage(3, 4, 5).filtrage("median", 3, 1.0);
  EXPECT_EQ(valuesOf(filtered), std::vector<double>(12, 0.0));
  EXPECT_EQ(filtered.lireNom(), "aleaF");
  EXPECT_EQ(filtered.lireMin(), std::numeric_limits<double>::max());
  EXPECT_EQ(filtered.lireMax(), std::numeric_limits<double>::lowest());
}

TEST(CImageDoubleFiltrageTest, RejectsUnsupportedSizesAndSigma) {
  const CImageDouble image = randomImage(4, 4, 3);
  const std::string badGaussian =
      "ERREUR : taille de filtre gaussien invalide (impaire de 1 a 49 attendue)";
  struct Case {
    const char* methode;
    int taille;
    double sigma;
    std::string message;
  };
  // Each case breaks one rule, so the message identifies the check. Size -1 matters because -1 / 2
  // is 0 in C++ and would otherwise pass for a single tap; NaN matters because it compares unequal
  // to zero.
  const std::vector<Case> cases = {
      {"gaussien", 4, 1.0, badGaussian},
      {"gaussien", 0, 1.0, badGaussian},
      {"gaussien", -3, 1.0, badGaussian},
      {"gaussien", 51, 1.0, badGaussian},
      {"gaussien", 5, 0.0, "ERREUR : sigma de filtre gaussien nul ou invalide"},
      {"gaussien", 5, std::numeric_limits<double>::quiet_NaN(),
       "ERREUR : sigma de filtre gaussien nul ou invalide"},
      {"moyen", -2, 1.0, "ERREUR : taille de filtre moyen negative"},
      {"moyen", -1, 1.0, "ERREUR : taille de filtre moyen negative"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(thrownMessage([&] { image.filtrage(c.methode, c.taille, c.sigma); }), c.message)
        << c.methode << " " << c.taille;
  // 49 is the largest accepted size and works even on a 4 x 4 image.
  EXPECT_EQ(image.filtrage("gaussien", 49, 1.0).lireNbPixels(), 16);
}

TEST(CImageDoublePyramideTest, LevelsHalveAndCarryNameAndRange) {
  // These bounds differ from those of the pixels, so the checks below show that levels inherit the
  // range instead of recomputing it.
  CImageDouble image = randomImage(7, 9, 21);
  image.ecrireMin(-4);
  image.ecrireMax(300);
  const std::vector<CImageDouble> levels = image.pyramide(3, 5, 1.0);
  ASSERT_EQ(levels.size(), 3u);
  // Halving is integer division, so an odd last row or column is dropped: 7 x 9 gives 3 x 4, then
  // 1 x 2.
  const int sizes[3][2] = {{7, 9}, {3, 4}, {1, 2}};
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(levels[n].lireHauteur(), sizes[n][0]);
    EXPECT_EQ(levels[n].lireLargeur(), sizes[n][1]);
    EXPECT_EQ(levels[n].lireNom(), "alea");
    EXPECT_EQ(levels[n].lireMin(), -4);
    EXPECT_EQ(levels[n].lireMax(), 300);
  }
  EXPECT_EQ(valuesOf(levels[0]), valuesOf(image));

  // Each level averages 2 x 2 blocks of the smoothed level above, in a fixed order.
  for (int n = 1; n < 3; ++n) {
    // Smoothing starts from the returned level above, which is itself not smoothed after
    // averaging.
    const CImageDouble f = levels[n - 1].filtrage("gaussien", 5, 1.0);
    for (int r = 0; r < levels[n].lireHauteur(); ++r)
      for (int c = 0; c < levels[n].lireLargeur(); ++c)
        EXPECT_EQ(levels[n](r, c),
                  (((f(2 * r, 2 * c) + f(2 * r + 1, 2 * c)) + f(2 * r, 2 * c + 1)) +
                   f(2 * r + 1, 2 * c + 1)) /
                      4.0);
  }
}

TEST(CImageDoublePyramideTest, SingleLevelCopiesAndBadCountsThrow) {
  const CImageDouble image = randomImage(4, 6, 8);
  const std::vector<CImageDouble> one = image.pyramide(1, 5, 1.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(valuesOf(one[0]), valuesOf(image));
  // Zero and negative counts raise different types; std::logic_error is their common base.
  EXPECT_THROW(image.pyramide(0, 5, 1.0), std::out_of_range);
  EXPECT_THROW(image.pyramide(-1, 5, 1.0), std::length_error);
}

// The sides go 3, 1, 0, 0. Empty levels stay in the vector, so its size is still the requested
// count.
TEST(CImageDoublePyramideTest, DeepLevelsOfASmallImageBecomeEmpty) {
  const std::vector<CImageDouble> levels = randomImage(3, 3, 2).pyramide(4, 5, 1.0);
  EXPECT_EQ(levels[1].lireNbPixels(), 1);
  EXPECT_EQ(levels[2].lireNbPixels(), 0);
  EXPECT_EQ(levels[3].lireNbPixels(), 0);
}

}  // namespace

namespace {

// The sizes are asserted before the pixel loop to keep its indices valid for both images. A failed
// ASSERT leaves only this helper, and the caller goes on to its next level.
void expectSameLevel(const CImageDouble& actual, const CImageDouble& expected, int level) {
  EXPECT_EQ(actual.lireNom(), expected.lireNom()) << level;
  EXPECT_EQ(actual.lireMin(), expected.lireMin()) << level;
  EXPECT_EQ(actual.lireMax(), expected.lireMax()) << level;
  ASSERT_EQ(actual.lireHauteur(), expected.lireHauteur()) << level;
  ASSERT_EQ(actual.lireLargeur(), expected.lireLargeur()) << level;
  for (int k = 0; k < expected.lireNbPixels(); ++k) ASSERT_EQ(actual(k), expected(k)) << level;
}

// Bytes run from 20 to 219, so the range after a cast cannot be 0..255 and a level with a default
// range would be noticed.
CImageNdg randomFrame() {
  std::mt19937 random(5);
  CImageNdg bytes(37, 53, -1);
  for (int k = 0; k < bytes.lireNbPixels(); ++k)
    bytes(k) = static_cast<unsigned char>(20 + random() % 200);
  bytes.ecrireNom("frame");
  return bytes;
}

TEST(PyramideTest, TemporarySourceGivesTheSameLevelsAsACopiedOne) {
  const CImageNdg bytes = randomFrame();
  const CImageDouble source(bytes, "cast");
  // Here pyramide is called on a named const object, and on the next line on a temporary. Both
  // calls must agree in names, ranges and pixels.
  const std::vector<CImageDouble> copied = source.pyramide(3, 5, 1.0);
  const std::vector<CImageDouble> moved = CImageDouble(bytes, "cast").pyramide(3, 5, 1.0);
  ASSERT_EQ(copied.size(), moved.size());
  for (size_t n = 0; n < copied.size(); ++n) expectSameLevel(moved[n], copied[n], n);
}

// Odd sizes at every level, and a byte range short of 0..255, which the levels carry.
TEST(PyramideTest, OneLevelFromBytesEqualsThatLevelOfTheCastPyramid) {
  const CImageNdg bytes = randomFrame();
  const std::vector<CImageDouble> levels = CImageDouble(bytes, "cast").pyramide(4, 5, 1.0);
  // niveauPyramide goes from bytes to one level directly; n = 0 must equal the plain cast.
  for (int n = 0; n < 4; ++n)
    expectSameLevel(CImageDouble::niveauPyramide(bytes, n, 5, 1.0), levels[n], n);
  EXPECT_EQ(thrownMessage([&] { CImageDouble::niveauPyramide(bytes, -1, 5, 1.0); }),
            "ERREUR : niveau de pyramide negatif");
}

}  // namespace
