#pragma once

#include <atomic>

#include "engine/options/EngineOptions.h"

// Stacks of measurements: IN or OUT a multi-page TIFF, a folder or pattern of frame files (or
// --apply). Frames keep their sample type (8-, 16-bit or float) from IN to OUT: each is
// registered on its working image (makeWorkingImage) against the reference the options choose,
// on the pixels first (AlignmentOptions::direct, unless --registration design) and by keypoints
// as a video frame is where that fails, then warped at full depth and rounded once. The log is format 2
// (with each frame's correlation with the reference); --border crop registers every frame before
// writing any, to know the rectangle all of them cover.

// Whether the options ask for a stack run rather than a video one.
bool isStackRun(const EngineOptions& options);

// Runs it. Throws a std::string message on failure, after removing every temporary and every
// frame file it wrote; `stop` turns true on SIGINT or SIGTERM.
void runStack(const EngineOptions& options, const std::atomic<bool>& stop);
