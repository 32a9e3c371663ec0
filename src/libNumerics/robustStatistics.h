#pragma once

// Robust statistics of residuals, shared by the fits that must not be pulled by outliers: the
// median, the standard deviation it gives for normal errors, and Tukey's biweight.

#include <cstddef>
#include <vector>

namespace libNumerics {

// The standard deviation of normally distributed errors over their median absolute value.
constexpr double kMadToSigma = 1.4826;

// The median of every stride-th value (values[0], values[stride], ...), the upper of the two
// middle ones for an even count: for a scale estimate a regular subset is as good and cheaper.
// Reorders values; stride >= 1 and values not empty.
double subsetMedianInPlace(std::vector<double>& values, std::size_t stride);

// The median of all values (the upper middle one for an even count).
inline double median(std::vector<double> values) { return subsetMedianInPlace(values, 1); }

// Tukey's biweight of a residual r at the cut c: (1 - (r / c)^2)^2 for |r| < c, else 0 (also
// when r / c is NaN).
inline double tukeyWeight(double r, double c) {
  const double t = r / c;
  if (!(t > -1 && t < 1)) return 0;
  const double s = 1 - t * t;
  return s * s;
}

}  // namespace libNumerics
