#include "matching/fundamental.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/Avx2Variant.h"

namespace {

// Adds the coefficients of (a1 + t b1)(a2 + t b2)(a3 + t b3) to c with the given sign.
void addProductTerm(float a1, float a2, float a3, float b1, float b2, float b3, float sign,
                    float* c) {
  c[0] += sign * (a1 * a2 * a3);
  c[1] += sign * (b1 * a2 * a3 + a1 * b2 * a3 + a1 * a2 * b3);
  c[2] += sign * (b1 * b2 * a3 + b1 * a2 * b3 + a1 * b2 * b3);
  c[3] += sign * (b1 * b2 * b3);
}

std::uint32_t sortKey(const Residual& r) {
  std::uint32_t bits;
  std::memcpy(&bits, &r.value, sizeof bits);
  return bits;
}

}  // namespace

int epipolar(std::vector<float>& pts1, std::vector<float>& pts2, int* sample, float* roots,
             float** F1, float** F2) {
  // Fixed size: no allocation, same Jacobi sweeps and QR preconditioner as the dynamic-size form.
  Eigen::Matrix<float, 7, 9> A;
  for (int k = 0; k < 7; ++k) {
    const size_t m = static_cast<size_t>(sample[k]);
    const float x1 = pts1[2 * m], y1 = pts1[2 * m + 1];
    const float x2 = pts2[2 * m], y2 = pts2[2 * m + 1];
    A.row(k) << x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0f;
  }
  const Eigen::JacobiSVD<Eigen::Matrix<float, 7, 9>> svd(A, Eigen::ComputeFullV);
  const Eigen::Matrix<float, 9, 9>& V = svd.matrixV();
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

namespace {

// One residual per lane, the same arithmetic in every build; also built for AVX2. Internal, as a
// variant function must be for every compiler to link its callers.
STABILIZE_AVX2_VARIANT bool residualsOf(float** F, const std::vector<float>& pts1,
                                        const std::vector<float>& pts2, Residual* residuals) {
  const double f11 = F[1][1], f12 = F[1][2], f13 = F[1][3];
  const double f21 = F[2][1], f22 = F[2][2], f23 = F[2][3];
  const double f31 = F[3][1], f32 = F[3][2], f33 = F[3][3];
  const int n = static_cast<int>(pts1.size() / 2);
  const float* p1 = pts1.data();
  const float* p2 = pts2.data();
  int nonFinite = 0;  // an int, not a bool, so that the loop vectorizes
  for (int j = 0; j < n; ++j) {
    const ptrdiff_t at = 2 * static_cast<ptrdiff_t>(j);
    const double x1 = p1[at], y1 = p1[at + 1];
    const double x2 = p2[at], y2 = p2[at + 1];
    const double l1 = f11 * x1 + f12 * y1 + f13;
    const double l2 = f21 * x1 + f22 * y1 + f23;
    const double l3 = f31 * x1 + f32 * y1 + f33;
    const double e = x2 * l1 + y2 * l2 + l3;
    const float value = static_cast<float>(e * e / (l1 * l1 + l2 * l2));
    nonFinite |= !(value <= FLT_MAX);  // true for infinity and NaN
    residuals[j].value = value;
    residuals[j].match = j;
  }
  return nonFinite == 0;
}

}  // namespace

bool epipolarResiduals(float** F, const std::vector<float>& pts1, const std::vector<float>& pts2,
                       Residual* residuals) {
  return residualsOf(F, pts1, pts2, residuals);
}

void sortResiduals(Residual* residuals, Residual* scratch, std::size_t count) {
  // Least-significant-digit radix sort on the IEEE bits: for values >= 0 the bit patterns, read as
  // unsigned integers, are in the same order as the values, and every NaN lies above them.
  std::uint32_t histogram[4][256] = {};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t key = sortKey(residuals[i]);
    for (int d = 0; d < 4; ++d) ++histogram[d][(key >> (8 * d)) & 0xFFu];
  }
  Residual* from = residuals;
  Residual* to = scratch;
  for (int d = 0; d < 4 && count > 0; ++d) {
    // A digit that all keys share would leave the order as it is.
    if (histogram[d][(sortKey(from[0]) >> (8 * d)) & 0xFFu] == count) continue;
    std::size_t offset[256];
    std::size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      offset[b] = sum;
      sum += histogram[d][b];
    }
    for (std::size_t i = 0; i < count; ++i) {
      to[offset[(sortKey(from[i]) >> (8 * d)) & 0xFFu]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != residuals) std::copy(from, from + count, residuals);
}

void matcherrorn(float** F, const std::vector<float>& pts1, const std::vector<float>& pts2,
                 float* table) {
  const size_t n = pts1.size() / 2;
  std::vector<Residual> residuals(n), scratch(n);
  epipolarResiduals(F, pts1, pts2, residuals.data());
  sortResiduals(residuals.data(), scratch.data(), n);
  for (size_t j = 0; j < n; ++j) {
    table[2 * j] = residuals[j].value;
    table[2 * j + 1] = static_cast<float>(residuals[j].match);
  }
}

int compf(const void* a, const void* b) {
  const float fa = *static_cast<const float*>(a);
  const float fb = *static_cast<const float*>(b);
  if (fb > fa) return -1;
  if (fa > fb) return 1;
  return 0;
}
