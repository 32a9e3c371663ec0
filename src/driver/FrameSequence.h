#pragma once

#include <string>
#include <vector>

#include "registration/TransformLog.h"

// Frame indices run from 1 to this.
constexpr int kLastFrameIndex = 999;

// The contiguous run of frames image<first>.pgm ... image<last>.pgm found in a directory.
struct FrameSequence {
  int first = 0;
  int last = 0;
  int ignoredAfterGap = 0;  // frame files beyond the missing index that ends the run
  int size() const { return last - first + 1; }
};

// The input directory from the optional command-line argument, always ending in "/".
std::string inputDirectory(int argc, const char* const* argv);

// "image0042" for "image0042.pgm".
std::string frameStem(const std::string& fileName);

// "image0042_stab.pgm", the output of frame 42.
std::string outputFileName(int index);

// The first frame among indices 1..99 and the end of the gap-free run after it (999 at most).
// Only a name without any directory entry counts as missing: an entry that is not a regular
// file, or not readable and writable, is an error naming it. Nothing is opened or created.
// Throws when no frame is present.
FrameSequence findSequence(const std::string& directory);

// One line per thing the run will leave out although it is on disk: frames after the gap that
// ends the sequence, and outputs in `outputDirectory` of frames after its last one (left there
// by an earlier run). Empty when there is none.
std::vector<std::string> sequenceWarnings(const std::string& directory,
                                          const FrameSequence& sequence,
                                          const std::string& outputDirectory);
