/*
 * Reads and writes one grey frame as a PGM file. Reading parses the header from a buffered byte
 * stream, compares the declared raster with the file's real size before allocating, then takes the
 * samples as raw bytes or decimal text. ByteReader holds the single read position, so the parsing
 * steps must follow the order of the file. Writing encodes the whole file in memory and sends it
 * through a temporary that is committed only after a clean close.
 */
#include "stack/PgmFrame.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image/AsciiClasses.h"
#include "platform/AtomicFile.h"

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Bytes of a file through a fixed buffer, counting what has been consumed.
class ByteReader {
 public:
  explicit ByteReader(std::FILE* file) : file_(file), buffer_(size_t{1} << 16) {}

  // The buffer holds unsigned bytes, so a 0xFF byte comes back as 255 and cannot be mistaken for
  // EOF.
  int peek() { return (cur_ < end_ || refill()) ? buffer_[cur_] : EOF; }
  int get() { return (cur_ < end_ || refill()) ? buffer_[cur_++] : EOF; }
  // Bytes loaded less those still unread: with 65536 loaded and 15 taken, 65536 - 65521 = 15.
  long long consumed() const { return consumed_ - static_cast<long long>(end_ - cur_); }

  // Copies `count` bytes; false when the file ends first.
  bool read(unsigned char* out, size_t count) {
    // Each pass copies what the buffer still holds and refills once it is empty, so a request may
    // be larger than the buffer. When this returns false, part of `out` may already be
    // overwritten.
    while (count > 0) {
      if (cur_ == end_ && !refill()) return false;
      const size_t n = std::min(count, end_ - cur_);
      std::memcpy(out, buffer_.data() + cur_, n);
      cur_ += n;
      out += n;
      count -= n;
    }
    return true;
  }

 private:
  bool refill() {
    const size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    // Both positions are reset even when nothing was read, so that stale bytes are not handed out
    // after the end.
    cur_ = 0;
    end_ = n;
    consumed_ += static_cast<long long>(n);
    // False means end of file or a read error alike; readPgmFrame tells them apart with ferror.
    return n > 0;
  }

  std::FILE* file_;
  std::vector<unsigned char> buffer_;
  size_t cur_ = 0;
  size_t end_ = 0;
  long long consumed_ = 0;  // bytes moved into the buffer so far
};

// Keeps references to the path and the reader, so both must outlive it.
class PgmParser {
 public:
  PgmParser(const std::string& path, ByteReader& in, long long fileSize)
      : path_(path), in_(in), fileSize_(fileSize) {}

  Frame parse() {
    const bool raw = magic();
    const long long width = number("width");
    const long long height = number("height");
    const long long maximum = number("maximum value");
    if (maximum < 1 || maximum > 65535)
      failOn(path_, "the maximum value is " + std::to_string(maximum) + ", not 1 to 65535");
    // Must come before the product and the casts to int below, which rely on sides and product
    // being at most 2^28.
    checkFrameSize(path_, width, height);
    // One white-space byte ends the header of a raw file: its first sample may look like one.
    if (!isAsciiSpace(in_.get())) failOn(path_, "the maximum value is not followed by a space");
    const long long count = width * height;
    // The limit is the declared maximum: 255 still means one byte per sample, 256 means two.
    const int bytesPerSample = maximum > 255 ? 2 : 1;
    // A raw raster needs its bytes, a plain one a digit and a separator per sample but the last:
    // a forged header cannot make us allocate what the file cannot fill.
    const long long needed = raw ? count * bytesPerSample : 2 * count - 1;
    // consumed() now stands at the first raster byte. A raw 640 x 480 frame with maximum 65535
    // needs 614400 more bytes; a plain one of three samples needs 5, as in "1 2 3".
    if (fileSize_ - in_.consumed() < needed)
      failOn(path_, "the raster is shorter than the header declares");
    // Samples keep their stored values: a maximum of 100 gives an 8-bit frame that is not
    // stretched to 255.
    const SampleType type = maximum > 255 ? SampleType::UInt16 : SampleType::UInt8;
    Frame frame = makeFrame(path_, {static_cast<int>(width), static_cast<int>(height), type});
    if (raw) {
      readRaw(frame, bytesPerSample, maximum);
    } else {
      readPlain(frame, maximum);
    }
    return frame;
  }

 private:
  bool magic() {
    const int p = in_.get();
    const int digit = in_.get();
    // The third byte is only peeked at, so number() still finds it. This refuses "P25", while a
    // file that ends here is reported by number() as lacking its width.
    if (p != 'P' || (digit != '2' && digit != '5') ||
        (in_.peek() != EOF && !isAsciiSpace(in_.peek()) && in_.peek() != '#'))
      failOn(path_, "not a PGM file (the first two bytes must be \"P2\" or \"P5\")");
    return digit == '5';
  }

  // Returns at the first byte that is neither space nor part of a comment, or at the end of the
  // file. A comment stops before its line end, which the next pass takes as a space.
  void skipSpacesAndComments() {
    for (;;) {
      const int c = in_.peek();
      if (isAsciiSpace(c)) {
        in_.get();
      } else if (c == '#') {
        while (in_.peek() != EOF && in_.peek() != '\n' && in_.peek() != '\r') in_.get();
      } else {
        return;
      }
    }
  }

  // Saturates instead of overflowing, so that the range checks refuse it.
  long long number(const char* what) {
    skipSpacesAndComments();
    if (in_.peek() == EOF) failOn(path_, std::string("the file ends before the ") + what);
    if (!isAsciiDigit(in_.peek())) failOn(path_, std::string("the ") + what + " is not a number");
    long long value = 0;
    while (isAsciiDigit(in_.peek())) value = std::min(value * 10 + (in_.get() - '0'), kSaturated);
    // The byte after the digits is checked but not consumed, because parse() itself must take the
    // single space that follows the maximum value.
    if (in_.peek() != EOF && !isAsciiSpace(in_.peek()) && in_.peek() != '#')
      failOn(path_, std::string("the ") + what + " is not a number");
    return value;
  }

  // No lower bound is needed: values are built from unsigned bytes or digits, so they cannot be
  // negative.
  void checkSample(long long value, long long maximum, size_t index) const {
    if (value > maximum)
      failOn(path_, "sample " + std::to_string(index) + " exceeds the maximum value " +
                        std::to_string(maximum));
  }

  void readRaw(Frame& frame, int bytesPerSample, long long maximum) {
    const size_t width = static_cast<size_t>(frame.width());
    // One row buffer is reused for the whole raster.
    std::vector<unsigned char> row(width * bytesPerSample);
    for (int y = 0; y < frame.height(); ++y) {
      if (!in_.read(row.data(), row.size()))
        failOn(path_, "the raster is shorter than the header declares");
      float* out = frame.row(y);
      for (size_t x = 0; x < width; ++x) {
        // Two-byte samples have the high byte first: bytes 1 and 44 give 256 + 44 = 300.
        const long long value = bytesPerSample == 2 ? (row[2 * x] << 8) | row[2 * x + 1] : row[x];
        checkSample(value, maximum, y * width + x);
        out[x] = static_cast<float>(value);
      }
    }
  }

  // Unlike the header, the raster takes no comments: a '#' here is refused as not a number.
  void readPlain(Frame& frame, long long maximum) {
    for (size_t k = 0; k < frame.samples.size(); ++k) {
      while (isAsciiSpace(in_.peek())) in_.get();
      if (in_.peek() == EOF) failOn(path_, "the raster is shorter than the header declares");
      if (!isAsciiDigit(in_.peek()))
        failOn(path_, "sample " + std::to_string(k) + " is not a number");
      long long value = 0;
      while (isAsciiDigit(in_.peek())) value = std::min(value * 10 + (in_.get() - '0'), kSaturated);
      // The end of the file may directly follow the last digit, which matches the size check
      // asking for no separator after the last sample.
      if (in_.peek() != EOF && !isAsciiSpace(in_.peek()))
        failOn(path_, "sample " + std::to_string(k) + " is not a number");
      checkSample(value, maximum, k);
      frame.samples[k] = static_cast<float>(value);
    }
  }

  // Above both kMaxFramePixels (268435456) and 65535, so a capped number fails its range check.
  // Ten times this plus a digit still fits easily in a long long, so the step before the cap
  // cannot overflow.
  static constexpr long long kSaturated = 1000000001LL;
  const std::string& path_;
  ByteReader& in_;
  long long fileSize_;
};

}  // namespace

Frame readPgmFrame(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) failOn(path, std::string("cannot be opened (") + std::strerror(errno) + ")");
  struct stat status;
  // Asks the open handle, not the path, so the size belongs to the very file being read. Only a
  // regular file has a size the raster check can rely on.
  if (::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
    failOn(path, "is not a regular file");
  ByteReader in(file.get());
  try {
    return PgmParser(path, in, static_cast<long long>(status.st_size)).parse();
  } catch (const std::string&) {
    // An I/O error looks like an early end of file to the parser: say which it was.
    if (std::ferror(file.get())) failOn(path, "read error");
    throw;
  }
}

void writePgmFrame(const std::string& path, const Frame& frame) {
  // Needed before checkSamplesFitType, which lets float frames through.
  if (frame.type() == SampleType::Float32)
    failOn(path, "a float frame cannot be written as PGM (integers only): write a TIFF");
  // Guarantees whole numbers within range, so the cast to unsigned below loses nothing.
  checkSamplesFitType(path, frame);
  const bool wide = frame.type() == SampleType::UInt16;
  // The maximum is the type's full range, whatever the largest sample is, so reading the file back
  // gives the same sample type.
  const std::string header = "P5\n" + std::to_string(frame.width()) + " " +
                             std::to_string(frame.height()) + "\n" + (wide ? "65535" : "255") +
                             "\n";
  std::vector<unsigned char> bytes;
  // Reserves for header and raster together; assign() keeps that capacity, so the loop does not
  // reallocate.
  bytes.reserve(header.size() + frame.samples.size() * (wide ? 2 : 1));
  bytes.assign(header.begin(), header.end());
  for (const float v : frame.samples) {
    const unsigned value = static_cast<unsigned>(v);
    // High byte first, as readRaw expects: 300 is written as 1, then 44.
    if (wide) bytes.push_back(static_cast<unsigned char>(value >> 8));
    bytes.push_back(static_cast<unsigned char>(value & 0xFF));
  }
  AtomicFile temporary(path, AtomicFile::Existing::Replaced, AtomicFile::Sweep::None);
  FilePtr out(::fdopen(temporary.fd(), "wb"), &std::fclose);
  if (!out) failOn(path, std::string("cannot be created (") + std::strerror(errno) + ")");
  // Comes only after fdopen succeeded: from then on the stream owns the descriptor and closes it,
  // and two owners would close it twice.
  temporary.release();
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  // Saved at once, because the fclose below may change errno.
  int error = written ? 0 : errno;
  // fclose flushes what is still buffered, so a full disk may show only here. An earlier fwrite
  // error keeps precedence, and release() stops FilePtr from closing the stream again.
  if (std::fclose(out.release()) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) failOn(path, std::string("could not be written (") + std::strerror(error) + ")");
  // Must stay last: each failure above throws before the new file is committed.
  temporary.commit();
}
