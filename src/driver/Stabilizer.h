#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The run's fixed paths, relative to the working directory.
struct RunPaths {
  std::string parameterFile = "./outputs.dir/stab_param.dat";
  std::string maskFile = "./outputs.dir/mask.dat";
  std::string outputDirectory = "./img_stab/";
};

// What the command-line options add to a run; without them the tool runs as it always has.
struct RunOptions {
  // Seeds every random draw from the seed and the frame's number instead of the clock, so the
  // outputs are the same from run to run whatever the number of threads.
  std::optional<std::uint64_t> seed;
  // Frames after the reference are frames index + indexOffset of a longer video cut into pieces
  // that each start with the reference: seeded draws follow that numbering, so the pieces give
  // what one long run would.
  int indexOffset = 0;
  std::string logPath;  // the per-frame transform log, none when empty
  // Refines each registered frame's transform on the pixels (photometric alignment with the
  // reference); a refinement that does not lower the error, or moves far, is not used.
  bool refine = false;
};

// Stabilizes every frame of the sequence found in `inputDirectory` against its first frame and
// writes the "_stab" outputs, reading and writing the RunPaths. Errors are thrown as std::string
// messages.
void runStabilization(const std::string& inputDirectory, const RunOptions& options = RunOptions());
