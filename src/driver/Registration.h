#pragma once

#include "driver/Reference.h"
#include "image/CImageNdg.h"
#include "libNumerics/homography.h"

// Registers a frame against the reference: features on the working level, ratio-test matches
// with the reference descriptors, ORSA, and a least-squares transform (similarity for choice 1,
// projective for 0) carrying full-resolution frame coordinates onto reference coordinates.
// Returns false, leaving frameToReference untouched, when 10 matches or fewer remain.
bool estimateFrameToReference(const CImageNdg& frame, const ReferenceState& reference,
                              int transformChoice, libNumerics::Homography& frameToReference);

// The frame resampled into the reference geometry: output pixel (row k, column l) samples the
// frame bicubically at referenceToFrame(l, k). Positions outside the open band 1 .. size - 2,
// and positions that are not numbers, stay 0.
CImageNdg warpFrame(const CImageNdg& frame, const libNumerics::Homography& referenceToFrame);
