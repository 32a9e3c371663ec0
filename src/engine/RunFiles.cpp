/*
 * Declares which files a run reads and writes, before the work starts. Each check function builds
 * an OutputPlan, adds the inputs, then the outputs, and calls check() last, once the plan holds
 * every path. Missing videos and masks are reported here as thrown strings.
 */
#include "engine/RunFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/OutputPlan.h"
#include "stack/FramePattern.h"
#include "stack/FrameSource.h"

namespace {

// Any failure of stat counts as absence, so a dangling link or a path in an unreadable folder is
// reported as missing too.
bool exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

void readMask(OutputPlan& plan, const EngineOptions& options) {
  if (options.maskPath.empty()) return;
  if (!exists(options.maskPath))
    throw std::string("ERROR : " + options.maskPath + ": no such mask file");
  plan.reads(options.maskPath, "the mask file");
}

void writeReport(OutputPlan& plan, const EngineOptions& options) {
  if (!options.reportPath.empty())
    plan.writes(options.reportPath, "the report", OutputPlan::Existing::Refused);
}

// IN, which must be a file, and the mask.
OutputPlan videoInputs(const EngineOptions& options) {
  struct stat status;
  // stat follows links, so a link to a regular file is accepted, while a folder or a pipe is
  // refused.
  if (::stat(options.input.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    throw std::string("ERROR : " + options.input + ": no such video file");
  OutputPlan plan(options.overwrite);
  plan.reads(options.input, "the input video");
  readMask(plan, options);
  return plan;
}

}  // namespace

void checkVideoRunFiles(const EngineOptions& options) {
  OutputPlan plan = videoInputs(options);
  plan.writes(options.output, "the video", OutputPlan::Existing::Refused);
  plan.writes(options.logPath, "the log", OutputPlan::Existing::Refused);
  writeReport(plan, options);
  plan.check();
}

void checkStageParts(const EngineOptions& options, const std::vector<std::string>& parts) {
  std::error_code error;
  const bool writesRanges =
      options.mode == EngineMode::FrameRange || options.mode == EngineMode::MotionRange;
  // A work folder that already exists is no error. In the other modes nothing is created and
  // `error` stays clear, so the test below passes.
  if (writesRanges) std::filesystem::create_directories(options.workDirectory, error);
  if (error)
    throw std::string("ERROR : " + options.workDirectory + ": the work folder cannot be made (" +
                      error.message() + ")");
  OutputPlan plan = videoInputs(options);
  // Parts are declared Replaced, unlike the final outputs, which are declared Refused.
  for (const std::string& part : parts) plan.writes(part, "a part", OutputPlan::Existing::Replaced);
  plan.check();
}

void checkStackRunFiles(const EngineOptions& options, int frameCount) {
  OutputPlan plan(options.overwrite);
  for (const std::string& file : stackFiles(options.input)) plan.reads(file, "IN");
  if (!options.applyLogPath.empty()) plan.reads(options.applyLogPath, "the log applied");
  readMask(plan, options);
  if (options.reference.kind == ReferenceKind::File)
    plan.reads(options.reference.file, "the reference image");
  // A numbered stack output is declared one file per frame: with frameCount 3, the paths for 1, 2
  // and 3. Any other output is a single path.
  if (isFramePattern(options.output) && isStackPath(options.output)) {
    const FramePattern pattern(options.output);
    for (int index = 1; index <= frameCount; ++index)
      plan.writes(pattern.path(index), "OUT", OutputPlan::Existing::Refused);
  } else {
    plan.writes(options.output, "OUT", OutputPlan::Existing::Refused);
  }
  // The log is declared as an output only when no log is applied; otherwise it was declared above
  // as an input.
  if (options.applyLogPath.empty())
    plan.writes(options.logPath, "the log", OutputPlan::Existing::Refused);
  writeReport(plan, options);
  plan.check();
}
