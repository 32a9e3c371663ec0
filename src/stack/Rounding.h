#pragma once

#include <cmath>
#include <cstdint>

// The nearest integer, halves away from zero, exactly as std::round gives it, without the
// library call (a third of the full-depth warp's time). Below 2^52 in magnitude v - trunc(v) is
// exact; larger values, NaN and infinities are whole already and come back as they are.
inline double roundHalfAwayFromZero(double v) {
  if (!(std::fabs(v) < 0x1p52)) return v;
  const double truncated = static_cast<double>(static_cast<std::int64_t>(v));
  const double fraction = v - truncated;
  // Without branches: the fraction of a measured value is as good as random.
  return truncated + static_cast<double>(fraction >= 0.5) - static_cast<double>(fraction <= -0.5);
}
