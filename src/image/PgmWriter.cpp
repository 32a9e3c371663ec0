/*
 * Both entry points create a temporary file, pass the header and pixels through a one-megabyte
 * buffer, and then rename the result over the target. A write error does not throw where it
 * happens: the buffer object records it, ignores later output, and the final publishing step turns
 * it into an exception. The buffer must therefore be flushed before publishing, since nothing
 * flushes it on destruction.
 */
#include "image/PgmWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/TemporaryFiles.h"

namespace {

const char kCannotCreate[] = "Impossible de creer le fichier de sauvegarde !";

// "0 " ... "255 ": every plain value is copied from this table instead of being formatted.
struct PlainValueTable {
  char text[256][4];
  unsigned char length[256];
  PlainValueTable() {
    for (int v = 0; v < 256; ++v) {
      // snprintf returns the digit count without the terminating NUL, and the space then replaces
      // that NUL. For 255 it returns 3, so the length is 4 and the entry has no terminator.
      length[v] = static_cast<unsigned char>(std::snprintf(text[v], 4, "%d", v) + 1);
      text[v][length[v] - 1] = ' ';
    }
  }
};

const PlainValueTable& plainValues() {
  static const PlainValueTable table;
  return table;
}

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
    // Four bytes must be free even for a shorter value, because the copy is always four bytes. For
    // 7, used_ advances by 2 and the next append overwrites the two surplus bytes.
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
        // A write that returns 0 sets no errno, so a disk-full error is reported instead.
        error_ = n < 0 ? errno : ENOSPC;
      } else {
        done += static_cast<size_t>(n);
      }
    }
    // Reset even after a failure, so that append still finds room and its loop ends.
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

// Closes the temporary file and renames it over `path`, or removes it and throws.
void publish(int fd, const FileOutput& out, const std::string& temporary, const std::string& path) {
  bool closed = ::close(fd) == 0;
  if (!out.ok() || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Read errno before unlink can change it; a recorded write error takes precedence over the
    // result of close.
    int error = out.ok() ? errno : out.error();
    ::unlink(temporary.c_str());
    throw std::string("ERREUR : " + path + ": could not be written (" + std::strerror(error) + ")");
  }
}

}  // namespace

void writePgm(const std::string& path, bool raw, int width, int height,
              const unsigned char* pixels) {
  std::string temporary;
  const int fd = createLockedTemporary(path, temporary);
  if (fd < 0) throw std::string(kCannotCreate);
  FileOutput out(fd);
  writeContents(out, raw, width, height, pixels);
  publish(fd, out, temporary, path);
}

void writeFileAtomically(const std::string& path, const std::string& header,
                         const unsigned char* bytes, size_t count) {
  std::string temporary;
  const int fd = createLockedTemporary(path, temporary);
  if (fd < 0) throw std::string(kCannotCreate);
  FileOutput out(fd);
  out.append(header.data(), header.size());
  out.append(reinterpret_cast<const char*>(bytes), count);
  // Without this flush the last partial chunk would be missing from the renamed file.
  out.flush();
  publish(fd, out, temporary, path);
}
