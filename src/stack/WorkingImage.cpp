/*
 * Works in two passes over the frame's samples: the first finds the range of the finite ones, the
 * second maps each sample onto it.
 */
#include "stack/WorkingImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stack/Rounding.h"

CImageNdg makeWorkingImage(const Frame& frame) {
  checkSampleCount("working image", frame);
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  for (const float v : frame.samples) {
    if (!std::isfinite(v)) continue;
    lowest = std::min<double>(lowest, v);
    highest = std::max<double>(highest, v);
  }
  CImageNdg image(frame.height(), frame.width(), 0);
  // Also true when no sample is finite, the two infinities being untouched; otherwise the division
  // below has a range above zero.
  if (!(highest > lowest)) return image;
  const double scale = 255.0 / (highest - lowest);
  for (size_t k = 0; k < frame.samples.size(); ++k) {
    const float v = frame.samples[k];
    double level = 0.0;
    if (std::isfinite(v)) {
      level = roundHalfAwayFromZero((v - lowest) * scale);
    } else if (v > 0) {
      level = 255.0;
    }
    image(static_cast<int>(k)) = static_cast<unsigned char>(std::clamp(level, 0.0, 255.0));
  }
  return image;
}
