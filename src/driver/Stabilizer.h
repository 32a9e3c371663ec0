#pragma once

#include <string>

// Paths of the run, relative to the working directory.
struct RunPaths {
  std::string parameterFile = "./outputs.dir/stab_param.dat";
  std::string maskFile = "./outputs.dir/mask.dat";
  std::string outputDirectory = "./img_stab/";
};

// Stabilizes every frame of the sequence found in `inputDirectory` against its first frame and
// writes the "_stab" outputs. Errors are thrown as std::string messages.
void runStabilization(const std::string& inputDirectory, const RunPaths& paths = RunPaths());
