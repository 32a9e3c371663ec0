#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/options/EngineOptions.h"
#include "python/FrameViews.h"
#include "registration/FrameAligner.h"
#include "stack/StackReference.h"

// A stack held in memory registered and warped as stabilize-video registers and warps a stack
// file in lock mode: the same reference, the same frame numbers for the seeded draws, the same
// working images and full-depth warps, hence the same transforms, bit for bit.

// Runs work(index) for every index 0 .. count - 1, on the caller's threads.
using FrameRunner = std::function<void(int count, const std::function<void(int)>& work)>;

struct StackRegistrationSettings {
  AlignmentOptions alignment;
  ReferenceChoice reference;  // First, Mean, Median, or File: referenceImage
  Frame referenceImage;       // the reference's own frame, of the frames' size
  CImageNdg mask;             // of the frames' size, 0 where no keypoint is taken
};

// A frame's registration and its correlation with the reference once warped.
struct RegisteredFrame {
  FrameAlignment alignment;
  double correlation = 0;
};

struct StackRegistration {
  std::vector<RegisteredFrame> frames;
  std::vector<std::string> warnings;  // frames left out of a mean or median reference
};

// Registers every frame (all of one format) against the reference the settings choose.
StackRegistration registerStack(const std::vector<FrameView>& frames,
                                const StackRegistrationSettings& settings, const FrameRunner& run);

// The border: 0, NaN (float frames), or nothing (every frame cut to the rectangle all of them
// cover) where a frame does not reach.

// The rectangle the output frames hold: the whole frame, or for the crop border the largest
// rectangle every warped frame covers (empty when there is none).
PixelRect outputArea(const std::vector<FrameAlignment>& alignments, const FrameFormat& format,
                     BorderMode border);

// Warps frames[i] by alignments[i] (frame to reference; a frame not warped is copied) into
// outputs[i], of `area`'s size and the frames' type.
void warpStack(const std::vector<FrameView>& frames, const std::vector<FrameAlignment>& alignments,
               const std::vector<FrameView>& outputs, const PixelRect& area, BorderMode border,
               const FrameRunner& run);
