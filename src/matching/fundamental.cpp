#include "matching/fundamental.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>

namespace {

// Adds the coefficients of (a1 + t b1)(a2 + t b2)(a3 + t b3) to c with the given sign.
void addProductTerm(float a1, float a2, float a3, float b1, float b2, float b3, float sign,
                    float* c) {
  c[0] += sign * (a1 * a2 * a3);
  c[1] += sign * (b1 * a2 * a3 + a1 * b2 * a3 + a1 * a2 * b3);
  c[2] += sign * (b1 * b2 * a3 + b1 * a2 * b3 + a1 * b2 * b3);
  c[3] += sign * (b1 * b2 * b3);
}

}  // namespace

int epipolar(std::vector<float>& pts1, std::vector<float>& pts2, int* sample, float* roots,
             float** F1, float** F2) {
  Eigen::MatrixXf A(7, 9);
  for (int k = 0; k < 7; ++k) {
    const int m = sample[k];
    const float x1 = pts1[2 * m], y1 = pts1[2 * m + 1];
    const float x2 = pts2[2 * m], y2 = pts2[2 * m + 1];
    A.row(k) << x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0f;
  }
  Eigen::JacobiSVD<Eigen::MatrixXf> svd(A, Eigen::ComputeFullV);
  const Eigen::MatrixXf& V = svd.matrixV();
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 3; ++c) {
      F1[r][c] = V(3 * (r - 1) + (c - 1), 8);
      F2[r][c] = V(3 * (r - 1) + (c - 1), 7);
    }
  }

  // det(F1 + t F2) expanded over the six permutations of rows taking columns 1, 2, 3.
  static const int kRows[6][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}, {1, 3, 2}, {2, 1, 3}, {3, 2, 1}};
  float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int p = 0; p < 6; ++p) {
    const int r1 = kRows[p][0], r2 = kRows[p][1], r3 = kRows[p][2];
    addProductTerm(F1[r1][1], F1[r2][2], F1[r3][3], F2[r1][1], F2[r2][2], F2[r3][3],
                   p < 3 ? 1.0f : -1.0f, c);
  }
  return FindCubicRoots(c, roots);
}

int FindCubicRoots(float* coeffs, float* roots) {
  const float a = coeffs[2] / coeffs[3];
  const float b = coeffs[1] / coeffs[3];
  const float c = coeffs[0] / coeffs[3];
  const float Q = (a * a - 3 * b) / 9;
  const float R = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
  const double Q3 = static_cast<double>(Q) * Q * Q;
  const double D = Q3 - static_cast<double>(R) * R;
  if (D >= 0) {
    const double theta = std::acos(R / std::sqrt(Q3));
    const float s = -2 * std::sqrt(Q);
    const float aThird = a / 3;
    roots[0] = static_cast<float>(s * std::cos(theta / 3) - aThird);
    roots[1] = static_cast<float>(s * std::cos((theta + 6.283185307179586) / 3) - aThird);
    roots[2] = static_cast<float>(s * std::cos((theta + 12.566370614359172) / 3) - aThird);
    return 3;
  }
  double A = std::pow(std::fabs(R) + std::sqrt(-D), 0.3333333333333333);
  if (R > 0) A = -A;
  roots[0] = static_cast<float>(Q / A + A - a / 3.0);
  return 1;
}

void matcherrorn(float** F, const std::vector<float>& pts1, const std::vector<float>& pts2,
                 float* table) {
  const size_t n = pts1.size() / 2;
  for (size_t j = 0; j < n; ++j) {
    const double x1 = pts1[2 * j], y1 = pts1[2 * j + 1];
    const double x2 = pts2[2 * j], y2 = pts2[2 * j + 1];
    const double l1 = F[1][1] * x1 + F[1][2] * y1 + F[1][3];
    const double l2 = F[2][1] * x1 + F[2][2] * y1 + F[2][3];
    const double l3 = F[3][1] * x1 + F[3][2] * y1 + F[3][3];
    const double e = x2 * l1 + y2 * l2 + l3;
    table[2 * j] = static_cast<float>(e * e / (l1 * l1 + l2 * l2));
    table[2 * j + 1] = static_cast<float>(j);
  }
  std::qsort(table, n, 2 * sizeof(float), compf);
}

int compf(const void* a, const void* b) {
  const float fa = *static_cast<const float*>(a);
  const float fb = *static_cast<const float*>(b);
  if (fb > fa) return -1;
  if (fa > fb) return 1;
  return 0;
}
