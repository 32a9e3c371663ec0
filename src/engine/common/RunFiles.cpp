/*
 * Declares what a run will read and write before it starts work, so that conflicts show up early.
 * Each check function fills an OutputPlan with its inputs, then its outputs, and calls check()
 * last, when the plan knows every path. Video runs and stages share videoInputs(); stack runs
 * build their own plan because their input can be many files.
 */
#include "engine/common/RunFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/OutputPlan.h"
#include "registration/RunFiles.h"
#include "stack/FramePattern.h"
#include "stack/FrameSource.h"

namespace {

bool exists(const std::string& path) {
  struct stat status;
  // Anything stat() can reach counts, a folder or device included; a path it cannot examine counts
  // as absent.
  return ::stat(path.c_str(), &status) == 0;
}

void readMask(OutputPlan& plan, const RunOptions& run) {
  if (run.maskPath.empty()) return;
  if (!exists(run.maskPath)) throw std::string("ERROR : " + run.maskPath + ": no such mask file");
  plan.reads(run.maskPath, "the mask file");
}

void writeReport(OutputPlan& plan, const RunOptions& run) {
  if (!run.reportPath.empty())
    plan.writes(run.reportPath, "the report", OutputPlan::Existing::Refused);
}

// IN, which must be a file, and the mask.
OutputPlan videoInputs(const RunOptions& run) {
  struct stat status;
  // stat() follows symbolic links, so a link to a regular file is accepted, while a folder or a
  // pipe is refused.
  if (::stat(run.input.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    throw std::string("ERROR : " + run.input + ": no such video file");
  OutputPlan plan(run.overwrite);
  plan.reads(run.input, "the input video");
  readMask(plan, run);
  return plan;
}

}  // namespace

void checkVideoRunFiles(const RunOptions& run) {
  OutputPlan plan = videoInputs(run);
  plan.writes(run.output, "the video", OutputPlan::Existing::Refused);
  plan.writes(run.logPath, "the log", OutputPlan::Existing::Refused);
  writeReport(plan, run);
  if (!run.comparePath.empty())
    plan.writes(run.comparePath, "the comparison", OutputPlan::Existing::Refused);
  plan.check();
}

void checkStageParts(const RunOptions& run, const StageOptions& stage,
                     const std::vector<std::string>& parts) {
  std::error_code error;
  const bool writesRanges =
      stage.mode == EngineMode::FrameRange || stage.mode == EngineMode::MotionRange;
  // Made before the plan is checked, since the plan wants every output's folder present. A folder
  // that is already there sets no error, and in the other modes the error stays clear.
  if (writesRanges) std::filesystem::create_directories(stage.workDirectory, error);
  if (error)
    throw std::string("ERROR : " + stage.workDirectory + ": the work folder cannot be made (" +
                      error.message() + ")");
  OutputPlan plan = videoInputs(run);
  // Parts may be replaced even without --overwrite, unlike the final outputs.
  for (const std::string& part : parts) plan.writes(part, "a part", OutputPlan::Existing::Replaced);
  plan.check();
}

void checkStackRunFiles(const RunOptions& run, const StackOptions& stack, int frameCount) {
  OutputPlan plan(run.overwrite);
  for (const std::string& file : stackFiles(run.input)) plan.reads(file, "IN");
  if (!stack.applyLogPath.empty()) plan.reads(stack.applyLogPath, "the log applied");
  readMask(plan, run);
  if (stack.reference.kind == ReferenceKind::File)
    plan.reads(stack.reference.file, "the reference image");
  // A pattern stands for one file per frame, so each name is declared: with 3 frames, path(1) to
  // path(3). Any other OUT is declared as a single path.
  if (isFramePattern(run.output) && isStackPath(run.output)) {
    const FramePattern pattern(run.output);
    for (int index = 1; index <= frameCount; ++index)
      plan.writes(pattern.path(index), "OUT", OutputPlan::Existing::Refused);
  } else {
    plan.writes(run.output, "OUT", OutputPlan::Existing::Refused);
  }
  // When a log is applied it is an input, declared above, and the run's own log path is not
  // declared as an output.
  if (stack.applyLogPath.empty())
    plan.writes(run.logPath, "the log", OutputPlan::Existing::Refused);
  writeReport(plan, run);
  plan.check();
}

CImageNdg maskFor(const std::string& maskPath, int height, int width) {
  // This is the overload that loads the pixels, not the helper above that only declares the path.
  return maskPath.empty() ? CImageNdg(height, width, 127) : readMask(maskPath, height, width);
}
