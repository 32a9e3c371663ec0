// The camera log reader (what the render ranges of a shared work folder trust as their plan)
// over arbitrary file contents: a plan it accepts has a warp for every frame, finite matrices,
// invertible warps, keyframes before their frames and a zoom from 1 to 100.

#include <cmath>
#include <cstdint>
#include <string>

#include "MemoryFile.h"
#include "PrintableMessage.h"
#include "engine/common/TransformChecks.h"
#include "engine/smooth/MotionFiles.h"

namespace {

bool finite(const libNumerics::Homography& h) {
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(h.mat()(k / 3, k % 3))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  try {
    const CameraPlan plan = readCameraLog(file.hold(data, size));
    if (plan.motion.empty() || plan.frameToOutput.size() != plan.motion.size()) __builtin_trap();
    if (!(plan.zoom >= 1 && plan.zoom < 100)) __builtin_trap();
    if (plan.frameSize.width < 0 || plan.frameSize.height < 0) __builtin_trap();
    for (size_t i = 0; i < plan.motion.size(); ++i) {
      const FrameMotion& m = plan.motion[i];
      if (m.keyframe < 1 || m.keyframe > static_cast<int>(i) + 1) __builtin_trap();
      if (!finite(m.frameToFirst) || !invertibleTransform(plan.frameToOutput[i])) __builtin_trap();
    }
  } catch (const std::string& message) {
    checkPrintableMessage(message);
  }
  return 0;
}
