#pragma once

#include <cmath>
#include <cstddef>

#include "stack/Frame.h"

// A frame a reader returned: a buffer of its size, and integer samples that are whole numbers
// within their type.
inline void checkReadFrame(const Frame& frame) {
  if (frame.width() <= 0 || frame.height() <= 0 ||
      frame.samples.size() != static_cast<size_t>(frame.width()) * frame.height())
    __builtin_trap();
  if (frame.type() == SampleType::Float32) return;
  const float maximum = static_cast<float>(sampleTypeMaximum(frame.type()));
  for (const float v : frame.samples)
    if (!(v >= 0.0f && v <= maximum && v == std::floor(v))) __builtin_trap();
}
