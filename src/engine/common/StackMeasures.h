#pragma once

#include "libNumerics/homography.h"
#include "stack/Frame.h"
#include "stack/StackReference.h"

// Measures of how well a stack is aligned, on full-depth samples.

// The samples of `area` (which must lie within the frame), as a frame of that size.
Frame cropFrame(const Frame& frame, const PixelRect& area);

// Pearson correlation of an aligned frame with the reference image (same size) over the pixels
// of `area` that the frame covers: every pixel when outputToFrame is null (a frame copied, not
// warped), else those whose position outputToFrame maps into the warp's sampleable band. Pixels
// that are not finite in either image are left out. 0 when fewer than two pixels remain or
// either image is flat there.
double frameCorrelation(const Frame& aligned, const Frame& reference,
                        const libNumerics::Homography* outputToFrame, const PixelRect& area);

// The crispness of an image over `area`: the root mean square of its gradient magnitude (central
// differences, in sample units per pixel) over the pixels of `area` whose four neighbours lie in
// it and are finite. A sharper mean of aligned frames scores higher. 0 when no pixel qualifies.
double crispness(const Frame& image, const PixelRect& area);
