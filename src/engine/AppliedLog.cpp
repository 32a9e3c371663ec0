/*
 * Turns a transform log into one alignment per frame of a stack, and refuses a log that does not
 * fit that stack. The log is parsed first, then its frame size is compared with the stack's, then
 * its rows are taken in order, each checked before it becomes an alignment. The first mismatch
 * ends the reading with a thrown message naming the log, so a caller gets a complete list or none.
 * Conditions that do not stop the reading go to the caller's notices.
 */
#include "engine/AppliedLog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "registration/TransformLogReader.h"

namespace {

[[noreturn]] void badLine(const std::string& log, int line, const std::string& what) {
  throw std::string("ERROR : " + log + " line " + std::to_string(line) + ": " + what);
}

// Only two status texts are matched; with any other, the warped flag alone decides.
FrameTreatment treatmentOf(const LoggedFrame& row) {
  if (row.status == "reference") return FrameTreatment::Reference;
  if (row.status == "refitted") return FrameTreatment::Refitted;
  return row.warped ? FrameTreatment::Registered : FrameTreatment::TooFewMatches;
}

// A frameSizeLine of 0 means there is no size to compare, so the log passes with a notice instead
// of an error.
void checkFrameSize(const std::string& log, const TransformLogContents& contents,
                    const FrameFormat& format, std::vector<std::string>& notices) {
  if (contents.frameSizeLine == 0) {
    notices.push_back("NOTICE : " + log +
                      " is a format-1 log, which records no frame size: the frames' size was not "
                      "checked against it");
    return;
  }
  if (contents.frameWidth != format.width || contents.frameHeight != format.height)
    badLine(log, contents.frameSizeLine,
            "the log's frames are " + std::to_string(contents.frameWidth) + " x " +
                std::to_string(contents.frameHeight) + ", the stack's are " +
                std::to_string(format.width) + " x " + std::to_string(format.height));
}

}  // namespace

// Compares the bounding box of the four mapped corners with the view. The box can touch the view
// where the tilted frame itself does not, so true is the certain answer and false is not. At width
// 100, a shift of 99 to the right still shares column 99; a shift of 100 shares none.
bool movesFrameOutOfView(const libNumerics::Homography& frameToReference, int width, int height) {
  const auto& m = frameToReference.mat();
  const double right = width - 1;
  const double bottom = height - 1;
  double left = INFINITY;
  double rightmost = -INFINITY;
  double top = INFINITY;
  double lowest = -INFINITY;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {right, 0.0}, {0.0, bottom}, {right, bottom}}) {
    const double w = m(2, 0) * x + m(2, 1) * y + m(2, 2);
    // A corner beyond the horizon: the frame's image is unbounded and may cross the view.
    if (!(w > 0)) return false;
    const double u = (m(0, 0) * x + m(0, 1) * y + m(0, 2)) / w;
    const double v = (m(1, 0) * x + m(1, 1) * y + m(1, 2)) / w;
    left = std::min(left, u);
    rightmost = std::max(rightmost, u);
    top = std::min(top, v);
    lowest = std::max(lowest, v);
  }
  return !(rightmost >= 0 && left <= right && lowest >= 0 && top <= bottom);
}

bool invertibleTransform(const libNumerics::Homography& h) {
  const auto& m = h.mat();
  double rows = 1;
  for (int i = 0; i < 3; ++i)
    rows *= std::sqrt(m(i, 0) * m(i, 0) + m(i, 1) * m(i, 1) + m(i, 2) * m(i, 2));
  const double determinant = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                             m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                             m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  // The determinant is at most the product of the row lengths, so the limit is relative:
  // diag(0.001, 0.001, 1) has 1e-6 for both and passes. The negated comparisons also refuse NaN,
  // and inverse() is reached only after this test.
  if (!(rows > 0) || !(std::fabs(determinant) > 1e-12 * rows)) return false;
  const libNumerics::Homography inverse = h.inverse();
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(inverse.mat()(k / 3, k % 3))) return false;
  return true;
}

std::vector<FrameAlignment> readAppliedLog(const std::string& log, int frameCount,
                                           const FrameFormat& format,
                                           std::vector<std::string>& notices) {
  const TransformLogContents contents = readTransformLog(log);
  checkFrameSize(log, contents, format, notices);
  if (contents.frames.empty())
    throw std::string("ERROR : " + log + " has no frame rows; the stack has " +
                      std::to_string(frameCount) + " frames");
  std::vector<FrameAlignment> alignments;
  for (const LoggedFrame& row : contents.frames) {
    // The number due follows from the rows accepted so far, so a gap, a repeat or a swap is caught
    // at once: after frames 1 and 2, another 2 stands where 3 belongs.
    const int expected = static_cast<int>(alignments.size()) + 1;
    if (expected > frameCount)
      badLine(log, row.line,
              "a row for frame " + std::to_string(row.number) + ", but the stack has " +
                  std::to_string(frameCount) + " frames");
    if (row.number != expected)
      badLine(log, row.line,
              "frame " + std::to_string(row.number) + " where frame " + std::to_string(expected) +
                  " belongs");
    if (row.warped && !invertibleTransform(row.frameToReference))
      badLine(log, row.line,
              "the transform of frame " + std::to_string(row.number) + " is not invertible");
    if (row.warped && movesFrameOutOfView(row.frameToReference, format.width, format.height))
      badLine(log, row.line,
              "the transform of frame " + std::to_string(row.number) +
                  " moves the whole frame out of view: its output would be blank");
    FrameAlignment alignment;
    alignment.registration.treatment = treatmentOf(row);
    alignment.registration.frameToReference = row.frameToReference;
    alignments.push_back(alignment);
  }
  // back() is valid here because a log with no rows has already thrown.
  if (static_cast<int>(alignments.size()) < frameCount)
    badLine(log, contents.frames.back().line,
            "the log ends at frame " + std::to_string(alignments.size()) + ", but the stack has " +
                std::to_string(frameCount) + " frames");
  return alignments;
}
