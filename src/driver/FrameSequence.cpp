/*
 * Finds which numbered frames a run will process and what it will leave out, by querying directory
 * entries without opening a file. findSequence settles the range with the strict isPresent, which
 * throws on an unusable frame. Beyond the range, the lenient hasEntry only counts names, so
 * leftovers there can cause a warning but not stop the run. sequenceWarnings then words those
 * counts from the sequence it is given.
 */
#include "driver/FrameSequence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Bounds only the search for the start: a directory whose lowest frame is image0100.pgm is
// reported as having no frame.
constexpr int kLastFirstIndex = 99;

bool hasEntry(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a dangling symbolic link still counts as an entry.
  return ::lstat(path.c_str(), &status) == 0;
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Callers pass errno by value, so building the message cannot change the error being reported.
[[noreturn]] void cannotOpen(const std::string& path, int error) {
  throw std::string("ERROR : " + path + " cannot be opened for reading and writing (" +
                    std::strerror(error) + ")");
}

// True when a frame is there; false only when its name has no directory entry at all. A frame
// must be a regular file this user may read and write; the check opens nothing, so neither a
// named pipe nor a device can block the run and no file watcher sees an input opened for writing.
bool isPresent(const std::string& path) {
  // The entry itself is examined first and its target second. That is how a missing name, which
  // merely ends the sequence, is told apart from a link whose target is missing, which is an error
  // although stat gives ENOENT for both.
  struct stat entry;
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return false;
    cannotOpen(path, errno);
  }
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) {
    if (S_ISLNK(entry.st_mode) && errno == ENOENT)
      throw std::string("ERROR : " + path + " is a symbolic link to a file that does not exist");
    cannotOpen(path, errno);
  }
  if (!S_ISREG(target.st_mode))
    throw std::string("ERROR : " + path + " is " + kindOf(target.st_mode) + ", not a regular file");
  if (::access(path.c_str(), R_OK | W_OK) != 0) cannotOpen(path, errno);
  return true;
}

std::string counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string inputDirectory(int argc, const char* const* argv) {
  if (argc < 2) return "./img_pgm/";
  std::string directory = argv[1];
  // An empty argument becomes "/", the root directory, not the current one.
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

std::string frameStem(const std::string& fileName) {
  // Drops the last four characters without checking that they are ".pgm", so callers pass a
  // complete frame file name.
  return fileName.substr(0, fileName.size() - 4);
}

std::string outputFileName(int index) { return frameStem(frameFileName(index)) + "_stab.pgm"; }

FrameSequence findSequence(const std::string& directory) {
  FrameSequence sequence;
  for (int i = 1; i <= kLastFirstIndex && sequence.first == 0; ++i)
    if (isPresent(directory + frameFileName(i))) sequence.first = i;
  if (sequence.first == 0)
    throw std::string("ERROR : no frame found in " + directory +
                      " (expected image0001.pgm ... image0099.pgm, readable and writable)");
  sequence.last = sequence.first;
  // The bound is tested first, so no name past kLastFrameIndex is looked up.
  while (sequence.last < kLastFrameIndex && isPresent(directory + frameFileName(sequence.last + 1)))
    ++sequence.last;
  // Index last + 1 is already known to be absent, so counting starts one further. With frames 1 to
  // 3, 5 and 6 on disk, last is 3, the loop starts at 5 and ignoredAfterGap becomes 2.
  for (int i = sequence.last + 2; i <= kLastFrameIndex; ++i)
    if (hasEntry(directory + frameFileName(i))) ++sequence.ignoredAfterGap;
  return sequence;
}

std::vector<std::string> sequenceWarnings(const std::string& directory,
                                          const FrameSequence& sequence,
                                          const std::string& outputDirectory) {
  std::vector<std::string> warnings;
  const std::string lastName = frameFileName(sequence.last);
  if (sequence.ignoredAfterGap > 0)
    warnings.push_back("WARNING : " + directory + frameFileName(sequence.last + 1) +
                       " is missing, so the sequence ends at " + lastName + "; " +
                       counted(sequence.ignoredAfterGap, "later frame is", "later frames are") +
                       " ignored");
  // A video made from the output folder would mix those with this run's frames.
  int olderOutputs = 0;
  // Outputs up to sequence.last belong to frames of this run, so only higher indices count as
  // older ones.
  for (int i = sequence.last + 1; i <= kLastFrameIndex; ++i)
    if (hasEntry(outputDirectory + outputFileName(i))) ++olderOutputs;
  if (olderOutputs > 0)
    warnings.push_back("WARNING : " + outputDirectory + " already holds " +
                       counted(olderOutputs, "output", "outputs") + " of frames after " + lastName +
                       " from an earlier run; " + (olderOutputs == 1 ? "it is" : "they are") +
                       " left as " + (olderOutputs == 1 ? "it is" : "they are"));
  return warnings;
}
