#pragma once

#include <atomic>

#include "engine/options/EngineOptions.h"

// Runs the mode the options name. Throws a std::string message on failure, after removing every
// temporary; nothing is left at OUT or the log then. `stop` turns true on SIGINT or SIGTERM.
void runEngine(const EngineOptions& options, const std::atomic<bool>& stop);
