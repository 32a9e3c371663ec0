#include "driver/Bicubic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// The Catmull-Rom formula in its fixed order of evaluation, for one value or for four lanes side
// by side; every lane gives the bits the scalar form gives.
template <typename T>
T hermite(T A, T B, T C, T D, T t) {
  const T a = ((-A / 2.0f + (3.0f * B) / 2.0f) - (3.0f * C) / 2.0f) + D / 2.0f;
  const T b = ((A - (5.0f * B) / 2.0f) + (C + C)) - D / 2.0f;
  const T c = C / 2.0f + (-A / 2.0f);
  const T d = B;
  return (((a * t) * t) * t + (b * t) * t) + c * t + d;
}

// Nearest integer, halves away from zero, as roundf gives it, without the library call that
// costs a tenth of the warp. |v| stays far below 2^23, so v - trunc(v) is exact.
int roundHalfAwayFromZero(float v) {
  const int truncated = static_cast<int>(v);
  const float fraction = v - static_cast<float>(truncated);
  if (fraction >= 0.5f) return truncated + 1;
  if (fraction <= -0.5f) return truncated - 1;
  return truncated;
}

// The four sample positions around `base`, kept inside 0 .. size - 1. Clamping only matters when
// the position rounded onto size - 2, where the fraction is 0 and the result is the base pixel
// whatever the outer neighbours hold.
void neighbours(int base, int size, int out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = std::clamp(base - 1 + k, 0, size - 1);
}

bool insideMargin(double y, double x, int height, int width) {
  return y > 1 && y < height - 2 && x > 1 && x < width - 2;
}

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

// Four consecutive samples at once, when all four positions lie inside the margin and none
// rounded onto the last sampleable row or column (those need the clamped reads of the one-pixel
// path). Returns false, writing nothing, otherwise.
bool interpolateFourInside(const CImageNdg& img, const double* ys, const double* xs,
                           unsigned char* out) {
  const int height = img.lireHauteur();
  const int width = img.lireLargeur();
  Floats4 xf;
  Floats4 yf;
  for (int j = 0; j < 4; ++j) {
    if (!insideMargin(ys[j], xs[j], height, width)) return false;
    xf[j] = static_cast<float>(xs[j]);
    yf[j] = static_cast<float>(ys[j]);
  }
  const Ints4 xi = __builtin_convertvector(xf, Ints4);
  const Ints4 yi = __builtin_convertvector(yf, Ints4);
  const Ints4 clamped = (xi > width - 3) | (yi > height - 3);
  if (clamped[0] | clamped[1] | clamped[2] | clamped[3]) return false;
  // Positions inside the margin are positive, so truncation is the floor.
  const Floats4 tx = xf - __builtin_convertvector(xi, Floats4);
  const Floats4 ty = yf - __builtin_convertvector(yi, Floats4);

  Floats4 rowValues[4];
  for (int r = 0; r < 4; ++r) {
    // Lane j holds the four bytes of its row, column xi - 1 in the low byte.
    Ints4 words;
    for (int j = 0; j < 4; ++j) {
      const unsigned char* p =
          img.lireData() + static_cast<std::ptrdiff_t>(yi[j] - 1 + r) * width + (xi[j] - 1);
      words[j] = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                           static_cast<std::uint32_t>(p[3]) << 24);
    }
    const Floats4 A = __builtin_convertvector(words & 0xFF, Floats4);
    const Floats4 B = __builtin_convertvector((words >> 8) & 0xFF, Floats4);
    const Floats4 C = __builtin_convertvector((words >> 16) & 0xFF, Floats4);
    const Floats4 D = __builtin_convertvector((words >> 24) & 0xFF, Floats4);
    rowValues[r] = hermite(A, B, C, D, tx);
  }
  const Floats4 v = hermite(rowValues[0], rowValues[1], rowValues[2], rowValues[3], ty);

  // roundHalfAwayFromZero lane by lane: a true comparison is -1 in a vector.
  const Ints4 truncated = __builtin_convertvector(v, Ints4);
  const Floats4 fraction = v - __builtin_convertvector(truncated, Floats4);
  const Ints4 rounded = truncated - (fraction >= 0.5f) + (fraction <= -0.5f);
  for (int j = 0; j < 4; ++j) out[j] = static_cast<unsigned char>(std::clamp(rounded[j], 0, 255));
  return true;
}

void interpolateEachInside(const CImageNdg& img, const double* ys, const double* xs, int n,
                           unsigned char* out) {
  for (int l = 0; l < n; ++l)
    if (insideMargin(ys[l], xs[l], img.lireHauteur(), img.lireLargeur()))
      out[l] = InterpolateBicubic(&img, &ys[l], &xs[l]);
}

}  // namespace

float CubicHermite(float A, float B, float C, float D, float t) { return hermite(A, B, C, D, t); }

unsigned char InterpolateBicubic(const CImageNdg* img, const double* y, const double* x) {
  const float xf = static_cast<float>(*x);
  const float yf = static_cast<float>(*y);
  const float tx = xf - std::floor(xf);
  const float ty = yf - std::floor(yf);
  int columns[4];
  int rows[4];
  neighbours(static_cast<int>(xf), img->lireLargeur(), columns);
  neighbours(static_cast<int>(yf), img->lireHauteur(), rows);

  float rowValues[4];
  for (int r = 0; r < 4; ++r) {
    const unsigned char* row = img->lireData() + static_cast<size_t>(rows[r]) * img->lireLargeur();
    rowValues[r] =
        hermite<float>(row[columns[0]], row[columns[1]], row[columns[2]], row[columns[3]], tx);
  }
  const float v = hermite(rowValues[0], rowValues[1], rowValues[2], rowValues[3], ty);
  const int k = roundHalfAwayFromZero(v);
  return static_cast<unsigned char>(std::clamp(k, 0, 255));
}

void InterpolateBicubicRow(const CImageNdg& img, const double* ys, const double* xs, int n,
                           unsigned char* out) {
  int l = 0;
  for (; l + 4 <= n; l += 4)
    if (!interpolateFourInside(img, ys + l, xs + l, out + l))
      interpolateEachInside(img, ys + l, xs + l, 4, out + l);
  interpolateEachInside(img, ys + l, xs + l, n - l, out + l);
}
