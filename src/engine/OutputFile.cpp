/*
 * Creates a locked temporary beside the target, then either renames it onto the target or removes
 * it on destruction.
 */
#include "engine/OutputFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/TemporaryFiles.h"

namespace {

[[noreturn]] void cannotWrite(const std::string& target, int error) {
  throw std::string("ERROR : " + target + " cannot be written (" + std::strerror(error) + ")");
}

}  // namespace

OutputFile::OutputFile(const std::string& target) : target_(target) {
  removeStaleTemporariesBeside(target);
  lockedDescriptor_ = createLockedTemporary(target, temporaryPath_);
  if (lockedDescriptor_ < 0) cannotWrite(target, errno);
}

OutputFile::~OutputFile() {
  // The temporary is removed before its descriptor is closed, so the lock lasts as long as an
  // uncommitted file has its name.
  if (!committed_) std::remove(temporaryPath_.c_str());
  ::close(lockedDescriptor_);
}

void OutputFile::commit() {
  if (std::rename(temporaryPath_.c_str(), target_.c_str()) != 0) cannotWrite(target_, errno);
  committed_ = true;
}
