/*
 * Creates a temporary file on construction, then either renames it over the output path in
 * publish() or unlinks it on destruction.
 */
#include "stack/TemporaryFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/TemporaryFiles.h"
#include "stack/Frame.h"

TemporaryFile::TemporaryFile(std::string path) : path_(std::move(path)) {
  fd_ = createLockedTemporary(path_, temporary_);
  if (fd_ < 0) failOn(path_, std::string("cannot be created (") + std::strerror(errno) + ")");
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!finished_) ::unlink(temporary_.c_str());
}

void TemporaryFile::publish() {
  const bool closed = fd_ < 0 || ::close(fd_) == 0;
  // Cleared before anything can throw, so the destructor cannot close the descriptor twice.
  fd_ = -1;
  if (!closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary_.c_str());
    finished_ = true;
    failOn(path_, std::string("could not be written (") + std::strerror(error) + ")");
  }
  finished_ = true;
}
