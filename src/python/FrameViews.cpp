/*
 * Copies samples between strided memory and a Frame, whose rows are floats whatever the sample
 * type. The type in the view's format picks the template instance, and the loops then step through
 * the memory by the view's byte strides, which may be negative, as in a flipped array.
 */
#include "python/FrameViews.h"

#include <cstdint>
#include <cstring>

namespace {

template <typename Sample>
void readSamples(const FrameView& view, Frame& frame) {
  for (int y = 0; y < view.format.height; ++y) {
    const char* source = view.data + y * view.rowStride;
    float* row = frame.row(y);
    for (int x = 0; x < view.format.width; ++x, source += view.columnStride) {
      Sample value;
      // Copied bytewise, since nothing guarantees that a sample is aligned for its type.
      std::memcpy(&value, source, sizeof value);
      row[x] = static_cast<float>(value);
    }
  }
}

template <typename Sample>
void writeSamples(const Frame& frame, const FrameView& view) {
  for (int y = 0; y < view.format.height; ++y) {
    char* target = view.data + y * view.rowStride;
    const float* row = frame.row(y);
    for (int x = 0; x < view.format.width; ++x, target += view.columnStride) {
      // The cast drops any fraction (12.9 becomes 12) and is undefined outside the type's range,
      // hence the header's condition on integer samples.
      const auto value = static_cast<Sample>(row[x]);
      std::memcpy(target, &value, sizeof value);
    }
  }
}

}  // namespace

Frame readFrame(const FrameView& view) {
  Frame frame = makeFrame("frame", view.format);
  switch (view.format.type) {
    case SampleType::UInt8:
      readSamples<std::uint8_t>(view, frame);
      break;
    case SampleType::UInt16:
      readSamples<std::uint16_t>(view, frame);
      break;
    case SampleType::Float32:
      readSamples<float>(view, frame);
      break;
  }
  return frame;
}

void writeFrame(const Frame& frame, const FrameView& view) {
  switch (view.format.type) {
    case SampleType::UInt8:
      writeSamples<std::uint8_t>(frame, view);
      break;
    case SampleType::UInt16:
      writeSamples<std::uint16_t>(frame, view);
      break;
    case SampleType::Float32:
      writeSamples<float>(frame, view);
      break;
  }
}
