#include "image/PgmReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/AsciiClasses.h"
#include "platform/MemoryAdvice.h"

namespace {

// Byte cursor over either a memory block or a file read in fixed-size chunks, so that a file
// of any size is parsed with bounded memory.
class Scanner {
 public:
  Scanner(const unsigned char* data, size_t size)
      : cur_(data), end_(data + size), delivered_(size) {}
  explicit Scanner(std::FILE* file) : file_(file), buffer_(1 << 20) {}

  int peek() { return (cur_ != end_ || refill()) ? *cur_ : EOF; }
  size_t consumed() const { return delivered_ - static_cast<size_t>(end_ - cur_); }
  int get() { return (cur_ != end_ || refill()) ? *cur_++ : EOF; }

  void skipSpaces() {
    while (isAsciiSpace(peek())) ++cur_;
  }

  // Copies up to `count` bytes; returns how many were available.
  size_t read(unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count && (cur_ != end_ || refill())) {
      size_t n = std::min(count - done, static_cast<size_t>(end_ - cur_));
      std::memcpy(out + done, cur_, n);
      cur_ += n;
      done += n;
    }
    return done;
  }

 private:
  bool refill() {
    if (!file_) return false;
    size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    cur_ = buffer_.data();
    end_ = cur_ + n;
    delivered_ += n;
    return n > 0;
  }

  const unsigned char* cur_ = nullptr;
  const unsigned char* end_ = nullptr;
  size_t delivered_ = 0;  // bytes handed to the buffer so far
  std::FILE* file_ = nullptr;
  std::vector<unsigned char> buffer_;
};

class Parser {
 public:
  Parser(const std::string& path, Scanner& in) : path_(path), in_(in) {}

  PgmHeader parseHeader() {
    PgmHeader header;
    header.raw = headerWord() == "P5";
    const HeaderNumber width = headerNumber("width");
    const HeaderNumber height = headerNumber("height");
    const HeaderNumber maxValue = headerNumber("maximum value");
    if (maxValue.value > 255) throw std::string("ERREUR FORMAT : image differente 8bit");
    checkSize(width, height);
    header.width = static_cast<int>(width.value);
    header.height = static_cast<int>(height.value);
    return header;
  }

  // availableBytes: what the input holds after the header, or -1 when unknown (a pipe).
  PgmImage parse(long long availableBytes, const HeaderCheck& checkHeader) {
    const PgmHeader header = parseHeader();
    if (checkHeader) checkHeader(header);
    PgmImage image;
    image.width = header.width;
    image.height = header.height;
    const size_t count = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
    // A raw raster needs a separator and one byte per pixel, a plain one at least a separator
    // and a digit per pixel: a forged header cannot make us allocate what the file cannot fill.
    const long long needed =
        static_cast<long long>(count) * (header.raw ? 1 : 2) + (header.raw ? 1 : 0);
    if (availableBytes >= 0 && availableBytes - static_cast<long long>(in_.consumed()) < needed)
      fail("the raster is shorter than the header declares");
    image.pixels.reset(new unsigned char[count]);
    adviseHugePages(image.pixels.get(), count);
    if (header.raw) {
      readRaw(image.pixels.get(), count);
    } else {
      readPlain(image.pixels.get(), count);
    }
    return image;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::string("ERREUR FORMAT : " + path_ + ": " + what);
  }

  void skipToToken(const char* what) {
    in_.skipSpaces();
    if (in_.peek() == '#') fail("comment lines are not supported in the header");
    if (in_.peek() == EOF) fail(std::string("file ends before the ") + what);
  }

  std::string headerWord() {
    skipToToken("magic number");
    std::string word;
    while (in_.peek() != EOF && !isAsciiSpace(in_.peek())) {
      if (word.size() == 16) fail("the magic number is not a PGM magic number");
      word.push_back(static_cast<char>(in_.get()));
    }
    return word;
  }

  // The value saturates instead of overflowing, so the size and maximum-value checks reject it;
  // messages quote the digits as written (cut when very long), never a wrapped number.
  struct HeaderNumber {
    long long value = 0;
    std::string digits;
  };
  HeaderNumber headerNumber(const char* what) {
    skipToToken(what);
    if (!isAsciiDigit(in_.peek())) fail(std::string("the ") + what + " is not a number");
    constexpr long long kSaturated = 1000000001LL;
    constexpr size_t kQuotedDigits = 24;
    HeaderNumber number;
    while (isAsciiDigit(in_.peek())) {
      const int digit = in_.get();
      number.value = std::min(number.value * 10 + (digit - '0'), kSaturated);
      if (number.digits.size() < kQuotedDigits) {
        number.digits.push_back(static_cast<char>(digit));
      } else if (number.digits.size() == kQuotedDigits) {
        number.digits += "...";
      }
    }
    if (in_.peek() != EOF && !isAsciiSpace(in_.peek()))
      fail(std::string("the ") + what + " is not a number");
    return number;
  }

  void checkSize(const HeaderNumber& width, const HeaderNumber& height) const {
    if (width.value <= 0 || height.value <= 0)
      fail("width and height must be positive (found " + width.digits + " x " + height.digits +
           ")");
    if (width.value * height.value > kMaxPgmPixels)
      fail("image of " + width.digits + " x " + height.digits + " pixels exceeds the limit of " +
           std::to_string(kMaxPgmPixels) + " pixels");
  }

  void readRaw(unsigned char* out, size_t count) {
    if (!isAsciiSpace(in_.get()))
      fail("the maximum value must be followed by one white-space byte");
    if (in_.read(out, count) != count) fail("the raster is shorter than the header declares");
  }

  void readPlain(unsigned char* out, size_t count) {
    for (size_t k = 0; k < count; ++k) out[k] = static_cast<unsigned char>(plainValue());
  }

  // Only the low 8 bits of a plain value are kept, as the format's readers always have.
  int plainValue() {
    in_.skipSpaces();
    if (in_.peek() == EOF) fail("the raster is shorter than the header declares");
    bool negative = false;
    if (in_.peek() == '-' || in_.peek() == '+') negative = in_.get() == '-';
    if (!isAsciiDigit(in_.peek())) fail("the raster holds a value that is not a number");
    long long value = 0;
    while (isAsciiDigit(in_.peek())) {
      value = value * 10 + (in_.get() - '0');
      if (value > 2147483647LL) fail("the raster holds a value out of range");
    }
    if (in_.peek() != EOF && !isAsciiSpace(in_.peek()))
      fail("the raster holds a value that is not a number");
    return static_cast<int>(negative ? -value : value);
  }

  const std::string& path_;
  Scanner& in_;
};

}  // namespace

PgmImage parsePgm(const std::string& path, const unsigned char* data, size_t size) {
  Scanner in(data, size);
  return Parser(path, in).parse(static_cast<long long>(size), nullptr);
}

namespace {

// Opens a frame with the messages of the image class: the format is checked after the open
// attempt, so a wrong format wins over a missing file.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> openPgm(const std::string& path,
                                                        const std::string& format) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (format != "pgm") throw std::string("ERREUR : Format non pris en compte");
  if (!file) throw std::string("ERREUR : Image absente");
  return file;
}

long long regularFileSize(std::FILE* file) {
  struct stat status;
  if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<long long>(status.st_size);
}

// A failed read looks like an early end of file to the parser (a directory, an I/O error):
// report the read error rather than a format fault.
template <class Parse>
auto parseFile(const std::string& path, std::FILE* file, const Parse& parse) {
  Scanner in(file);
  try {
    auto result = parse(Parser(path, in));
    if (!std::ferror(file)) return result;
  } catch (const std::string&) {
    if (!std::ferror(file)) throw;
  }
  throw std::string("ERREUR : " + path + ": read error");
}

}  // namespace

PgmImage readPgm(const std::string& path, const std::string& format,
                 const HeaderCheck& checkHeader) {
  auto file = openPgm(path, format);
  const long long size = regularFileSize(file.get());
  return parseFile(path, file.get(),
                   [&](Parser parser) { return parser.parse(size, checkHeader); });
}
