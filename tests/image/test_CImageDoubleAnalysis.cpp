/*
 * Checks the analysis operations of CImageDouble: thresholding, distance maps, local maxima, the
 * Hough accumulator with line extraction, and gradients. Small images with hand-computed results
 * go in, and the pixels, the name and the recorded range of each result are compared. The range
 * needs its own checks because some operations record fixed bounds and others track the result
 * from starting values. Accumulator tests also count votes, which shows whether any were lost or
 * doubled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image/CImageDouble.h"

namespace {

// This is 2^31 - 2, one below the largest 32-bit signed integer. It serves both as a frame too far
// to matter and as the distance expected where no background is reached.
constexpr double kUnreached = 2147483646.0;

// Expects height * width values. The name "im" is the prefix seen in results such as "imS" and
// "imDF"; the recorded range is not set here.
CImageDouble imageOf(int height, int width, const std::vector<double>& values) {
  CImageDouble image(height, width);
  for (int k = 0; k < image.lireNbPixels(); ++k) image(k) = values[k];
  image.ecrireNom("im");
  return image;
}

CImageDouble filled(int height, int width, double value) {
  return imageOf(height, width, std::vector<double>(static_cast<size_t>(height * width), value));
}

std::vector<double> valuesOf(const CImageDouble& image) {
  std::vector<double> values;
  for (int k = 0; k < image.lireNbPixels(); ++k) values.push_back(image(k));
  return values;
}

// Used to count accumulator votes; these are small whole numbers, so the sum is exact.
double sumOf(const CImageDouble& image) {
  double sum = 0;
  for (int k = 0; k < image.lireNbPixels(); ++k) sum += image(k);
  return sum;
}

// Both limits belong to the band, so 10 and 20 give 1. NaN fails every ordered comparison and
// gives 0.
TEST(CImageDoubleAnalysisTest, SeuillageKeepsBothBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CImageDouble band = imageOf(1, 6, {10, 15, 20, 9.99, 20.01, nan}).seuillage(10, 20);
  EXPECT_EQ(valuesOf(band), (std::vector<double>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(band.lireNom(), "imS");
  EXPECT_EQ(band.lireMin(), 0);
  EXPECT_EQ(band.lireMax(), 1);
}

// One source image with its expected distances under 4- and 8-neighbour steps; valeurBord is the
// value given to the frame around the image.
struct DistanceCase {
  const char* label;
  int height, width;
  std::vector<double> source;
  double valeurBord;
  std::vector<double> v4;
  std::vector<double> v8;
};

TEST(CImageDoubleAnalysisTest, DistanceCountsStepsToTheBackground) {
  const double u = kUnreached;
  // Any nonzero pixel is foreground, whatever its size, as the 5 shows. With a frame of 0, the
  // centre of the 5 x 5 block is 3 steps away. From the corner source, pixel (i, j) is at i + j in
  // V4 and at the larger of i and j in V8. An unreachable pixel stays at u instead of u + 1.
  const std::vector<DistanceCase> cases = {
      {"single pixel",
       3,
       3,
       {0, 0, 0, 0, 5, 0, 0, 0, 0},
       0,
       {0, 0, 0, 0, 1, 0, 0, 0, 0},
       {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"3x3 foreground",
       3,
       3,
       std::vector<double>(9, 1),
       0,
       {1, 1, 1, 1, 2, 1, 1, 1, 1},
       {1, 1, 1, 1, 2, 1, 1, 1, 1}},
      {"5x5 foreground",
       5,
       5,
       std::vector<double>(25, 1),
       0,
       {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 3, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1},
       {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 3, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1}},
      {"unreachable frame", 2, 2, std::vector<double>(4, 1), u, {u, u, u, u}, {u, u, u, u}},
      // A far frame leaves one background corner as the only source: diagonal steps differ.
      {"corner source",
       3,
       3,
       {0, 1, 1, 1, 1, 1, 1, 1, 1},
       100,
       {0, 1, 2, 1, 2, 3, 2, 3, 4},
       {0, 1, 2, 1, 1, 2, 2, 2, 2}},
      // The frame counts as a pixel of value valeurBord.
      {"near frame", 1, 3, {1, 1, 1}, 3, {4, 4, 4}, {4, 4, 4}},
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.label);
    const CImageDouble source = imageOf(c.height, c.width, c.source);
    const CImageDouble v4 = source.distance("V4", c.valeurBord);
    const CImageDouble v8 = source.distance("V8", c.valeurBord);
    EXPECT_EQ(valuesOf(v4), c.v4);
    EXPECT_EQ(valuesOf(v8), c.v8);
    // The recorded range must be the true extremes of the distances, not fixed bounds.
    for (const CImageDouble* result : {&v4, &v8}) {
      const std::vector<double> values = valuesOf(*result);
      EXPECT_EQ(result->lireNom(), "imDF");
      EXPECT_EQ(result->lireMin(), *std::min_element(values.begin(), values.end()));
      EXPECT_EQ(result->lireMax(), *std::max_element(values.begin(), values.end()));
    }
  }
  const CImageDouble empty = CImageDouble(0, 4).distance("V4", 0);
  EXPECT_EQ(empty.lireNbPixels(), 0);
  EXPECT_EQ(empty.lireMin(), 0);
  EXPECT_EQ(empty.lireMax(), 0);
}

TEST(CImageDoubleAnalysisTest, MaxiLocauxMarksPlateausAndIgnoresNonPositive) {
  // Both 5s are marked, since a tie with a neighbour does not disqualify a pixel. The 3 at the
  // bottom right loses because the 3 x 3 window reaches the 5 diagonally above it.
  const CImageDouble plateau = imageOf(3, 4, {1, 2, 1, 0, 1, 5, 5, 0, 0, 4, 1, 3});
  const CImageDouble marked = plateau.maxiLocaux(3, 3);
  EXPECT_EQ(valuesOf(marked), (std::vector<double>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(marked.lireNom(), "imML");
  // A 1-wide window only looks along its row: the 3 at the bottom right now wins.
  EXPECT_EQ(valuesOf(plateau.maxiLocaux(1, 3)),
            (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1}));

  // The zeros are the largest values around but are not positive, so nothing is marked. The range
  // is still recorded as 0..1.
  const CImageDouble flat = imageOf(2, 2, {0, -1, 0, -5}).maxiLocaux(3, 3);
  EXPECT_EQ(valuesOf(flat), std::vector<double>(4, 0));
  EXPECT_EQ(flat.lireMin(), 0);
  EXPECT_EQ(flat.lireMax(), 1);
}

TEST(CImageDoubleAnalysisTest, PlanHoughVotesOncePerAngle) {
  CImageDouble image = filled(10, 10, 0);
  image(5, 5) = 1;  // the centre: rho is 0 at every angle
  const CImageDouble centre = image.planHough();
  ASSERT_EQ(centre.lireHauteur(), 14);  // (int)(2 * sqrt(2) * 5)
  ASSERT_EQ(centre.lireLargeur(), 180);
  EXPECT_EQ(centre.lireNom(), "inconnu");
  for (int theta = 0; theta < 180; ++theta) EXPECT_EQ(centre(7, theta), 1) << theta;
  // Together with the loop above, a total of 180 proves that no other cell received a vote.
  EXPECT_EQ(sumOf(centre), 180);
  EXPECT_EQ(centre.lireMin(), 0);
  EXPECT_EQ(centre.lireMax(), 1);

  image(5, 5) = 0;
  // The pixel value 3 must not weigh the vote: each column below still sums to 1.
  image(2, 8) = 3;
  const CImageDouble offCentre = image.planHough();
  EXPECT_EQ(sumOf(offCentre), 180);
  for (int theta = 0; theta < 180; ++theta) {
    double column = 0;
    for (int r = 0; r < offCentre.lireHauteur(); ++r) column += offCentre(r, theta);
    EXPECT_EQ(column, 1) << theta;
  }
  // theta 0: rho = j - cx = 3, row (int)(7.07 + 3) = 10; theta 90: rho = i - cy = -3, row 4.
  EXPECT_EQ(offCentre(10, 0), 1);
  EXPECT_EQ(offCentre(4, 90), 1);
}

TEST(CImageDoubleAnalysisTest, PlanHoughPeaksOnARowOfPixels) {
  CImageDouble image = filled(8, 12, 0);
  // Fills row 6 of an 8 x 12 image. R is sqrt(2) times 6, half the longer side, and the centre row
  // is 4.
  for (int j = 0; j < 12; ++j) image(6, j) = 1;
  const CImageDouble accumulator = image.planHough();
  EXPECT_EQ(accumulator.lireMax(), 12);
  // rho = i - cy = 2 at theta 90 for all twelve pixels: row (int)(R + 2).
  const int row = static_cast<int>(1.4142135623730951 * 6 + 2);
  EXPECT_EQ(accumulator(row, 90), 12);
}

TEST(CImageDoubleAnalysisTest, PlanHoughDropsVotesBeyondTheAccumulator) {
  // In a 3 x 3 image R is sqrt(2) and the accumulator has 2 rows; rho >= 0.59 falls past it.
  CImageDouble image = filled(3, 3, 0);
  // At theta 0 this pixel has rho = 1, so its row is (int)(1.41 + 1) = 2, just past the last row
  // 1. Other angles still land inside, hence a total strictly between 0 and 180.
  image(2, 2) = 1;
  const CImageDouble accumulator = image.planHough();
  ASSERT_EQ(accumulator.lireHauteur(), 2);
  const double votes = sumOf(accumulator);
  EXPECT_GT(votes, 0);
  EXPECT_LT(votes, 180);
  // Half of 1 is 0 in integer division, so R is 0 and the accumulator has no rows.
  EXPECT_EQ(filled(1, 1, 1).planHough().lireNbPixels(), 0);
}

TEST(CImageDoubleAnalysisTest, ExtractionLignesLabelsPeaksAndPrintsThemLastFirst) {
  // With threshold 3 the peaks are 5 at (0, 1) and 7 at (3, 2); the 2 is a local maximum but too
  // low. Labels follow scan order. Each printed pair is the column, then the row minus half the
  // height: (3, 2) gives (2, 1) and (0, 1) gives (1, -2).
  const CImageDouble accumulator = imageOf(4, 3, {0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 7});
  testing::internal::CaptureStdout();
  const CImageDouble lines = accumulator.extractionLignes(3, 3, 3, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "2 lignes avec les infos suivants :\n(2,1) ; (1,-2)\n");
  EXPECT_EQ(valuesOf(lines), (std::vector<double>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(lines.lireNom(), "lignes");
  EXPECT_EQ(lines.lireMin(), 0);
  EXPECT_EQ(lines.lireMax(), 2);

  // Each capture must be ended by GetCapturedStdout before another starts. Here the threshold
  // exceeds every peak, so no line is labelled and the maximum is 0.
  testing::internal::CaptureStdout();
  const CImageDouble quiet = accumulator.extractionLignes(3, 3, 100, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(quiet.lireMax(), 0);
}

TEST(CImageDoubleAnalysisTest, GradientAnglesFollowTheDirectionOfGrowth) {
  CImageDouble down(4, 5);
  CImageDouble up(4, 5);
  CImageDouble right(4, 5);
  CImageDouble diagonal(4, 5);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      down(i, j) = 10 * i;
      up(i, j) = -10 * i;
      right(i, j) = 10 * j;
      diagonal(i, j) = -10 * i + 10 * j;
    }
  }
  // Angles are measured from the downward axis towards the right, as atan2(column difference, row
  // difference). Border pixels agree with the inner ones here because only one difference is
  // nonzero.
  const struct {
    const CImageDouble* image;
    double degrees;
  } uniform[] = {{&down, 0}, {&up, 180}, {&right, 90}};
  for (const auto& c : uniform) {
    const CImageDouble angle = c.image->vecteurGradient("angle");
    for (int k = 0; k < angle.lireNbPixels(); ++k) EXPECT_DOUBLE_EQ(angle(k), c.degrees) << k;
    EXPECT_EQ(angle.lireNom(), "inconnuAVG");
    EXPECT_EQ(angle.lireMin(), -180);
    EXPECT_EQ(angle.lireMax(), 180);
  }
  // Growing up and to the right: 135 degrees where both differences span the same distance;
  // on the top edge the row difference spans one pixel and the column difference two.
  const CImageDouble angle = diagonal.vecteurGradient("angle");
  // Inside, the differences are -20 by rows and 20 by columns; at the corner they are -10 and 10.
  // Both pairs give 135.
  EXPECT_DOUBLE_EQ(angle(1, 1), 135);
  EXPECT_DOUBLE_EQ(angle(0, 0), 135);
  EXPECT_DOUBLE_EQ(angle(0, 2), std::atan2(20.0, -10.0) * 180 / 3.141592653589793);
}

TEST(CImageDoubleAnalysisTest, GradientComponentsUseReplicatedBorders) {
  CImageDouble plane(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) plane(i, j) = 3 * i + 4 * j;
  plane.ecrireNom("p");
  // Central differences span 2 pixels inside and 1 at the replicated border.
  const CImageDouble vx = plane.vecteurGradient("vx");
  const CImageDouble vy = plane.vecteurGradient("vy");
  const CImageDouble norme = plane.vecteurGradient("norme");
  // Rows grow by 3 and columns by 4, so inner differences are 6 and 8 and border ones 3 and 4. The
  // norms follow: 5 at the corner, 10 in the centre, and sqrt(36 + 16) at (1, 0).
  EXPECT_EQ(valuesOf(vx), (std::vector<double>{3, 3, 3, 6, 6, 6, 3, 3, 3}));
  EXPECT_EQ(valuesOf(vy), (std::vector<double>{4, 8, 4, 4, 8, 4, 4, 8, 4}));
  EXPECT_EQ(norme(0, 0), 5);
  EXPECT_EQ(norme(1, 1), 10);
  EXPECT_DOUBLE_EQ(norme(1, 0), std::sqrt(52.0));
  for (const CImageDouble* result : {&vx, &vy, &norme}) EXPECT_EQ(result->lireNom(), "pNVG");
  EXPECT_EQ(vx.lireMin(), 3);
  EXPECT_EQ(vx.lireMax(), 6);
  EXPECT_EQ(norme.lireMin(), 5);
  EXPECT_EQ(norme.lireMax(), 10);

  // Tracking starts at 255 * sqrt(2) and 0, so a flat image keeps both bounds at 0.
  const CImageDouble flat = filled(2, 2, 9).vecteurGradient("norme");
  EXPECT_EQ(flat.lireMin(), 0);
  EXPECT_EQ(flat.lireMax(), 0);
  // Both pixels have a difference of 1000, which never goes below the starting minimum of 255 *
  // sqrt(2). The recorded min therefore stays at that start, although no pixel holds it.
  const CImageDouble steep = imageOf(1, 2, {0, 1000}).vecteurGradient("vy");
  EXPECT_EQ(steep.lireMin(), 360.62445840513925);
  EXPECT_EQ(steep.lireMax(), 1000);
}

TEST(CImageDoubleAnalysisTest, GradientOfUnknownMethodOrEmptyImage) {
  // Method names are case-sensitive. An unknown one gives zeros and drops the source name "im" as
  // well.
  const CImageDouble unknown = filled(2, 3, 4).vecteurGradient("Norme");
  EXPECT_EQ(unknown.lireNom(), "inconnu");
  EXPECT_EQ(valuesOf(unknown), std::vector<double>(6, 0));

  // With no pixel to track, the range keeps its starting values, so min is greater than max.
  const CImageDouble empty = CImageDouble().vecteurGradient("norme");
  EXPECT_EQ(empty.lireNbPixels(), 0);
  EXPECT_EQ(empty.lireNom(), "videNVG");
  EXPECT_EQ(empty.lireMin(), 360.62445840513925);
  EXPECT_EQ(empty.lireMax(), 0);
}

}  // namespace
