#include "registration/TransformLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

const char kTransformLogFirstLine[] = "# stabilize transform log, format 1";
const char kTransformLogColumns[] =
    "frame,status,keypoints,matches,kept,inliers,h00,h01,h02,h10,h11,h12,h20,h21,h22,rms_px,"
    "refine\n";
const char kStackLogFirstLine[] = "# stabilize transform log, format 2";
const char kStackLogColumns[] =
    "frame,status,keypoints,matches,kept,inliers,h00,h01,h02,h10,h11,h12,h20,h21,h22,rms_px,"
    "correlation,refine\n";

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void cannotWrite(const std::string& path, int error) {
  throw std::string("ERROR : log " + path + " cannot be written (" + std::strerror(error) + ")");
}

std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Every digit a double needs to be read back as the same double.
std::string exact(double value) { return formatted("%.17g", value); }

std::string transformColumns(const libNumerics::Homography& h) {
  std::string columns;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) columns += exact(h.mat()(i, j)) + ",";
  return columns;
}

}  // namespace

std::string frameFileName(int index) {
  char name[32];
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
  }
  return "";
}

TransformLog::TransformLog(const std::string& path, int first, int last,
                           std::optional<std::uint64_t> seed, std::optional<StackFrames> stack)
    : path_(path),
      temporaryPath_(directoryOf(path) + "." + baseNameOf(path) + ".tmp-" +
                     std::to_string(getpid())),
      first_(first),
      stack_(stack.has_value()),
      rows_(static_cast<size_t>(last - first + 1)) {
  struct stat status;
  if (baseNameOf(path).empty() || (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
    cannotWrite(path, EISDIR);
  out_.open(temporaryPath_, std::ios::out | std::ios::trunc);
  if (!out_) cannotWrite(path, errno);
  out_ << (stack_ ? kStackLogFirstLine : kTransformLogFirstLine) << "\n" << kHeader;
  if (stack_)
    out_ << kStackHeader << "# frame size: " << stack->width << " x " << stack->height << "\n";
  if (seed) out_ << "# seed: " << *seed << "\n";
  out_ << (stack_ ? kStackLogColumns : kTransformLogColumns);
}

TransformLog::~TransformLog() {
  if (finished_) return;
  out_.close();
  std::remove(temporaryPath_.c_str());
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
  const FrameRegistration& r = registration;
  const bool reference = r.treatment == FrameTreatment::Reference;
  const auto count = [&](int value) { return reference ? std::string() : std::to_string(value); };
  std::string row =
      fileName + "," + treatmentName(r.treatment) + "," + std::to_string(r.keypoints) + "," +
      count(r.matches) + "," + count(r.keptMatches) + "," + count(r.inliers) + "," +
      transformColumns(r.frameToReference) + (r.warped() ? formatted("%.4f", r.rmsError) : "") +
      "," + (stack_ ? (correlation ? formatted("%.6f", *correlation) : "") + "," : "") + refine +
      "\n";
  rows_[static_cast<size_t>(index - first_)] = std::move(row);
}

void TransformLog::note(const std::string& text) { notes_.push_back("# " + text + "\n"); }

void TransformLog::finish(const std::string& error) {
  for (const std::optional<std::string>& row : rows_)
    if (row) out_ << *row;
  for (const std::string& line : notes_) out_ << line;
  out_ << (error.empty() ? "# complete\n" : "# error: " + error + "\n");
  out_.close();
  if (!out_) cannotWrite(path_, errno);
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) cannotWrite(path_, errno);
  finished_ = true;
}
