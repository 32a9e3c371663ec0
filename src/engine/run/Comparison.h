#pragma once

#include <atomic>

#include "engine/options/EngineOptions.h"

// --compare FILE: IN and the OUT a run wrote, side by side in one video (IN on the left, a thin
// black gap, OUT on the right), frame by frame with IN's timing, for a glance at what the run
// did. Both videos are decoded again, so the run itself is unchanged; FILE is encoded as OUT is
// (--codec, --encoder-option), written under a temporary name and put in place when complete.
// Throws a std::string message on failure.
void writeComparison(const RunOptions& run, const EncodingOptions& encoding,
                     const std::atomic<bool>& stop);
