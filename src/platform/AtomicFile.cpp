#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/TemporaryFiles.h"

namespace {

// rename() that never replaces: where the file system cannot tell (EINVAL), a check just before
// the rename, which leaves only a moment for another writer.
int renameWithoutReplacing(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  if (::access(to, F_OK) == 0) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(from, to);
}

}  // namespace

AtomicFile::AtomicFile(std::string target, Existing existing, Sweep sweep)
    : target_(std::move(target)), existing_(existing) {
  if (sweep == Sweep::Folder) removeStaleTemporariesBeside(target_);
  fd_ = createLockedTemporary(target_, temporaryPath_);
  if (fd_ < 0) {
    finished_ = true;
    fail(std::string("cannot be written (") + std::strerror(errno) + ")");
  }
}

AtomicFile::~AtomicFile() {
  if (!finished_) ::unlink(temporaryPath_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

void AtomicFile::commit() {
  const int renamed = existing_ == Existing::Refused
                          ? renameWithoutReplacing(temporaryPath_.c_str(), target_.c_str())
                          : std::rename(temporaryPath_.c_str(), target_.c_str());
  if (renamed != 0) {
    const int error = errno;
    ::unlink(temporaryPath_.c_str());
    finished_ = true;
    fail(error == EEXIST ? "another run wrote it meanwhile (--overwrite replaces it)"
                         : std::string("cannot be written (") + std::strerror(error) + ")");
  }
  finished_ = true;
  if (fd_ >= 0) ::close(fd_);  // the lock is held until the file is in place
  fd_ = -1;
}

void AtomicFile::fail(const std::string& what) {
  throw std::string("ERROR : " + target_ + ": " + what);
}
