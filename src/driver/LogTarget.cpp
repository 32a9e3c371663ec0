/*
 * Checks a log path against the files of a run before the log is opened, comparing file identity
 * rather than spelling so that another name for the same file is caught.
 */
#include "driver/LogTarget.h"

#include <sys/stat.h>

#include <system_error>

#include "driver/FrameSequence.h"
#include "platform/FileIdentity.h"

namespace {

[[noreturn]] void refuse(const std::string& logPath, const std::string& why) {
  throw std::string("ERROR : log " + logPath + " " + why);
}

}  // namespace

void refuseLogOverRunFiles(const std::string& logPath, const std::string& inputDirectory,
                           const RunPaths& paths) {
  if (logPath == "-") return;
  struct stat status;
  const bool exists = ::stat(logPath.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) return;  // the log refuses it when it opens
  std::error_code error;
  // The log may not exist yet, so its folder is taken from the path with links resolved. A bare
  // file name has an empty folder part, which stands for the current directory.
  const std::string folder = directoryOf(followSymbolicLinks(logPath, error));
  if (!error && isSameFile(folder.empty() ? "." : folder, paths.outputDirectory))
    refuse(logPath, "is inside the output folder " + paths.outputDirectory +
                        ", which holds only the stabilized frames");
  // A file that does not exist cannot be the same as an existing one, so the remaining comparisons
  // are skipped.
  if (!exists) return;
  for (const std::string& runFile : {paths.parameterFile, paths.maskFile})
    if (isSameFile(logPath, runFile)) refuse(logPath, "would replace the run file " + runFile);
  for (int index = 1; index <= kLastFrameIndex; ++index) {
    const std::string frame = inputDirectory + frameFileName(index);
    if (isSameFile(logPath, frame)) refuse(logPath, "would replace the frame " + frame);
  }
}
