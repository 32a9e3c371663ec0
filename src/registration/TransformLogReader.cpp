#include "registration/TransformLogReader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/ErrorMessage.h"
#include "registration/TransformLog.h"

namespace {

constexpr size_t kFirstMatrixColumn = 6;
constexpr size_t kCorrelationColumn = 16;  // format 2 only
constexpr int kMostFrameDigits = 9;
constexpr int kMostFrameSide = 1 << 28;

constexpr size_t kMostQuoted = 40;

// A field as a message quotes it: printable ASCII, any other byte as \xNN, cut after
// kMostQuoted characters, so that no file can drive the terminal or flood the message.
std::string quoted(const std::string& text) {
  return "\"" + printable(text.substr(0, kMostQuoted)) +
         (text.size() > kMostQuoted ? "...\"" : "\"");
}

[[noreturn]] void badLog(const std::string& log, int line, const std::string& what) {
  throw std::string("ERROR : " + log + " line " + std::to_string(line) + ": " + what);
}

// What tells the two formats apart.
struct LogLayout {
  int format;
  const char* columns;
  size_t columnCount;
};

const LogLayout kFormat1{1, kTransformLogColumns, 17};
const LogLayout kFormat2{2, kStackLogColumns, 18};

// The first columnCount - 1 commas split the row; the refine column keeps the rest.
std::vector<std::string> splitRow(const std::string& line, size_t columnCount) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() + 1 < columnCount) {
    const size_t comma = line.find(',', start);
    if (comma == std::string::npos) break;
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// 7 for "image0007.pgm"; 0 for anything that is not a frame name.
int frameNumberOf(const std::string& name) {
  const std::string prefix = "image";
  const std::string suffix = ".pgm";
  if (name.size() < prefix.size() + 4 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > kMostFrameDigits ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::atoi(digits.c_str());
}

// The number a field holds, or nothing when it is not a finite number in full.
std::optional<double> finiteNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Below the smallest normal double strtod sets ERANGE, yet a subnormal is a finite number.
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

void parseCorrelation(const std::string& log, int lineNumber, const std::string& text,
                      LoggedFrame& row) {
  if (text.empty()) return;
  const std::optional<double> value = finiteNumber(text);
  if (!value || *value < -1 || *value > 1)
    badLog(log, lineNumber, "correlation " + quoted(text) + " is not a number from -1 to 1");
  row.correlation = value;
}

LoggedFrame parseRow(const std::string& log, int lineNumber, const std::string& line,
                     const LogLayout& layout) {
  const std::vector<std::string> fields = splitRow(line, layout.columnCount);
  if (fields.size() != layout.columnCount)
    badLog(log, lineNumber,
           "expected " + std::to_string(layout.columnCount) + " columns, found " +
               std::to_string(fields.size()));
  LoggedFrame row;
  row.text = line;
  row.line = lineNumber;
  row.number = frameNumberOf(fields[0]);
  if (row.number <= 0)
    badLog(log, lineNumber, quoted(fields[0]) + " is not a frame name like image0001.pgm");
  row.status = fields[1];
  row.warped = row.status == "registered" || row.status == "refitted";
  if (!row.warped && row.status != "reference" && row.status.rfind("unchanged-", 0) != 0)
    badLog(log, lineNumber, "unknown status " + quoted(row.status));
  for (int k = 0; k < 9; ++k) {
    const std::string& text = fields[kFirstMatrixColumn + static_cast<size_t>(k)];
    const std::optional<double> value = finiteNumber(text);
    if (!value)
      badLog(log, lineNumber,
             "h" + std::to_string(k / 3) + std::to_string(k % 3) + " " + quoted(text) +
                 " is not a finite number");
    row.frameToReference.mat()(k / 3, k % 3) = *value;
  }
  const libNumerics::Homography identity;
  if (!row.warped)
    for (int k = 0; k < 9; ++k)
      if (row.frameToReference.mat()(k / 3, k % 3) != identity.mat()(k / 3, k % 3))
        badLog(log, lineNumber,
               "frame " + fields[0] + " is " + quoted(row.status) +
                   " but its transform is not the identity");
  if (layout.format == 2) parseCorrelation(log, lineNumber, fields[kCorrelationColumn], row);
  return row;
}

const LogLayout& layoutOf(const std::string& log, const std::string& firstLine) {
  if (firstLine == kTransformLogFirstLine) return kFormat1;
  if (firstLine == kStackLogFirstLine) return kFormat2;
  badLog(log, 1,
         "not a stabilize transform log (expected \"" + std::string(kTransformLogFirstLine) +
             "\" or \"" + kStackLogFirstLine + "\")");
}

// "# frame size: W x H", whole numbers within the frame limit.
void parseFrameSize(const std::string& log, int lineNumber, const std::string& line,
                    TransformLogContents& contents) {
  int width = 0;
  int height = 0;
  char tail = 0;
  if (std::sscanf(line.c_str(), "# frame size: %9d x %9d%c", &width, &height, &tail) != 2 ||
      width < 1 || height < 1 || width > kMostFrameSide || height > kMostFrameSide)
    badLog(log, lineNumber, "expected \"# frame size: W x H\", found " + quoted(line));
  contents.frameWidth = width;
  contents.frameHeight = height;
  contents.frameSizeLine = lineNumber;
}

}  // namespace

TransformLogContents readTransformLog(const std::string& log) {
  std::ifstream in(log);
  if (!in) throw std::string("ERROR : " + log + " cannot be opened (" + std::strerror(errno) + ")");
  TransformLogContents contents;
  const LogLayout* layout = &kFormat1;
  std::string line;
  std::string last;
  int lineNumber = 0;
  bool columnsSeen = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (lineNumber == 1) {
      layout = &layoutOf(log, line);
      contents.format = layout->format;
    }
    last = line;
    if (!columnsSeen || line.empty() || line[0] == '#') {
      if (columnsSeen) continue;
      contents.header += line + "\n";
      if (layout->format == 2 && line.rfind("# frame size:", 0) == 0)
        parseFrameSize(log, lineNumber, line, contents);
      if (!line.empty() && line[0] != '#') {
        if (line + "\n" != layout->columns)
          badLog(log, lineNumber,
                 "expected the column names " +
                     std::string(layout->columns, std::strlen(layout->columns) - 1));
        if (layout->format == 2 && contents.frameSizeLine == 0)
          badLog(log, lineNumber, "no \"# frame size: W x H\" line before the column names");
        columnsSeen = true;
      }
      continue;
    }
    contents.frames.push_back(parseRow(log, lineNumber, line, *layout));
  }
  if (in.bad()) throw std::string("ERROR : " + log + ": read error");
  if (lineNumber == 0) throw std::string("ERROR : " + log + " is empty");
  if (!columnsSeen)
    throw std::string("ERROR : " + log + ": no line of column names (" +
                      std::string(layout->columns, std::strlen(layout->columns) - 1) + ")");
  if (last != "# complete")
    throw std::string("ERROR : " + log +
                      " does not end with \"# complete\": its run did not finish");
  return contents;
}
