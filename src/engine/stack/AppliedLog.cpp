/*
 * Turns a recorded transform log into one alignment per frame of the stack, throwing a std::string
 * at the first fault found. The log is parsed, its frame size compared with the stack's, and its
 * rows walked in order, the number of alignments built so far giving the frame number the next row
 * must carry. Faults that belong to a line go through one throwing helper, so the message names
 * the log and that line.
 */
#include "engine/stack/AppliedLog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/common/TransformChecks.h"
#include "registration/TransformLogReader.h"

namespace {

[[noreturn]] void badLine(const std::string& log, int line, const std::string& what) {
  throw std::string("ERROR : " + log + " line " + std::to_string(line) + ": " + what);
}

// The three named statuses win over the warped flag. A row with any other status is judged by that
// flag alone, so an unwarped one becomes TooFewMatches whatever its text says.
FrameTreatment treatmentOf(const LoggedFrame& row) {
  if (row.status == "reference") return FrameTreatment::Reference;
  if (row.status == "refitted") return FrameTreatment::Refitted;
  if (row.status == "held") return FrameTreatment::Held;
  return row.warped ? FrameTreatment::Registered : FrameTreatment::TooFewMatches;
}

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
    // After two accepted rows the next must be frame 3, so a gap, a repeat and a swap are all
    // refused.
    const int expected = static_cast<int>(alignments.size()) + 1;
    if (expected > frameCount)
      badLine(log, row.line,
              "a row for frame " + std::to_string(row.number) + ", but the stack has " +
                  std::to_string(frameCount) + " frames");
    if (row.number != expected)
      badLine(log, row.line,
              "frame " + std::to_string(row.number) + " where frame " + std::to_string(expected) +
                  " belongs");
    // The output pass inverts the matrix of a warped frame, so a singular one has to stop here.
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
  // Surplus rows were refused in the loop, so only a short log is left to catch.
  if (static_cast<int>(alignments.size()) < frameCount)
    badLine(log, contents.frames.back().line,
            "the log ends at frame " + std::to_string(alignments.size()) + ", but the stack has " +
                std::to_string(frameCount) + " frames");
  return alignments;
}
