// The robust statistics the fits share: medians over all values or a regular subset, and
// Tukey's biweight.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "libNumerics/robustStatistics.h"

namespace {

using libNumerics::median;
using libNumerics::subsetMedianInPlace;
using libNumerics::tukeyWeight;

TEST(RobustStatisticsTest, MedianIsTheMiddleValueOrTheUpperOfTwo) {
  struct Row {
    std::vector<double> values;
    double median;
  };
  const Row rows[] = {{{7.0}, 7.0},
                      {{3.0, 1.0, 2.0}, 2.0},
                      {{4.0, 1.0, 3.0, 2.0}, 3.0},
                      {{5.0, 5.0, -1.0, 100.0, 5.0}, 5.0}};
  for (const Row& row : rows) EXPECT_EQ(median(row.values), row.median);
}

TEST(RobustStatisticsTest, SubsetMedianTakesEveryStrideThValue) {
  // Every third value is 10 + i; the others would pull the median far off.
  std::vector<double> values;
  for (int i = 0; i < 9; ++i) values.push_back(i % 3 == 0 ? 10.0 + i : 1000.0);
  EXPECT_EQ(subsetMedianInPlace(values, 3), 13.0);  // the middle of 10, 13, 16
  std::vector<double> all = {5.0, 1.0, 3.0};
  EXPECT_EQ(subsetMedianInPlace(all, 1), 3.0);
}

TEST(RobustStatisticsTest, TukeyWeightFallsToZeroAtTheCut) {
  EXPECT_EQ(tukeyWeight(0.0, 2.0), 1.0);
  EXPECT_DOUBLE_EQ(tukeyWeight(1.0, 2.0), 0.5625);  // (1 - 1/4)^2
  EXPECT_DOUBLE_EQ(tukeyWeight(-1.0, 2.0), 0.5625);
  for (const double r : {2.0, -2.0, 5.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(tukeyWeight(r, 2.0), 0.0) << r;
  EXPECT_EQ(tukeyWeight(1.0, std::numeric_limits<double>::infinity()), 1.0);
}

}  // namespace
