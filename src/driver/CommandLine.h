#pragma once

#include <string>
#include <vector>

#include "driver/Stabilizer.h"

// The command line: one optional input directory (a "/" is appended when missing; further
// directories are ignored) and options before or after it.
struct CommandLine {
  bool help = false;
  bool version = false;
  std::string inputDirectory = "./img_pgm/";
  RunOptions options;
  std::vector<std::string> warnings;  // one line each, for what is ignored or surprising
};

// Throws a std::string message for an unknown option or a missing or malformed value.
CommandLine parseCommandLine(int argc, const char* const* argv);
