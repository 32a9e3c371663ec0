#include "registration/RunFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <istream>
#include <streambuf>

#include "image/AsciiClasses.h"
#include "platform/ErrorMessage.h"

namespace {

const char kParametersMissing[] = "ERROR READING PARAMETERS : couldn't find stab_param.dat";
const char kParametersContents[] = "ERROR READING PARAMETERS : stab_param.dat contents";
const char kMaskMissing[] = "ERROR READING PARAMETERS : couldn't find mask.dat";
const char kMaskEmpty[] = "ERROR READING PARAMETERS : mask.dat is empty";

// Longest stretch the parameter file's label lines may fill, line feed included.
constexpr int kLongestLine = 127;
// A mask value has at most a sign and 18 digits; a longer token is refused once this many bytes
// are read, so a file of one endless token is not read to its end.
constexpr size_t kLongestToken = 24;

// Opens a run file for reading without waiting on a named pipe or a device, and refuses anything
// that is not a regular file: those never end or are not the file the user meant.
int openRunFile(const std::string& path, const char* name, const char* missing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::string(missing);
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    const mode_t mode = status.st_mode;
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a named pipe"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a regular file";
    throw std::string("ERROR READING PARAMETERS : " + std::string(name) + " is " + kind +
                      ", not a regular file");
  }
  return fd;
}

// Stream reading straight from the descriptor that was checked, which it closes.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  ~DescriptorBuffer() override { ::close(fd_); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int_type underflow() override {
    ssize_t n = 0;
    do {
      n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[4096];
};

// Discards up to and including the next line feed. A line that does not end within the limit
// would have its rest read as the next value, so it is refused instead.
void discardLine(std::istream& in) {
  for (int n = 0; n < kLongestLine; ++n) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof() || c == '\n') return;
  }
  throw std::string(kParametersContents);
}

// What a message may quote of a token, marked when it was cut short.
std::string excerpt(const std::string& text, bool cut) {
  return cut ? printable(text) + "..." : printable(text);
}

int readChoice(std::istream& in, int lowest, int highest) {
  int value = 0;
  if (!(in >> value) || value < lowest || value > highest) throw std::string(kParametersContents);
  return value;
}

[[noreturn]] void maskFault(const std::string& what) {
  throw std::string("ERROR READING PARAMETERS : mask.dat " + what);
}

// Streams the integers of the mask file one by one, so a file of any size needs no buffer.
class IntegerReader {
 public:
  explicit IntegerReader(std::FILE* file) : file_(file) {}

  bool sawAnyCharacter() const { return sawAny_; }

  // Returns false at the end of the file; throws on a token that is not a whole number.
  bool next(long long& value) {
    int c = skipSpaces();
    if (c == EOF) return false;
    std::string token;
    bool cut = false;
    while (c != EOF && !isAsciiSpace(c)) {
      if (token.size() == kLongestToken) {
        cut = true;
        break;
      }
      token.push_back(static_cast<char>(c));
      c = getc_unlocked(file_);
    }
    const size_t digits = token[0] == '-' || token[0] == '+' ? 1 : 0;
    if (digits == token.size() ||
        token.find_first_not_of("0123456789", digits) != std::string::npos)
      maskFault("holds \"" + excerpt(token, cut) + "\", which is not a whole number");
    if (cut || token.size() - digits > 18)
      maskFault("holds \"" + excerpt(token, cut) + "\", which is out of range");
    value = std::stoll(token);
    return true;
  }

 private:
  int skipSpaces() {
    int c = getc_unlocked(file_);
    if (c != EOF) sawAny_ = true;
    while (isAsciiSpace(c)) c = getc_unlocked(file_);
    return c;
  }

  std::FILE* file_;
  bool sawAny_ = false;
};

}  // namespace

RunParameters readParameters(const std::string& path) {
  DescriptorBuffer buffer(openRunFile(path, "stab_param.dat", kParametersMissing));
  std::istream in(&buffer);
  RunParameters parameters;
  discardLine(in);
  parameters.countBand = countBandLimits(readChoice(in, 0, 2));  // checked before anything more
  discardLine(in);
  discardLine(in);
  parameters.model = transformModelOf(readChoice(in, 0, 1));
  return parameters;
}

CImageNdg readMask(const std::string& path, int height, int width) {
  const int fd = openRunFile(path, "mask.dat", kMaskMissing);
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    throw std::string(kMaskMissing);
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  CImageNdg mask(height, width, 127);
  IntegerReader reader(file);
  long long row = 0;
  long long column = 0;
  while (reader.next(row)) {
    if (!reader.next(column)) maskFault("ends with a row value that has no column");
    // A pair outside the frame is a mask made for another frame size: say so rather than guess.
    if (row < 0 || row >= height || column < 0 || column >= width)
      maskFault("names pixel (row " + std::to_string(row) + ", column " + std::to_string(column) +
                "), outside the " + std::to_string(width) + " x " + std::to_string(height) +
                " frame");
    mask(static_cast<int>(row), static_cast<int>(column)) = 0;
  }
  if (std::ferror(file)) maskFault("could not be read");
  if (!reader.sawAnyCharacter()) throw std::string(kMaskEmpty);
  return mask;
}
