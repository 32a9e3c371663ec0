#pragma once

#include <string>
#include <vector>

#include "engine/options/EngineOptions.h"
#include "image/CImageNdg.h"
#include "platform/AtomicFile.h"

// The files a run reads and writes, checked against each other before any work (see
// OutputPlan): nothing written over an input or over another output, no existing OUT, log or
// report replaced without --overwrite, every output's folder present.

// What writing OUT, the log or the report does to a file that appeared there after the checks:
// replaced only with --overwrite.
inline AtomicFile::Existing existingOutputs(const RunOptions& run) {
  return run.overwrite ? AtomicFile::Existing::Replaced : AtomicFile::Existing::Refused;
}

// A whole video run or --finish: IN and the mask read; OUT, the log and the report written.
void checkVideoRunFiles(const RunOptions& run);

// A stage that writes `parts` into the work folder (created for --frames and --motion when
// missing), each replaced if there: IN and the mask read.
void checkStageParts(const RunOptions& run, const StageOptions& stage,
                     const std::vector<std::string>& parts);

// A stack run of `frameCount` frames: every frame file of IN, the mask, the reference image and
// the applied log read; OUT (every frame file of a pattern), the log and the report written.
void checkStackRunFiles(const RunOptions& run, const StackOptions& stack, int frameCount);

// The run's mask of excluded pixels (127 allowed, 0 excluded) at the frame's size: from the
// mask file, or nothing excluded when `maskPath` is empty.
CImageNdg maskFor(const std::string& maskPath, int height, int width);
