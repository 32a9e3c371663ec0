#pragma once

#include <cstddef>

#include "stack/Frame.h"

// A 2-D frame in memory that this library does not own (a numpy array's, possibly memory-mapped):
// its first sample, the byte steps between rows and between columns, and its format. Reading or
// writing one needs no Python: threads do it with the interpreter released.
struct FrameView {
  char* data = nullptr;
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t columnStride = 0;
  FrameFormat format;
};

// The samples of `view` as a frame of its format.
Frame readFrame(const FrameView& view);

// Stores `frame` (of the view's format, its integer samples whole and within range, as every warp
// leaves them) into the view's memory.
void writeFrame(const Frame& frame, const FrameView& view);
