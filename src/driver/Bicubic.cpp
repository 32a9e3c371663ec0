#include "driver/Bicubic.h"

#include <algorithm>
#include <cmath>

float CubicHermite(float A, float B, float C, float D, float t) {
  const float a = ((-A / 2.0f + (3.0f * B) / 2.0f) - (3.0f * C) / 2.0f) + D / 2.0f;
  const float b = ((A - (5.0f * B) / 2.0f) + (C + C)) - D / 2.0f;
  const float c = C / 2.0f + (-A / 2.0f);
  const float d = B;
  return (((a * t) * t) * t + (b * t) * t) + c * t + d;
}

namespace {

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

}  // namespace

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
        CubicHermite(row[columns[0]], row[columns[1]], row[columns[2]], row[columns[3]], tx);
  }
  const float v = CubicHermite(rowValues[0], rowValues[1], rowValues[2], rowValues[3], ty);
  const int k = roundHalfAwayFromZero(v);
  return static_cast<unsigned char>(std::clamp(k, 0, 255));
}
