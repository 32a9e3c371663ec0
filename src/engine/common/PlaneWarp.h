#pragma once

#include "image/CImageNdg.h"
#include "registration/Registration.h"
#include "video/Libav.h"

// The luma plane (plane 0) of an 8-bit planar frame, as the image registration works on.
CImageNdg lumaOf(const AVFrame& frame);

// The frame warped: plane 0 is `warpedLuma`, the luma warped by outputToFrame (output pixel p
// samples the frame at outputToFrame(p)); every other plane is warped by the same transform,
// carried into the plane's own sampling grid (its subsampling and chroma siting), with `edge` as
// the luma's and neutral chroma (128) where the frame does not reach.
FramePtr warpedPlanes(const AVFrame& frame, const CImageNdg& warpedLuma,
                      const libNumerics::Homography& outputToFrame, FrameEdge edge);

// The stabilized frame of a registration: warpedPlanes() by the inverse of its transform, or a
// copy of a frame left unchanged.
FramePtr stabilizedPlanes(const AVFrame& frame, const CImageNdg& stabilizedLuma,
                          const FrameRegistration& registration, FrameEdge edge);
