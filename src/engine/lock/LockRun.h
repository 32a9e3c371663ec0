#pragma once

#include <atomic>

#include "engine/options/EngineOptions.h"

// The lock mode of videos: every frame registered against the first and warped onto its view,
// in one run or in stages (--frames A:B on ranges, then --finish), which give what one run
// gives.
void runLockMode(const EngineOptions& options, const std::atomic<bool>& stop);
