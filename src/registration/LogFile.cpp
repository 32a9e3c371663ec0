#include "registration/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/FileIdentity.h"
#include "platform/TemporaryFiles.h"

namespace {

// Standard output for "-"; standard output or error when `path` names the file one of them is
// (/dev/stdout, or the file it was redirected to, which a rename would take from under it).
// -1 otherwise.
int standardStreamOf(const std::string& path) {
  if (path == "-") return STDOUT_FILENO;
  struct stat named;
  if (::stat(path.c_str(), &named) != 0) return -1;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (::fstat(fd, &stream) == 0 && isSameFile(named, stream)) return fd;
  }
  return -1;
}

const char* kindOf(mode_t mode) {
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

LogFile::LogFile(const std::string& path, AtomicFile::Existing existing, std::string kind)
    : path_(path), kind_(std::move(kind)) {
  open(existing);
}

LogFile::~LogFile() {
  if (!file_ && ownsDescriptor_ && fd_ >= 0) ::close(fd_);
}

void LogFile::cannotWrite(int error) const {
  throw std::string("ERROR : " + kind_ + " " + path_ + " cannot be written (" +
                    std::strerror(error) + ")");
}

void LogFile::open(AtomicFile::Existing existing) {
  fd_ = standardStreamOf(path_);
  if (fd_ >= 0) {
    ownsDescriptor_ = false;
    return;
  }
  struct stat status;
  const bool exists = ::stat(path_.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) cannotWrite(EISDIR);
  if (exists && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
    // Opened by its own name, which also reaches a pipe behind /dev/fd/N.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) cannotWrite(errno);
    return;
  }
  if (exists && !S_ISREG(status.st_mode))
    throw std::string("ERROR : " + kind_ + " " + path_ + " is " + kindOf(status.st_mode) +
                      ", not a file, a named pipe or a character device");
  std::error_code error;
  const std::string target = followSymbolicLinks(path_, error);
  if (error) cannotWrite(error.value());
  if (baseNameOf(target).empty()) cannotWrite(EISDIR);
  // Only this log's own stale temporaries: a log leaves every other file of its folder alone.
  removeStaleTemporariesOf(target);
  try {
    file_.emplace(target, existing, AtomicFile::Sweep::None);
  } catch (const std::string&) {
    cannotWrite(errno);  // said as every log says it, naming the path given
  }
  fd_ = file_->fd();
}

void LogFile::write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) cannotWrite(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
}

void LogFile::commit() {
  if (file_) {
    fd_ = -1;
    file_->commit();
    return;
  }
  const bool closed = !ownsDescriptor_ || ::close(fd_) == 0;
  fd_ = -1;
  if (!closed) cannotWrite(errno);
}
