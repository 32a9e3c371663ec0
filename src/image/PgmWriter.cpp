#include "image/PgmWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

namespace {

const char kCannotCreate[] = "Impossible de creer le fichier de sauvegarde !";

// "0 " ... "255 ": every plain value is copied from this table instead of being formatted.
struct PlainValueTable {
  char text[256][4];
  unsigned char length[256];
  PlainValueTable() {
    for (int v = 0; v < 256; ++v) {
      length[v] = static_cast<unsigned char>(std::snprintf(text[v], 4, "%d", v) + 1);
      text[v][length[v] - 1] = ' ';
    }
  }
};

const PlainValueTable& plainValues() {
  static const PlainValueTable table;
  return table;
}

const char kTemporaryMark[] = ".tmp-";

// A unique hidden name beside the target, so the rename that publishes the file stays in one
// directory: "." + name + ".tmp-" + process id + "-" + counter.
std::string temporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + kTemporaryMark + std::to_string(getpid()) + "-" +
         std::to_string(counter++);
}

// Whether a name is one of the temporary names made above.
bool isTemporaryName(const std::string& name) {
  const size_t mark = name.rfind(kTemporaryMark);
  if (name.empty() || name[0] != '.' || mark == std::string::npos) return false;
  const std::string rest = name.substr(mark + std::strlen(kTemporaryMark));
  const size_t dash = rest.find('-');
  const auto isNumber = [](const std::string& text) {
    return !text.empty() && text.size() < 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && isNumber(rest.substr(0, dash)) &&
         isNumber(rest.substr(dash + 1));
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool lockingUnsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

// A writer holds an exclusive lock on its temporary file until the file is published, so a run
// on any host or in any container can tell a live writer's file from a dead one's (the lock goes
// with the process). Returns false when a cleaner removed the file between its creation and the
// lock: the caller then takes another name.
bool lockAsWriter(int fd, const std::string& temporary) {
  if (::flock(fd, LOCK_EX) != 0) return lockingUnsupported(errno);
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
         sameFile(held, named);
}

// Where locks are not supported, only a file untouched for this long counts as left behind.
constexpr std::time_t kUnlockableStaleAge = std::time_t{24} * 60 * 60;

class FileOutput {
 public:
  explicit FileOutput(int fd) : fd_(fd), buffer_(new char[kChunk]) {}

  void append(const char* data, size_t n) {
    while (n > 0) {
      size_t part = std::min(n, kChunk - used_);
      std::memcpy(buffer_.get() + used_, data, part);
      used_ += part;
      data += part;
      n -= part;
      if (used_ == kChunk) flush();
    }
  }
  // Plain values are copied as whole 4-byte table entries; only `length` bytes are kept.
  void appendValue(const char (&text)[4], size_t length) {
    if (kChunk - used_ < 4) flush();
    std::memcpy(buffer_.get() + used_, text, 4);
    used_ += length;
  }
  void flush() {
    size_t done = 0;
    while (ok_ && done < used_) {
      ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        error_ = n < 0 ? errno : ENOSPC;
      } else {
        done += static_cast<size_t>(n);
      }
    }
    used_ = 0;
  }
  bool ok() const { return ok_; }
  int error() const { return error_; }

 private:
  static constexpr size_t kChunk = 1 << 20;
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool ok_ = true;
  int error_ = 0;
};

void writeContents(FileOutput& out, bool raw, int width, int height, const unsigned char* pixels) {
  std::string header = std::string(raw ? "P5" : "P2") + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n255\n";
  out.append(header.data(), header.size());
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (raw) {
    out.append(reinterpret_cast<const char*>(pixels), count);
  } else {
    const PlainValueTable& table = plainValues();
    for (size_t k = 0; k < count; ++k)
      out.appendValue(table.text[pixels[k]], table.length[pixels[k]]);
  }
  out.flush();
}

}  // namespace

int createTemporaryFor(const std::string& path, std::string& temporary) {
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporaryPathFor(path);
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Another host's writer may have the same process id: take the next name.
    if (fd < 0 && errno != EEXIST) break;
    if (fd >= 0 && !lockAsWriter(fd, temporary)) {
      ::close(fd);
      fd = -1;
    }
  }
  return fd;
}

namespace {

// Closes the temporary file and renames it over `path`, or removes it and throws.
void publish(int fd, const FileOutput& out, const std::string& temporary, const std::string& path) {
  bool closed = ::close(fd) == 0;
  if (!out.ok() || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = out.ok() ? errno : out.error();
    ::unlink(temporary.c_str());
    throw std::string("ERREUR : " + path + ": could not be written (" + std::strerror(error) + ")");
  }
}

}  // namespace

void writePgm(const std::string& path, bool raw, int width, int height,
              const unsigned char* pixels) {
  std::string temporary;
  const int fd = createTemporaryFor(path, temporary);
  if (fd < 0) throw std::string(kCannotCreate);
  FileOutput out(fd);
  writeContents(out, raw, width, height, pixels);
  publish(fd, out, temporary, path);
}

void writeFileAtomically(const std::string& path, const std::string& header,
                         const unsigned char* bytes, size_t count) {
  std::string temporary;
  const int fd = createTemporaryFor(path, temporary);
  if (fd < 0) throw std::string(kCannotCreate);
  FileOutput out(fd);
  out.append(header.data(), header.size());
  out.append(reinterpret_cast<const char*>(bytes), count);
  out.flush();
  publish(fd, out, temporary, path);
}

void removeStaleTemporaryFiles(const std::string& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (!isTemporaryName(entry.path().filename().string())) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    bool stale = false;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        stale = true;
      } else if (lockingUnsupported(errno)) {
        stale = std::time(nullptr) - held.st_mtime > kUnlockableStaleAge;
      }
    }
    // Removed while still locked, and only if the name still means the file that was examined.
    struct stat named;
    if (stale && ::lstat(entry.path().c_str(), &named) == 0 && sameFile(held, named))
      ::unlink(entry.path().c_str());
    ::close(fd);
  }
}
