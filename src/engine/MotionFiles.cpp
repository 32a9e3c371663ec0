/*
 * Saves and reloads camera motion as text: a motion part for one range of frames, and a camera log
 * that adds the applied warps, the seed and the zoom. Both hold a format line, comment lines, a
 * line of column names, one row per frame and a closing "# complete". Writers build rows with
 * motionColumns and matrixColumns; readers go through MotionReader, which looks fields up by
 * position and throws a message at the first mismatch. A change to the row layout must therefore
 * be made on both sides.
 */
#include "engine/MotionFiles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/AppliedLog.h"
#include "platform/AtomicFile.h"
#include "platform/ErrorMessage.h"
#include "registration/TransformLog.h"

namespace {

// The reader compares this whole line, so changing the format number makes it refuse files written
// before.
const char kMotionPartFormat[] = "# stabilize-video motion part, format 1";
const char kCameraLogFormat[] = "# stabilize-video camera log, format 1";
const char kMotionColumns[] = "frame,status,keyframe,keypoints,matches,inliers";
// Each line has to start with '#': header() takes the first line that does not as the column
// names.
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
    "# zoom (last lines): the zoom of every output frame about its centre.\n";

// Indexed by the value of FrameMotion::Status when writing and turned back into it by position
// when reading, so the order must match that enum's.
const char* const kStatusNames[] = {"first", "keyframe", "registered", "interpolated", "held"};

// Each name brings its own leading comma, so 'c' gives ",c00,c01" up to ",c22" and can follow the
// fixed columns directly.
std::string matrixColumnNames(char letter) {
  std::string names;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) names += std::string(",") + letter + char('0' + i) + char('0' + j);
  return names;
}

// 17 significant digits bring a double back exactly when read: 0.1 is written as
// 0.10000000000000001. The longest result has 24 characters, within the buffer.
std::string exactNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string matrixColumns(const libNumerics::Homography& h) {
  std::string columns;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) columns += "," + exactNumber(h.mat()(i, j));
  return columns;
}

// Leaves the line open, so that the camera log can append the warp's nine columns to the same row.
std::string motionColumns(int number, const FrameMotion& m) {
  return frameFileName(number) + "," + kStatusNames[static_cast<int>(m.status)] + "," +
         std::to_string(m.keyframe) + "," + std::to_string(m.keypoints) + "," +
         std::to_string(m.matches) + "," + std::to_string(m.inliers) +
         matrixColumns(m.frameToFirst);
}

// Writes `body` and the closing line to the file's temporary.
template <class Body>
void writeWhole(const AtomicFile& file, const Body& body) {
  std::ofstream out(file.temporaryPath(), std::ios::trunc);
  body(out);
  // Written last, so a file cut short lacks it and is refused by both readers.
  out << "# complete\n";
  // Closing flushes what is still buffered; checking only afterwards also catches a disk that
  // fills up at that point.
  out.close();
  if (!out) throw std::string("ERROR : " + file.target() + " cannot be written");
}

// A motion part or camera log read line by line, every fault naming the file and the line.
class MotionReader {
 public:
  MotionReader(const std::string& path, const char* format) : path_(path), in_(path) {
    if (!in_) throw std::string("ERROR : " + path + " cannot be read");
    if (!nextLine() || line_ != format) fail("not a \"" + std::string(format) + "\" file");
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::string("ERROR : " + path_ + " line " + std::to_string(number_) + ": " + what);
  }
  bool nextLine() {
    // Counted before the read, so a fault at the end of the file names the line after the last
    // one.
    ++number_;
    return static_cast<bool>(std::getline(in_, line_));
  }
  const std::string& line() const { return line_; }

  // The comment lines up to the line of column names, which must be `columns`.
  std::vector<std::string> header(const std::string& columns) {
    std::vector<std::string> comments;
    while (nextLine() && !line_.empty() && line_[0] == '#') comments.push_back(line_);
    // Compared as a whole, since row() relies on the position of each column. A file that ends
    // before its column names fails here too.
    if (line_ != columns) fail("the column names are not \"" + columns + "\"");
    return comments;
  }

  // The row on the current line: frame `expected`'s motion, then `matrices` - 1 more matrices.
  FrameMotion row(int expected, int matrices, libNumerics::Homography* more) {
    std::vector<std::string> fields;
    std::stringstream split(line_);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    // 15 fields for a motion part, 24 for a camera log. Checking this first keeps the indexes
    // below within the vector.
    if (fields.size() != 6 + 9 * static_cast<size_t>(matrices))
      fail("a row of " + std::to_string(fields.size()) + " fields");
    // The name must be the one expected next, so a missing, repeated or reordered frame is
    // refused.
    if (fields[0] != frameFileName(expected))
      fail("\"" + printable(fields[0]) + "\" where " + frameFileName(expected) + " belongs");
    FrameMotion m;
    m.status = status(fields[1]);
    m.keyframe = count(fields[2]);
    m.keypoints = count(fields[3]);
    m.matches = count(fields[4]);
    m.inliers = count(fields[5]);
    // Frame 5 may name keyframes 1 to 5: itself is accepted, a later frame is not.
    if (m.keyframe < 1 || m.keyframe > expected)
      fail("keyframe " + fields[2] + " is not a frame before it");
    m.frameToFirst = matrix(fields, 6);
    // The second matrix starts after the 6 fixed fields and the 9 of the first; a caller that
    // passes `more` must ask for two matrices.
    if (more) *more = matrix(fields, 15);
    return m;
  }

 private:
  FrameMotion::Status status(const std::string& name) const {
    for (int s = 0; s < static_cast<int>(std::size(kStatusNames)); ++s)
      if (name == kStatusNames[s]) return static_cast<FrameMotion::Status>(s);
    fail("unknown status \"" + printable(name) + "\"");
  }
  int count(const std::string& text) const {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Text after the digits, as in "12a", leaves `end` short of the terminator. The upper limit
    // keeps the cast to int in range and also rejects a number too large for strtol.
    if (text.empty() || *end != '\0' || value < 0 || value > 1000000000)
      fail("\"" + printable(text) + "\" is not a count");
    return static_cast<int>(value);
  }
  libNumerics::Homography matrix(const std::vector<std::string>& fields, size_t from) const {
    libNumerics::Homography h;
    for (size_t k = 0; k < 9; ++k) {
      const std::string& text = fields[from + k];
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      // strtod accepts "nan" and "inf" and turns an overflow into infinity; the finite check
      // rejects all three.
      if (text.empty() || *end != '\0' || !std::isfinite(value))
        fail("\"" + printable(text) + "\" is not a finite number");
      // Row-major, as written: the sixth value, k = 5, goes to row 1, column 2.
      h.mat()(static_cast<int>(k / 3), static_cast<int>(k % 3)) = value;
    }
    return h;
  }

  std::string path_;
  std::ifstream in_;
  std::string line_;
  int number_ = 0;
};

int partFirstFrame(MotionReader& reader) {
  const std::string& line = reader.line();
  int first = 0;
  char tail = 0;
  // Two conversions mean that something follows ".pgm", and it must be the comma. Only the number
  // is taken here; row() then compares the full name.
  if (std::sscanf(line.c_str(), "image%d.pgm%c", &first, &tail) != 2 || tail != ',' || first < 1)
    reader.fail("a row that does not start with a frame name");
  return first;
}

}  // namespace

// Rows are numbered from part.first: in a part that starts at 101, the third motion is frame 103.
// The settings must fit on one line, because the reader takes them from a single comment.
void writeMotionPart(const AtomicFile& file, const MotionPart& part) {
  writeWhole(file, [&](std::ofstream& out) {
    out << kMotionPartFormat << "\n# settings: " << part.settings << "\n"
        << kMotionColumns << matrixColumnNames('m') << "\n";
    for (size_t i = 0; i < part.motion.size(); ++i)
      out << motionColumns(part.first + static_cast<int>(i), part.motion[i]) << "\n";
  });
}

MotionPart readMotionPart(const std::string& path) {
  MotionReader reader(path, kMotionPartFormat);
  MotionPart part;
  const std::vector<std::string> comments = reader.header(kMotionColumns + matrixColumnNames('m'));
  for (const std::string& comment : comments)
    if (comment.rfind("# settings: ", 0) == 0) part.settings = comment.substr(12);
  while (reader.nextLine() && reader.line() != "# complete") {
    // The part does not state its range, so the first row sets it and the later ones must follow
    // on from there.
    if (part.motion.empty()) part.first = partFirstFrame(reader);
    part.motion.push_back(
        reader.row(part.first + static_cast<int>(part.motion.size()), 1, nullptr));
  }
  // The loop also stops at the end of the file; the last line read tells the two cases apart.
  if (reader.line() != "# complete") reader.fail("the part ends before \"# complete\"");
  if (part.motion.empty()) reader.fail("no frame in the part");
  return part;
}

// plan.frameToOutput must hold a warp for every motion, as both are read with the same index.
void writeCameraLog(const AtomicFile& file, const CameraPlan& plan) {
  writeWhole(file, [&](std::ofstream& out) {
    out << kCameraLogFormat << "\n"
        << kCameraLogHeader << "# seed: " << plan.seed << "\n"
        << kMotionColumns << matrixColumnNames('c') << matrixColumnNames('w') << "\n";
    for (size_t i = 0; i < plan.motion.size(); ++i)
      out << motionColumns(static_cast<int>(i) + 1, plan.motion[i])
          << matrixColumns(plan.frameToOutput[i]) << "\n";
    out << "# zoom: " << exactNumber(plan.zoom) << "\n";
  });
}

CameraPlan readCameraLog(const std::string& path) {
  MotionReader reader(path, kCameraLogFormat);
  CameraPlan plan;
  for (const std::string& comment :
       reader.header(kMotionColumns + matrixColumnNames('c') + matrixColumnNames('w')))
    if (comment.rfind("# seed: ", 0) == 0)
      plan.seed = std::strtoull(comment.c_str() + 8, nullptr, 10);
  bool zoomRead = false;
  while (reader.nextLine() && reader.line() != "# complete") {
    // Tested before the line is parsed as a row, as the zoom follows the rows and is no comment of
    // the header.
    if (reader.line().rfind("# zoom: ", 0) == 0) {
      char* end = nullptr;
      plan.zoom = std::strtod(reader.line().c_str() + 8, &end);
      // Written as a negated range so that NaN, which fails every comparison, is refused too. An
      // empty value parses as 0 and fails as well.
      if (*end != '\0' || !(plan.zoom >= 1 && plan.zoom < 100)) reader.fail("not a zoom");
      zoomRead = true;
      continue;
    }
    if (zoomRead) reader.fail("a row after the zoom");
    libNumerics::Homography frameToOutput;
    // A camera log covers the video from frame 1, so the row after n motions must be frame n + 1.
    plan.motion.push_back(reader.row(static_cast<int>(plan.motion.size()) + 1, 2, &frameToOutput));
    // Output pixels are sampled through the inverse of this warp, so one without an inverse could
    // not be applied.
    if (!invertibleTransform(frameToOutput)) reader.fail("a warp that cannot be inverted");
    plan.frameToOutput.push_back(frameToOutput);
  }
  if (reader.line() != "# complete") reader.fail("the log ends before \"# complete\"");
  if (!zoomRead || plan.motion.empty()) reader.fail("no frame rows and zoom before \"# complete\"");
  return plan;
}
