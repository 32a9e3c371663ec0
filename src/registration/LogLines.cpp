/*
 * Reads a text log one line at a time and turns its text into checked values, and formats the
 * numbers and size line that such a log carries. next() loads a line into line_ and advances
 * number_; fields() and frameSize() then parse that line, and fail() puts its number in the
 * message. A row is therefore parsed only after next() has returned true, and before the next call
 * replaces it. finiteNumber() and count() check single fields and report against the same current
 * line.
 */
#include "registration/LogLines.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/ErrorMessage.h"

namespace {

// Nine digits reach 999999999 at most, which fits a 32-bit int, so atoi cannot overflow on text
// that passed allDigits.
constexpr int kMostFrameDigits = 9;
constexpr int kMostFrameSide = 1 << 28;
constexpr size_t kMostQuoted = 40;

bool allDigits(const std::string& text) {
  return !text.empty() && text.size() <= kMostFrameDigits &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string frameSizeLine(FrameSize size) {
  return "# frame size: " + std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string frameNumberName(int number) { return std::to_string(number); }

// "7" gives 7 and "image0007.pgm" gives 7. "07" gives 0: its leading zero fails the first test and
// it is too short for the second form, which needs at least four digits. "image0000.pgm" also
// gives 0, the same answer as for a name that is no frame.
int loggedFrameNumber(const std::string& name) {
  if (allDigits(name) && name[0] != '0') return std::atoi(name.c_str());
  const std::string prefix = "image";
  const std::string suffix = ".pgm";
  if (name.size() < prefix.size() + 4 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return allDigits(digits) ? std::atoi(digits.c_str()) : 0;
}

std::string exactNumber(double value) {
  // The longest result, such as -1.7976931348623157e+308, takes 24 characters and the terminating
  // NUL.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::optional<double> finiteNumberIn(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Underflow is no fault: a tiny entry, written with every digit, reads back as itself.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The first test refuses text after the number, as in "1.5x"; the second refuses "inf", "nan"
  // and a value such as 1e999, which strtod turns into infinity.
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

LogLines::LogLines(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "rb")) {
  if (!file_)
    throw std::string("ERROR : " + path + " cannot be opened (" + std::strerror(errno) + ")");
}

LogLines::~LogLines() { std::fclose(file_); }

bool LogLines::next() {
  line_.clear();
  int c = 0;
  while ((c = std::getc(file_)) != EOF && c != '\n') {
    // A text log holds no NUL byte; refused here, none can cut a field short for the parsers.
    if (line_.size() == kMostLogLine || c == '\0') {
      // The line being read is not counted yet, so it is counted here for the message to name it.
      ++number_;
      fail(c == '\0' ? "a NUL byte"
                     : "a line longer than " + std::to_string(kMostLogLine) + " bytes");
    }
    line_ += static_cast<char>(c);
  }
  if (std::ferror(file_)) throw std::string("ERROR : " + path_ + ": read error");
  // A last line without a line feed is still returned, and the call after it returns false. An
  // empty line in the middle ended at '\n', so it counts as a line.
  if (c == EOF && line_.empty()) return false;
  ++number_;
  return true;
}

void LogLines::fail(const std::string& what) const {
  throw std::string("ERROR : " + path_ + " line " + std::to_string(number_) + ": " + what);
}

std::string LogLines::quoted(const std::string& text) {
  return "\"" + printable(text.substr(0, kMostQuoted)) +
         (text.size() > kMostQuoted ? "...\"" : "\"");
}

std::vector<std::string> LogLines::fields(size_t columns) const {
  std::vector<std::string> fields;
  size_t start = 0;
  // With 3 columns, "a,b,c,d" splits into "a", "b" and "c,d", while "a,b" yields 2 fields and
  // fails below.
  while (fields.size() + 1 < columns) {
    const size_t comma = line_.find(',', start);
    if (comma == std::string::npos) break;
    fields.push_back(line_.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(line_.substr(start));
  if (fields.size() != columns)
    fail("expected " + std::to_string(columns) + " columns, found " +
         std::to_string(fields.size()));
  return fields;
}

FrameSize LogLines::frameSize() const {
  FrameSize size;
  char tail = 0;
  // The final %c matches only when something follows the height, which makes the result 3 and
  // refuses the line. %9d keeps each number within an int; a tenth digit of the width fails to
  // match the "x", and one of the height lands in tail.
  if (std::sscanf(line_.c_str(), "# frame size: %9d x %9d%c", &size.width, &size.height, &tail) !=
          2 ||
      size.width < 1 || size.height < 1 || size.width > kMostFrameSide ||
      size.height > kMostFrameSide)
    fail("expected \"# frame size: W x H\", found " + quoted(line_));
  return size;
}

double LogLines::finiteNumber(const std::string& name, const std::string& text) const {
  const std::optional<double> value = finiteNumberIn(text);
  if (!value) fail(name + " " + quoted(text) + " is not a finite number");
  return *value;
}

int LogLines::count(const std::string& text) const {
  // Digits only: strtol alone would also take a sign and leading white space.
  if (!allDigits(text)) fail(quoted(text) + " is not a count");
  return std::atoi(text.c_str());
}
