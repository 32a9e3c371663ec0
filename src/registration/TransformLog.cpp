/*
 * Turns each frame's registration result into a CSV row and writes the rows in frame order,
 * whatever order the callers deliver them in. A row is formatted without the lock, then parked in
 * a map keyed by frame number under the mutex; the run of consecutive rows starting at the next
 * expected frame goes straight to the log file. Nothing leaves the map until the reference frame
 * is recorded, because its index fixes where the table starts. Finishing drains what is left, adds
 * the notes and a closing line, and commits the file.
 */
#include "registration/TransformLog.h"

#include <cstdio>
#include <stdexcept>

namespace {

const char kHeader[] =
    "# h00..h22: the 3x3 matrix h, row-major, that the frame's output was warped by. It maps a\n"
    "# full-resolution pixel of the frame (x = column, y = row, pixel centres at whole numbers,\n"
    "# (0, 0) the centre of the top-left pixel) onto the reference frame:\n"
    "# x' = (h00 x + h01 y + h02) / w, y' = (h10 x + h11 y + h12) / w, w = h20 x + h21 y + h22.\n"
    "# Output pixel (x', y') is sampled from the frame at the inverse image of (x', y').\n"
    "# kept: matches kept by the epipolar filter; inliers: matches the transform explains;\n"
    "# rms_px: their RMS transfer error in reference pixels. Unchanged frames have the identity.\n";
const char kStackHeader[] =
    "# correlation: Pearson correlation of the aligned frame with the reference image over the\n"
    "# pixels the frame covers; frames are numbered from 1 in stack order.\n";
}  // namespace

// These four constants have external linkage only because the header declares them extern first; a
// const array at namespace scope is otherwise private to its source file.
const char kTransformLogFirstLine[] = "# stabilize transform log, format 1";
// The order of names here has to match the order in which rowOf joins its cells.
const char kTransformLogColumns[] =
    "frame,status,keypoints,matches,kept,inliers,h00,h01,h02,h10,h11,h12,h20,h21,h22,rms_px,"
    "refine\n";
const char kStackLogFirstLine[] = "# stabilize transform log, format 2";
const char kStackLogColumns[] =
    "frame,status,keypoints,matches,kept,inliers,h00,h01,h02,h10,h11,h12,h20,h21,h22,rms_px,"
    "correlation,refine\n";

namespace {

std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Each of the nine cells ends with its own comma, so the caller appends the next cell with no
// separator.
std::string transformColumns(const libNumerics::Homography& h) {
  std::string columns;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) columns += exactNumber(h.mat()(i, j)) + ",";
  return columns;
}

// A row of the table; `correlation` is the format-2 column (null in format 1).
std::string rowOf(const std::string& fileName, const FrameRegistration& r,
                  const std::string& refine, const std::optional<double>* correlation) {
  const bool reference = r.treatment == FrameTreatment::Reference;
  // The reference is not matched against itself, so its three match counts become empty cells
  // rather than zeros.
  const auto count = [&](int value) { return reference ? std::string() : std::to_string(value); };
  // Two levels of absence: a null pointer drops the column with its comma (format 1), while a
  // pointer to an empty optional keeps the comma, so refine stays in its place. A value of 0.5
  // gives "0.500000,".
  const std::string correlationColumn =
      correlation ? (*correlation ? formatted("%.6f", **correlation) : "") + "," : "";
  return fileName + "," + treatmentName(r.treatment) + "," + std::to_string(r.keypoints) + "," +
         count(r.matches) + "," + count(r.keptMatches) + "," + count(r.inliers) + "," +
         transformColumns(r.frameToReference) + (r.warped() ? formatted("%.4f", r.rmsError) : "") +
         "," + correlationColumn + refine + "\n";
}

}  // namespace

std::string frameFileName(int index) {
  char name[32];
  // Four digits is a minimum width: 42 gives image0042.pgm, 12345 gives image12345.pgm.
  std::snprintf(name, sizeof name, "image%04d.pgm", index);
  return name;
}

const char* treatmentName(FrameTreatment treatment) {
  switch (treatment) {
    case FrameTreatment::Reference:
      return "reference";
    case FrameTreatment::Registered:
      return "registered";
    case FrameTreatment::Refitted:
      return "refitted";
    case FrameTreatment::TooFewMatches:
      return "unchanged-few-matches";
    case FrameTreatment::NoSoundTransform:
      return "unchanged-no-sound-transform";
    case FrameTreatment::FitFailed:
      return "unchanged-fit-failed";
    case FrameTreatment::Held:
      return "held";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

TransformLog::TransformLog(const std::string& path, int first, int last,
                           std::optional<std::uint64_t> seed, std::optional<FrameSize> frameSize,
                           bool stack)
    : file_(path), first_(first), last_(last), next_(first), stack_(stack) {
  if (stack && !frameSize) throw std::logic_error("a stack's transform log needs the frame size");
  std::string header = std::string(stack_ ? kStackLogFirstLine : kTransformLogFirstLine) + "\n" +
                       kHeader + (stack_ ? kStackHeader : "");
  // The optional lines go before the column names, so the rows follow the column names directly.
  if (frameSize) header += frameSizeLine(*frameSize) + "\n";
  if (seed) header += "# seed: " + std::to_string(*seed) + "\n";
  file_.write(header + (stack_ ? kStackLogColumns : kTransformLogColumns));
}

void TransformLog::recordReference(int index, const std::string& fileName, int keypoints,
                                   const std::string& refine, std::optional<double> correlation) {
  FrameRegistration reference;
  reference.treatment = FrameTreatment::Reference;
  reference.keypoints = keypoints;
  record(index, fileName, reference, refine, correlation);
}

void TransformLog::record(int index, const std::string& fileName,
                          const FrameRegistration& registration, const std::string& refine,
                          std::optional<double> correlation) {
  // The pointer refers to this call's own parameter, which is enough because rowOf has built the
  // whole string before returning.
  addRow(index, rowOf(fileName, registration, refine, stack_ ? &correlation : nullptr),
         registration.treatment == FrameTreatment::Reference);
}

void TransformLog::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Held back until finish, since rows may still be written after this call.
  notes_.push_back("# " + text + "\n");
}

// Every check comes before the first change of state, so a refused row leaves the log as it was.
void TransformLog::addRow(int index, std::string row, bool isReference) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto frame = [index] { return "transform log: frame " + std::to_string(index); };
  if (index < first_ || index > last_)
    throw std::out_of_range(frame() + " is outside " + std::to_string(first_) + " ... " +
                            std::to_string(last_));
  // The reference may arrive after other frames, so the test works both ways: an arriving
  // reference is compared with the lowest waiting frame, any other frame with the known reference.
  const bool beforeReference = isReference ? !waiting_.empty() && waiting_.begin()->first < index
                                           : reference_ && index < *reference_;
  if (beforeReference) throw std::out_of_range(frame() + " comes before the reference frame");
  // Written rows have left the map, so a repeat of one shows only as an index below next_.
  const bool written = reference_ && index < next_;
  if (written || waiting_.count(index) != 0) throw std::logic_error(frame() + " is recorded twice");
  if (isReference && reference_) throw std::logic_error(frame() + " is a second reference frame");
  if (isReference) {
    reference_ = index;
    // Frames between first_ and the reference are not waited for: with first_ 1 and the reference
    // at 4, writing starts at 4.
    next_ = index;
  }
  waiting_.emplace(index, std::move(row));
  writeReadyRows();
}

// The caller must already hold mutex_, which cannot be locked twice by one thread.
void TransformLog::writeReadyRows() {
  if (!reference_) return;
  // The loop header advances only next_; erase supplies the following iterator. With next_ 5 and
  // rows 5, 6 and 8 waiting, 5 and 6 are written and 8 stays until 7 arrives.
  for (auto row = waiting_.begin(); row != waiting_.end() && row->first == next_; ++next_) {
    file_.write(row->second);
    row = waiting_.erase(row);
  }
}

void TransformLog::finish(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rows of frames after one the run never finished, in frame order still.
  for (const auto& [index, row] : waiting_) file_.write(row);
  waiting_.clear();
  for (const std::string& line : notes_) file_.write(line);
  if (error.empty()) {
    file_.write("# complete\n");
  } else {
    // In pieces: after a failed allocation, this must not need another.
    file_.write("# error: ");
    file_.write(error);
    file_.write("\n");
  }
  // Comes last, so the closing line is part of what is committed, and runs for a failed run too,
  // which keeps its rows along with the error.
  file_.commit();
}
