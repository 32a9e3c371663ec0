#pragma once

#include <string>

#include "driver/Stabilizer.h"

// Refuses a transform log that would replace a file the run reads or land among the files it
// writes: the same file as a frame name of the input directory (in the sequence or not) or as a
// run file, or a file in the output folder, symbolic links followed. It looks at names only, so
// it runs before anything is read. Throws "ERROR : log PATH ..." naming the file at stake.
void refuseLogOverRunFiles(const std::string& logPath, const std::string& inputDirectory,
                           const RunPaths& paths);
