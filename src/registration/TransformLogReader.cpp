#include "registration/TransformLogReader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "registration/TransformLog.h"

namespace {

constexpr size_t kColumnCount = 17;
constexpr size_t kFirstMatrixColumn = 6;
constexpr int kMostFrameDigits = 9;

[[noreturn]] void badLog(const std::string& log, int line, const std::string& what) {
  throw std::string("ERROR : " + log + " line " + std::to_string(line) + ": " + what);
}

// The first kColumnCount - 1 commas split the row; the refine column keeps the rest.
std::vector<std::string> splitRow(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() + 1 < kColumnCount) {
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

LoggedFrame parseRow(const std::string& log, int lineNumber, const std::string& line) {
  const std::vector<std::string> fields = splitRow(line);
  if (fields.size() != kColumnCount)
    badLog(log, lineNumber,
           "expected " + std::to_string(kColumnCount) + " columns, found " +
               std::to_string(fields.size()));
  LoggedFrame row;
  row.text = line;
  row.number = frameNumberOf(fields[0]);
  if (row.number <= 0)
    badLog(log, lineNumber, "\"" + fields[0] + "\" is not a frame name like image0001.pgm");
  row.status = fields[1];
  row.warped = row.status == "registered" || row.status == "refitted";
  if (!row.warped && row.status != "reference" && row.status.rfind("unchanged-", 0) != 0)
    badLog(log, lineNumber, "unknown status \"" + row.status + "\"");
  for (int k = 0; k < 9; ++k) {
    const std::string& text = fields[kFirstMatrixColumn + static_cast<size_t>(k)];
    char* end = nullptr;
    errno = 0;
    const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
      badLog(log, lineNumber,
             "h" + std::to_string(k / 3) + std::to_string(k % 3) + " \"" + text +
                 "\" is not a finite number");
    row.frameToReference.mat()(k / 3, k % 3) = value;
  }
  const libNumerics::Homography identity;
  if (!row.warped)
    for (int k = 0; k < 9; ++k)
      if (row.frameToReference.mat()(k / 3, k % 3) != identity.mat()(k / 3, k % 3))
        badLog(
            log, lineNumber,
            "frame " + fields[0] + " is " + row.status + " but its transform is not the identity");
  return row;
}

}  // namespace

TransformLogContents readTransformLog(const std::string& log) {
  std::ifstream in(log);
  if (!in) throw std::string("ERROR : " + log + " cannot be opened (" + std::strerror(errno) + ")");
  TransformLogContents contents;
  std::string line;
  std::string last;
  int lineNumber = 0;
  bool columnsSeen = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (lineNumber == 1 && line != kTransformLogFirstLine)
      badLog(log, 1,
             "not a stabilize transform log (expected \"" + std::string(kTransformLogFirstLine) +
                 "\")");
    last = line;
    if (!columnsSeen || line.empty() || line[0] == '#') {
      if (!columnsSeen) contents.header += line + "\n";
      if (!columnsSeen && !line.empty() && line[0] != '#') {
        if (line + "\n" != kTransformLogColumns)
          badLog(log, lineNumber,
                 "expected the column names " +
                     std::string(kTransformLogColumns, std::strlen(kTransformLogColumns) - 1));
        columnsSeen = true;
      }
      continue;
    }
    contents.frames.push_back(parseRow(log, lineNumber, line));
  }
  if (in.bad()) throw std::string("ERROR : " + log + ": read error");
  if (lineNumber == 0) throw std::string("ERROR : " + log + " is empty");
  if (last != "# complete")
    throw std::string("ERROR : " + log +
                      " does not end with \"# complete\": its run did not finish");
  return contents;
}
