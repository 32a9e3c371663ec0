/*
 * Compacts the sampled values to the front, then partially orders only those to find their median.
 */
#include "libNumerics/robustStatistics.h"

#include <algorithm>

#include "libNumerics/assertion.h"

namespace libNumerics {

double subsetMedianInPlace(std::vector<double>& values, std::size_t stride) {
  LIBNUMERICS_ASSERT(stride >= 1 && !values.empty());
  std::size_t kept = 0;
  // kept never exceeds i, so no unread value is overwritten.
  for (std::size_t i = 0; i < values.size(); i += stride) values[kept++] = values[i];
  // Seven values at stride 2 keep 4, giving index 2.
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(kept / 2);
  std::nth_element(values.begin(), middle, values.begin() + static_cast<std::ptrdiff_t>(kept));
  return *middle;
}

}  // namespace libNumerics
