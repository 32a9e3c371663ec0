#pragma once

#include <string>

// The contiguous run of frames image<first>.pgm ... image<last>.pgm found in a directory.
struct FrameSequence {
  int first = 0;
  int last = 0;
  int size() const { return last - first + 1; }
};

// The input directory from the optional command-line argument, always ending in "/".
std::string inputDirectory(int argc, const char* const* argv);

// "image0042.pgm" for index 42.
std::string frameFileName(int index);

// "image0042" for "image0042.pgm".
std::string frameStem(const std::string& fileName);

// The first present frame among indices 1..99 and the end of the gap-free run after it
// (999 at most). Throws when no frame is present.
FrameSequence findSequence(const std::string& directory);
