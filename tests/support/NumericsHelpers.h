#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "libNumerics/homography.h"
#include "libNumerics/matrix.h"

namespace libNumerics {
namespace testing_helpers {

// Death-test pattern for a failed LIBNUMERICS_ASSERT on expr, with the
// expression's regex metacharacters escaped.
inline std::string assertionFailure(const std::string& expr) {
  std::string escaped;
  for (char c : expr) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return "Assertion `" + escaped + "' failed\\.";
}

inline matrix<double> makeMatrix(int rows, int cols, std::initializer_list<double> values) {
  matrix<double> m(rows, cols);
  m.read(values.begin());
  return m;
}

inline vector<double> makeVector(std::initializer_list<double> values) {
  vector<double> v(static_cast<int>(values.size()));
  v.read(values.begin());
  return v;
}

inline Homography makeHomography(std::initializer_list<double> values) {
  Homography H;
  H.mat().read(values.begin());
  return H;
}

inline void expectMatrixNear(const matrix<double>& actual, const matrix<double>& expected,
                             double tol) {
  ASSERT_EQ(actual.nrow(), expected.nrow());
  ASSERT_EQ(actual.ncol(), expected.ncol());
  for (int i = 0; i < expected.nrow(); i++)
    for (int j = 0; j < expected.ncol(); j++)
      EXPECT_NEAR(actual(i, j), expected(i, j), tol) << "at (" << i << ", " << j << ")";
}

// Homographies are equal up to scale: both are divided by their element at
// the position of expected's largest magnitude, then compared.
inline void expectSameHomography(const Homography& actual, const Homography& expected, double tol) {
  const matrix<double>& a = actual.mat();
  const matrix<double>& e = expected.mat();
  int pivot = 0;
  for (int i = 1; i < 9; i++)
    if (std::fabs(e(i)) > std::fabs(e(pivot))) pivot = i;
  ASSERT_NE(a(pivot), 0.0) << "actual vanishes where expected is largest";
  for (int i = 0; i < 9; i++) EXPECT_NEAR(a(i) / a(pivot), e(i) / e(pivot), tol) << "element " << i;
}

}  // namespace testing_helpers
}  // namespace libNumerics
