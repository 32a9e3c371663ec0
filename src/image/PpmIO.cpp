#include "image/PpmIO.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/AsciiClasses.h"
#include "image/PgmWriter.h"

namespace {

// The header is parsed from memory; a file is read in two steps, the header's first bytes and
// then, once the declared size is known to fit the file, the raster.
class HeaderParser {
 public:
  HeaderParser(const std::string& path, const unsigned char* data, size_t size)
      : path_(path), data_(data), size_(size) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw std::string("ERROR : " + path_ + ": " + what);
  }

  // Parses "P6 width height maxval" and the one white-space byte after it; returns the offset
  // of the raster. `complete` says whether the bytes given are the whole file.
  size_t parse(int& width, int& height, bool complete) {
    if (size_ < 2 || data_[0] != 'P' || data_[1] != '6')
      fail("not a binary PPM file (the first two bytes must be \"P6\")");
    pos_ = 2;
    if (pos_ < size_ && !isAsciiSpace(data_[pos_]) && data_[pos_] != '#')
      fail("not a binary PPM file (the first two bytes must be \"P6\")");
    const Number w = number("width", complete);
    const Number h = number("height", complete);
    const Number maxValue = number("maximum value", complete);
    if (w.value == 0 || h.value == 0)
      fail("width and height must be positive (found " + w.digits + " x " + h.digits + ")");
    if (w.value * h.value > kMaxPpmPixels)
      fail("image of " + w.digits + " x " + h.digits + " pixels exceeds the limit of " +
           std::to_string(kMaxPpmPixels) + " pixels");
    if (maxValue.value == 0 || maxValue.value > 255)
      fail("the maximum value is " + maxValue.digits + ", not 1 to 255 (8-bit colour)");
    if (pos_ >= size_) {
      if (complete) fail("the file ends after the header, before the raster");
      fail("the header is longer than any PPM header");
    }
    // One white-space byte ends the header: the raster may start with a byte that looks like one.
    ++pos_;
    width = static_cast<int>(w.value);
    height = static_cast<int>(h.value);
    return pos_;
  }

 private:
  // Saturates instead of overflowing; messages quote the digits as written, cut when long.
  struct Number {
    long long value = 0;
    std::string digits;
  };

  void skipSpacesAndComments() {
    while (pos_ < size_) {
      if (isAsciiSpace(data_[pos_])) {
        ++pos_;
      } else if (data_[pos_] == '#') {
        while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  Number number(const char* what, bool complete) {
    skipSpacesAndComments();
    if (pos_ >= size_) {
      if (complete) fail(std::string("the file ends before the ") + what);
      fail("the header is longer than any PPM header");
    }
    if (!isAsciiDigit(data_[pos_])) fail(std::string("the ") + what + " is not a number");
    constexpr long long kSaturated = 1000000001LL;
    constexpr size_t kQuotedDigits = 24;
    Number n;
    while (pos_ < size_ && isAsciiDigit(data_[pos_])) {
      n.value = std::min(n.value * 10 + (data_[pos_] - '0'), kSaturated);
      if (n.digits.size() < kQuotedDigits) {
        n.digits.push_back(static_cast<char>(data_[pos_]));
      } else if (n.digits.size() == kQuotedDigits) {
        n.digits += "...";
      }
      ++pos_;
    }
    if (pos_ < size_ && !isAsciiSpace(data_[pos_]) && data_[pos_] != '#')
      fail(std::string("the ") + what + " is not a number");
    return n;
  }

  const std::string& path_;
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
};

size_t rasterBytes(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
}

// Longest header read from a file: comments may make it long, but not without bound.
constexpr size_t kMaxHeaderBytes = size_t{64} * 1024;

}  // namespace

RgbImage parsePpm(const std::string& path, const unsigned char* data, size_t size) {
  // The header limit of files holds here too, so both readers judge the same bytes alike.
  HeaderParser parser(path, data, std::min(size, kMaxHeaderBytes));
  RgbImage image;
  const size_t offset = parser.parse(image.width, image.height, size <= kMaxHeaderBytes);
  const size_t count = rasterBytes(image.width, image.height);
  if (size - offset < count) parser.fail("the raster is shorter than the header declares");
  image.pixels.assign(data + offset, data + offset + count);
  return image;
}

RgbImage readPpm(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file)
    throw std::string("ERROR : " + path + " cannot be opened (" + std::strerror(errno) + ")");
  struct stat status;
  if (::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
    throw std::string("ERROR : " + path + " is not a regular file");
  const size_t fileSize = static_cast<size_t>(status.st_size);

  std::vector<unsigned char> head(std::min(fileSize, kMaxHeaderBytes));
  if (std::fread(head.data(), 1, head.size(), file.get()) != head.size())
    throw std::string("ERROR : " + path + ": read error");
  HeaderParser parser(path, head.data(), head.size());
  RgbImage image;
  const size_t offset = parser.parse(image.width, image.height, head.size() == fileSize);
  const size_t count = rasterBytes(image.width, image.height);
  if (fileSize - offset < count) parser.fail("the raster is shorter than the header declares");

  image.pixels.resize(count);
  const size_t inHead = std::min(count, head.size() - offset);
  std::memcpy(image.pixels.data(), head.data() + offset, inHead);
  if (std::fread(image.pixels.data() + inHead, 1, count - inHead, file.get()) != count - inHead)
    throw std::string("ERROR : " + path + ": read error (the file shrank while it was read?)");
  return image;
}

void writePpm(const std::string& path, const RgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != rasterBytes(image.width, image.height))
    throw std::string("ERROR : " + path + ": image of " + std::to_string(image.width) + " x " +
                      std::to_string(image.height) + " pixels holds " +
                      std::to_string(image.pixels.size()) + " bytes");
  const std::string header =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  try {
    writeFileAtomically(path, header, image.pixels.data(), image.pixels.size());
  } catch (const std::string& message) {
    if (message.find(path) != std::string::npos) throw "ERROR : " + message.substr(9);
    throw std::string("ERROR : " + path + " cannot be created (" + std::strerror(errno) + ")");
  }
}
