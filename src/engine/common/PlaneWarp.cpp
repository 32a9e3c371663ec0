/*
 * Applies one geometric transform to all planes of a video frame. The luma arrives already warped
 * and is only copied in; each other plane is lifted into an image, warped by the transform
 * rewritten for its own grid, and copied back. stabilizedPlanes() chooses between this and passing
 * the frame on unchanged.
 */
#include "engine/common/PlaneWarp.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace {

CImageNdg planeImage(const AVFrame& frame, int plane, int width, int height) {
  CImageNdg image(height, width);
  // Rows are copied one at a time because linesize, the distance between rows of the frame, can
  // exceed the width.
  for (int row = 0; row < height; ++row)
    std::memcpy(image.lireData() + static_cast<std::ptrdiff_t>(row) * width,
                frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane],
                static_cast<size_t>(width));
  return image;
}

void copyIntoPlane(const CImageNdg& image, AVFrame& frame, int plane) {
  const int width = image.lireLargeur();
  for (int row = 0; row < image.lireHauteur(); ++row)
    std::memcpy(frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane],
                image.lireData() + static_cast<std::ptrdiff_t>(row) * width,
                static_cast<size_t>(width));
}

// Maps a chroma sample (u, v) onto the luma position it stands for: (2u + 0.5, 2v + 0.5) for
// 4:2:0 sited in the centre, (2u, 2v + 0.5) for the usual left siting.
libNumerics::Homography chromaToLuma(const AVFrame& frame, const AVPixFmtDescriptor& d) {
  int xpos = 0;
  int ypos = 0;
  const AVChromaLocation siting =
      frame.chroma_location == AVCHROMA_LOC_UNSPECIFIED ? AVCHROMA_LOC_LEFT : frame.chroma_location;
  avcodec_enum_to_chroma_pos(&xpos, &ypos, siting);
  // Left-sited 4:2:0 has scales 2 and 2 and positions 0 and 128, so the offsets are 0 and (2 - 1)
  // * 128 / 256 = 0.5. A plane that is not subsampled has scale 1 and so no offset.
  const double sx = 1 << d.log2_chroma_w;
  const double sy = 1 << d.log2_chroma_h;
  libNumerics::Homography h;
  h.mat()(0, 0) = sx;
  h.mat()(1, 1) = sy;
  h.mat()(0, 2) = (sx - 1) * xpos / 256.0;
  h.mat()(1, 2) = (sy - 1) * ypos / 256.0;
  return h;
}

}  // namespace

CImageNdg lumaOf(const AVFrame& frame) { return planeImage(frame, 0, frame.width, frame.height); }

FramePtr stabilizedPlanes(const AVFrame& frame, const CImageNdg& stabilizedLuma,
                          const FrameRegistration& registration, FrameEdge edge) {
  // The registration maps frame to reference, but the warp looks up a source position for each
  // output pixel, hence the inverse.
  if (registration.warped())
    return warpedPlanes(frame, stabilizedLuma, registration.frameToReference.inverse(), edge);
  // The clone is a new reference to the same pixel buffers, so writing into its planes would also
  // change the source frame.
  FramePtr copy(av_frame_clone(&frame));
  if (!copy) throw std::bad_alloc();
  return copy;
}

FramePtr warpedPlanes(const AVFrame& frame, const CImageNdg& warpedLuma,
                      const libNumerics::Homography& outputToFrame, FrameEdge edge) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor& d = *av_pix_fmt_desc_get(format);
  FramePtr output = allocateFrame(format, frame.width, frame.height);
  av_frame_copy_props(output.get(), &frame);
  copyIntoPlane(warpedLuma, *output, 0);
  // A format with a single plane is complete once its luma is in.
  if (av_pix_fmt_count_planes(format) == 1) return output;

  // Read from right to left: plane sample to luma position, through the warp, back to the plane's
  // grid. A luma shift of 10 pixels becomes 5 samples where the plane has half the width.
  const libNumerics::Homography planeToLuma = chromaToLuma(frame, d);
  const libNumerics::Homography planeOutputToFrame =
      planeToLuma.inverse() * outputToFrame * planeToLuma;
  // Rounded up, so a luma width of 1921 at half resolution has 961 chroma samples.
  const int width = AV_CEIL_RSHIFT(frame.width, d.log2_chroma_w);
  const int height = AV_CEIL_RSHIFT(frame.height, d.log2_chroma_h);
  for (int plane = 1; plane < av_pix_fmt_count_planes(format); ++plane)
    copyIntoPlane(warpFrame(planeImage(frame, plane, width, height), planeOutputToFrame, 128, edge),
                  *output, plane);
  return output;
}
