/*
 * Parses a stabilization transform log into its header text and one record per frame row. The
 * first line picks a layout, and that layout drives the header check, the field count of a row and
 * whether a correlation is read. One LogLines cursor is shared by all the steps, so they must run
 * in file order: first line, header up to the column names, rows, closing mark. A failed check
 * throws, so the caller gets a whole log or nothing.
 */
#include "registration/TransformLogReader.h"

#include <cstring>

#include "registration/LogLines.h"
#include "registration/TransformLog.h"

namespace {

// The nine matrix entries fill fields 6 to 14, row by row.
constexpr size_t kFirstMatrixColumn = 6;
constexpr size_t kCorrelationColumn = 16;  // format 2 only

// What tells the two formats apart.
struct LogLayout {
  int format;
  const char* columns;
  size_t columnCount;
};

const LogLayout kFormat1{1, kTransformLogColumns, 17};
const LogLayout kFormat2{2, kStackLogColumns, 18};

// Drops the constant's last character, so that the result compares equal to lines.line(), which
// comes without its line feed.
std::string columnNames(const LogLayout& layout) {
  return std::string(layout.columns, std::strlen(layout.columns) - 1);
}

void parseCorrelation(const LogLines& lines, const std::string& text, LoggedFrame& row) {
  // An empty field is legal and leaves the correlation unset, which a caller can tell from a
  // measured 0.
  if (text.empty()) return;
  const std::optional<double> value = finiteNumberIn(text);
  if (!value || *value < -1 || *value > 1)
    lines.fail("correlation " + LogLines::quoted(text) + " is not a number from -1 to 1");
  row.correlation = value;
}

LoggedFrame parseRow(const LogLines& lines, const LogLayout& layout) {
  const std::vector<std::string> fields = lines.fields(layout.columnCount);
  LoggedFrame row;
  row.text = lines.line();
  row.line = lines.number();
  row.number = loggedFrameNumber(fields[0]);
  // Frame numbers start at 1, so a logged 0 is refused along with unreadable names.
  if (row.number <= 0)
    lines.fail(LogLines::quoted(fields[0]) + " is not a frame number or a name like image0001.pgm");
  row.status = fields[1];
  // A "held" frame counts as warped too, so its matrix may differ from the identity.
  row.warped = row.status == "registered" || row.status == "refitted" || row.status == "held";
  // rfind from position 0 tests the prefix only: "unchanged-few-matches" passes, a bare
  // "unchanged" does not.
  if (!row.warped && row.status != "reference" && row.status.rfind("unchanged-", 0) != 0)
    lines.fail("unknown status " + LogLines::quoted(row.status));
  // k / 3 is the matrix row and k % 3 the column: k = 5 reads field 11 into entry (1, 2), called
  // h12 in messages.
  for (int k = 0; k < 9; ++k)
    row.frameToReference.mat()(k / 3, k % 3) =
        lines.finiteNumber("h" + std::to_string(k / 3) + std::to_string(k % 3),
                           fields[kFirstMatrixColumn + static_cast<size_t>(k)]);
  const libNumerics::Homography identity;
  // The comparison is exact, with no tolerance.
  if (!row.warped)
    for (int k = 0; k < 9; ++k)
      if (row.frameToReference.mat()(k / 3, k % 3) != identity.mat()(k / 3, k % 3))
        lines.fail("frame " + fields[0] + " is " + LogLines::quoted(row.status) +
                   " but its transform is not the identity");
  if (layout.format == 2) parseCorrelation(lines, fields[kCorrelationColumn], row);
  return row;
}

const LogLayout& layoutOf(const LogLines& lines) {
  if (lines.line() == kTransformLogFirstLine) return kFormat1;
  if (lines.line() == kStackLogFirstLine) return kFormat2;
  lines.fail("not a stabilize transform log (expected \"" + std::string(kTransformLogFirstLine) +
             "\" or \"" + kStackLogFirstLine + "\")");
}

// The lines before the rows, up to the column names; a frame size line is taken in either
// format, and format 2 must have one.
void readHeader(LogLines& lines, const LogLayout& layout, TransformLogContents& contents) {
  // The first line was already read to choose the layout, so it is stored before the loop moves
  // on.
  contents.header = lines.line() + "\n";
  while (lines.next()) {
    contents.header += lines.line() + "\n";
    if (lines.line().rfind("# frame size:", 0) == 0) {
      const FrameSize size = lines.frameSize();
      contents.frameWidth = size.width;
      contents.frameHeight = size.height;
      contents.frameSizeLine = lines.number();
    }
    if (lines.line().empty() || lines.line()[0] == '#') continue;
    if (lines.line() != columnNames(layout))
      lines.fail("expected the column names " + columnNames(layout));
    // Lines count from 1, so 0 means that no size line was seen.
    if (layout.format == 2 && contents.frameSizeLine == 0)
      lines.fail("no \"# frame size: W x H\" line before the column names");
    return;
  }
  throw std::string("ERROR : " + lines.path() + ": no line of column names (" +
                    columnNames(layout) + ")");
}

}  // namespace

TransformLogContents readTransformLog(const std::string& log) {
  LogLines lines(log);
  if (!lines.next()) throw std::string("ERROR : " + log + " is empty");
  const LogLayout& layout = layoutOf(lines);
  TransformLogContents contents;
  contents.format = layout.format;
  readHeader(lines, layout, contents);
  std::string last;
  while (lines.next()) {
    // Taken before comments are skipped, because the closing mark is itself a comment line. Even a
    // blank line after the mark replaces it here and makes the log count as unfinished.
    last = lines.line();
    if (last.empty() || last[0] == '#') continue;
    contents.frames.push_back(parseRow(lines, layout));
  }
  if (last != "# complete")
    throw std::string("ERROR : " + log +
                      " does not end with \"# complete\": its run did not finish");
  return contents;
}
