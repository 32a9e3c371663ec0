#include "driver/FrameSequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kLastFirstIndex = 99;
constexpr int kLastIndex = 999;

// A frame counts only if it can be opened for reading and writing; nothing is created.
bool isPresent(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::string inputDirectory(int argc, const char* const* argv) {
  if (argc < 2) return "./img_pgm/";
  std::string directory = argv[1];
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

std::string frameFileName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "image%04d.pgm", index);
  return name;
}

std::string frameStem(const std::string& fileName) {
  return fileName.substr(0, fileName.size() - 4);
}

FrameSequence findSequence(const std::string& directory) {
  FrameSequence sequence;
  for (int i = 1; i <= kLastFirstIndex && sequence.first == 0; ++i)
    if (isPresent(directory + frameFileName(i))) sequence.first = i;
  if (sequence.first == 0)
    throw std::string("ERROR : no frame found in " + directory +
                      " (expected image0001.pgm ... image0099.pgm, readable and writable)");
  sequence.last = sequence.first;
  while (sequence.last < kLastIndex && isPresent(directory + frameFileName(sequence.last + 1)))
    ++sequence.last;
  return sequence;
}
