#pragma once

#include "image/CImageNdg.h"
#include "registration/Registration.h"
#include "video/Libav.h"

// The luma plane (plane 0) of an 8-bit planar frame, as the image registration works on.
CImageNdg lumaOf(const AVFrame& frame);

// The stabilized frame: plane 0 is `stabilizedLuma`; every other plane is warped by the same
// transform, carried into the plane's own sampling grid (its subsampling and chroma siting),
// with neutral chroma (128) where the frame does not reach; for a frame left unchanged, a copy.
FramePtr stabilizedPlanes(const AVFrame& frame, const CImageNdg& stabilizedLuma,
                          const FrameRegistration& registration);
