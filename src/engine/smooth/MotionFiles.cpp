/*
 * Writes and reads back two text files of per-frame camera motion: a part covering a run of
 * frames, and a log of the whole plan with its warps, seed and zoom. Both share one layout: a
 * format line, comments, column names, one row per frame and a closing line that proves the file
 * whole. The writers build the full text from the constants below. The readers pass those same
 * constants to MotionReader, which checks the header on construction and then hands out rows in
 * frame order, so a changed constant changes what is accepted as well as what is written.
 */
#include "engine/smooth/MotionFiles.h"

#include <cstdlib>
#include <iterator>

#include "engine/common/TransformChecks.h"

namespace {

// Format 2 adds each registration's RMS residual (rms_px) after the inliers; format 1 files are
// read with it unknown (0).
const char kMotionPartFormat[] = "# stabilize-video motion part, format 2";
const char kCameraLogFormat[] = "# stabilize-video camera log, format 2";
const char kFormatOne[] = "format 1";
const char kMotionColumns[] = "frame,status,keyframe,keypoints,matches,inliers,rms_px";
const char kResidualColumn[] = ",rms_px";
// Each of these lines has to start with "#", since the reader takes the first line that does not
// as the column names. None may start with the seed or zoom prefix; "# zoom (" differs from "#
// zoom: ".
const char kCameraLogHeader[] =
    "# Pixels: x = column, y = row, pixel centres at whole numbers, (0, 0) the centre of the\n"
    "# top-left pixel, at full resolution. Matrices are 3x3, row-major, applied to (x, y, 1).\n"
    "# c00..c22: the camera's motion, mapping a pixel of the frame onto the first frame.\n"
    "# w00..w22: the warp applied, mapping a pixel of the frame onto its output frame; output\n"
    "# pixel p is sampled from the frame at the inverse image of p.\n"
    "# status: first; registered (against its keyframe); keyframe (registered, then the keyframe\n"
    "# of the frames after it); interpolated (not registered: its motion is interpolated from\n"
    "# its neighbours'); held (not registered where its keyframe had lost the scene: its motion\n"
    "# is held at the last registered frame's, and it is the keyframe of the frames after it).\n"
    "# keyframe: the frame it was registered against.\n"
    "# rms_px: the RMS distance by which its inliers miss its registration (0: not registered).\n"
    "# zoom (last lines): the largest zoom of an output frame about its centre.\n";
const char kSettingsComment[] = "# settings: ";
const char kSeedComment[] = "# seed: ";
const char kZoomComment[] = "# zoom: ";
const char kComplete[] = "# complete";

// Indexed by the value of FrameMotion::Status, in writing and in reading, so the order must be
// that of the enum.
const char* const kStatusNames[] = {"first", "keyframe", "registered", "interpolated", "held"};

// For 'm' this gives ",m00,m01,m02,m10" and so on to ",m22"; the leading comma lets it be appended
// to other column names.
std::string matrixColumnNames(char letter) {
  std::string names;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) names += std::string(",") + letter + char('0' + i) + char('0' + j);
  return names;
}

std::string matrixColumns(const libNumerics::Homography& h) {
  std::string columns;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) columns += "," + exactNumber(h.mat()(i, j));
  return columns;
}

// The order of the fields must match kMotionColumns and the field indices used in
// MotionReader::row.
std::string motionColumns(int number, const FrameMotion& m) {
  return frameNumberName(number) + "," + kStatusNames[static_cast<int>(m.status)] + "," +
         std::to_string(m.keyframe) + "," + std::to_string(m.keypoints) + "," +
         std::to_string(m.matches) + "," + std::to_string(m.inliers) + "," +
         exactNumber(m.rmsError) + matrixColumns(m.frameToFirst);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The frame size line, written only for a known size.
std::string frameSizeLines(FrameSize size) {
  return size.width > 0 ? frameSizeLine(size) + "\n" : "";
}

// The same text for a format 1 file: "format 2" as "format 1", the residual column left out.
std::string inFormatOne(std::string text) {
  // Serves both the format line and the column names: each holds only one of the two texts, and
  // the other replacement is then skipped.
  const std::size_t format = text.rfind("format 2");
  if (format != std::string::npos) text.replace(format, std::size(kFormatOne) - 1, kFormatOne);
  const std::size_t column = text.find(kResidualColumn);
  if (column != std::string::npos) text.erase(column, std::size(kResidualColumn) - 1);
  return text;
}

// A motion part or camera log: the format line, then comment lines up to the column names.
class MotionReader {
 public:
  MotionReader(const std::string& path, const char* format, const std::string& columns)
      : lines_(path) {
    if (!lines_.next() || (lines_.line() != format && lines_.line() != inFormatOne(format)))
      lines_.fail("not a \"" + std::string(format) + "\" file");
    // Only the format line tells the two formats apart; the column names expected and the fields
    // of each row follow from it.
    residuals_ = lines_.line() == format;
    while (lines_.next() && startsWith(lines_.line(), "#")) {
      if (startsWith(lines_.line(), "# frame size:")) frameSize_ = lines_.frameSize();
      comments_.push_back(lines_.line());
    }
    const std::string expected = residuals_ ? columns : inFormatOne(columns);
    if (lines_.line() != expected) lines_.fail("the column names are not \"" + expected + "\"");
  }

  LogLines& lines() { return lines_; }
  FrameSize frameSize() const { return frameSize_; }
  // The text after `prefix` in the header's comment that starts with it, if any.
  const std::string* comment(const char* prefix) const {
    // The whole comment line is returned, prefix included, as a pointer into comments_ that lasts
    // as long as the reader.
    for (const std::string& comment : comments_)
      if (startsWith(comment, prefix)) return &comment;
    return nullptr;
  }

  // The next line, which a whole file has up to its last, "# complete".
  bool nextRow() { return lines_.next() && lines_.line() != kComplete; }
  // Meant for after nextRow has returned false: it tells the closing line from a file that ran out
  // early.
  void checkComplete(const char* what) const {
    if (lines_.line() != kComplete) lines_.fail(std::string(what) + " ends before \"# complete\"");
  }

  // The row on the current line: frame `expected`'s motion (any frame for 0), then `matrices`
  // - 1 more matrices.
  FrameMotion row(int& expected, int matrices, libNumerics::Homography* more, char letter) const {
    // A format 2 row has 7 + 9 = 16 fields with one matrix and 25 with two; a format 1 row has one
    // fewer, and its matrices start one field earlier.
    const size_t leading = residuals_ ? 7 : 6;
    const std::vector<std::string> fields =
        lines_.fields(leading + 9 * static_cast<size_t>(matrices));
    const int number = loggedFrameNumber(fields[0]);
    if (number < 1) lines_.fail("a row that does not start with a frame number");
    // The number found is handed back through `expected`, which is how the caller learns where a
    // part starts.
    if (expected == 0) expected = number;
    if (number != expected)
      lines_.fail(LogLines::quoted(fields[0]) + " where frame " + std::to_string(expected) +
                  " belongs");
    FrameMotion m;
    m.status = status(fields[1]);
    m.keyframe = lines_.count(fields[2]);
    m.keypoints = lines_.count(fields[3]);
    m.matches = lines_.count(fields[4]);
    m.inliers = lines_.count(fields[5]);
    // A frame may name itself, as the first frame of an estimated range does.
    if (m.keyframe < 1 || m.keyframe > expected)
      lines_.fail("keyframe " + std::to_string(m.keyframe) + " is not a frame before it");
    if (residuals_) {
      m.rmsError = lines_.finiteNumber("rms_px", fields[6]);
      if (m.rmsError < 0) lines_.fail("a negative rms_px");
    }
    m.frameToFirst = matrix(fields, leading, letter);
    if (more) *more = matrix(fields, leading + 9, 'w');
    return m;
  }

 private:
  FrameMotion::Status status(const std::string& name) const {
    for (int s = 0; s < static_cast<int>(std::size(kStatusNames)); ++s)
      if (name == kStatusNames[s]) return static_cast<FrameMotion::Status>(s);
    lines_.fail("unknown status " + LogLines::quoted(name));
  }
  libNumerics::Homography matrix(const std::vector<std::string>& fields, size_t from,
                                 char letter) const {
    // Row-major, as matrixColumns writes it: k = 5 is row 1, column 2, reported as "c12" for the
    // letter 'c'.
    libNumerics::Homography h;
    for (int k = 0; k < 9; ++k)
      h.mat()(k / 3, k % 3) = lines_.finiteNumber(
          letter + std::to_string(k / 3) + std::to_string(k % 3), fields[from + size_t(k)]);
    return h;
  }

  LogLines lines_;
  bool residuals_ = true;
  std::vector<std::string> comments_;
  FrameSize frameSize_;
};

}  // namespace

// The settings must not contain a line break, because they are read back from a single comment
// line. The closing line comes last in the text, so a file cut short lacks it.
void writeMotionPart(LogFile& file, const MotionPart& part) {
  std::string text = std::string(kMotionPartFormat) + "\n" + frameSizeLines(part.frameSize) +
                     kSettingsComment + part.settings + "\n" + kMotionColumns +
                     matrixColumnNames('m') + "\n";
  for (size_t i = 0; i < part.motion.size(); ++i)
    text += motionColumns(part.first + static_cast<int>(i), part.motion[i]) + "\n";
  file.write(text + kComplete + "\n");
}

MotionPart readMotionPart(const std::string& path) {
  MotionReader reader(path, kMotionPartFormat, kMotionColumns + matrixColumnNames('m'));
  MotionPart part;
  part.frameSize = reader.frameSize();
  // std::size counts the terminating null of the prefix, hence the - 1.
  if (const std::string* settings = reader.comment(kSettingsComment))
    part.settings = settings->substr(std::size(kSettingsComment) - 1);
  // With 0 the first row may hold any frame number. For a part starting at 241, row sets next to
  // 241, which becomes part.first, and the following row must then be 242.
  int next = 0;
  while (reader.nextRow()) {
    part.motion.push_back(reader.row(next, 1, nullptr, 'm'));
    if (part.motion.size() == 1) part.first = next;
    ++next;
  }
  reader.checkComplete("the part");
  if (part.motion.empty()) reader.lines().fail("no frame in the part");
  return part;
}

// Rows are numbered from 1, and plan.frameToOutput needs an entry for each entry of plan.motion.
// The zoom goes after the rows, where the reader requires it.
void writeCameraLog(LogFile& file, const CameraPlan& plan) {
  std::string text = std::string(kCameraLogFormat) + "\n" + kCameraLogHeader +
                     frameSizeLines(plan.frameSize) + kSeedComment + std::to_string(plan.seed) +
                     "\n" + kMotionColumns + matrixColumnNames('c') + matrixColumnNames('w') + "\n";
  for (size_t i = 0; i < plan.motion.size(); ++i)
    text += motionColumns(static_cast<int>(i) + 1, plan.motion[i]) +
            matrixColumns(plan.frameToOutput[i]) + "\n";
  file.write(text + kZoomComment + exactNumber(plan.zoom) + "\n" + kComplete + "\n");
}

CameraPlan readCameraLog(const std::string& path) {
  MotionReader reader(path, kCameraLogFormat,
                      kMotionColumns + matrixColumnNames('c') + matrixColumnNames('w'));
  LogLines& lines = reader.lines();
  CameraPlan plan;
  plan.frameSize = reader.frameSize();
  // A log without a seed line leaves plan.seed at its default.
  if (const std::string* seed = reader.comment(kSeedComment))
    plan.seed = std::strtoull(seed->c_str() + std::size(kSeedComment) - 1, nullptr, 10);
  bool zoomRead = false;
  while (reader.nextRow()) {
    // The zoom line starts with "#" but comes after the column names, so it arrives here as a row
    // and not among the header's comments.
    if (startsWith(lines.line(), kZoomComment)) {
      char* end = nullptr;
      plan.zoom = std::strtod(lines.line().c_str() + std::size(kZoomComment) - 1, &end);
      // The number must reach the end of the line, so "1.25x" is refused. Writing the range as a
      // negated condition also refuses NaN, for which both comparisons are false.
      if (*end != '\0' || !(plan.zoom >= 1 && plan.zoom < 100)) lines.fail("not a zoom");
      zoomRead = true;
      continue;
    }
    if (zoomRead) lines.fail("a row after the zoom");
    // Counted from the rows already read and so never 0: unlike a part, a log must start at frame
    // 1.
    int expected = static_cast<int>(plan.motion.size()) + 1;
    libNumerics::Homography frameToOutput;
    plan.motion.push_back(reader.row(expected, 2, &frameToOutput, 'c'));
    // Output pixels are sampled through the inverse of this matrix, so a singular one is refused
    // while its line can still be reported.
    if (!invertibleTransform(frameToOutput)) lines.fail("a warp that cannot be inverted");
    plan.frameToOutput.push_back(frameToOutput);
  }
  reader.checkComplete("the log");
  if (!zoomRead || plan.motion.empty()) lines.fail("no frame rows and zoom before \"# complete\"");
  return plan;
}
