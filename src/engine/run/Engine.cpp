/*
 * Picks the code that carries out a run. Stack runs are tested first and return at once, so they
 * reach neither the frame count nor the comparison.
 */
#include "engine/run/Engine.h"

#include <iostream>

#include "engine/lock/LockRun.h"
#include "engine/run/Comparison.h"
#include "engine/smooth/SmoothRun.h"
#include "engine/stack/StackRun.h"
#include "video/VideoInput.h"

void runEngine(const EngineOptions& options, const std::atomic<bool>& stop) {
  if (isStackRun(options)) return runStack(options, stop);
  if (options.stage.mode == EngineMode::Count) {
    std::cout << presentationTimes(options.run.input).size() << std::endl;
    return;
  }
  if (options.cameraMode == CameraMode::Smooth)
    runSmoothMode(options, stop);
  else
    runLockMode(options, stop);
  // Comes last because it decodes the finished OUT.
  if (!options.run.comparePath.empty()) writeComparison(options.run, options.encoding, stop);
}
