#pragma once

#include <string>
#include <vector>

#include "registration/FrameAligner.h"
#include "stack/Frame.h"

// The transforms a recorded log (format 1 or 2) holds for a stack of `frameCount` frames of
// `format`'s size, one per frame in order, checked before any frame is read: the log complete
// and well formed, one row per frame numbered 1 to frameCount, the frame size the log records
// (format 2) equal to the stack's, every matrix finite and invertible and keeping some of the
// frame in view (a blank output frame is refused, not written). Throws "ERROR : LOG line
// N: ..." naming the line at fault. A format-1 log records no frame size: `notices` then gets a
// line saying it was not checked.
std::vector<FrameAlignment> readAppliedLog(const std::string& log, int frameCount,
                                           const FrameFormat& format,
                                           std::vector<std::string>& notices);
