#pragma once

#include <atomic>

#include "engine/options/EngineOptions.h"

// The smooth mode: the camera's motion estimated on every frame, an L1-optimal smooth path
// through it, and every frame warped once onto that path (with the zoom that keeps uncovered
// pixels out) into OUT, with the camera log and, when asked, the quality report. In one run, or
// in stages on many machines: --motion A:B on ranges, --plan once, --frames A:B on ranges, then
// --finish; the stages give what one run gives.
void runSmoothMode(const EngineOptions& options, const std::atomic<bool>& stop);
