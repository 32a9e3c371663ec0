/*
 * Builds frames around one float buffer, checks their size and samples, and words the errors. The
 * checks build on each other: the sample range check first runs the count check, which first runs
 * the size check, so each may rely on what the one before established. Failures leave through
 * failOn as a std::string, not a std::exception, so a handler must catch that type.
 */
#include "stack/Frame.h"

#include <cmath>
#include <cstdint>

const char* sampleTypeName(SampleType type) {
  switch (type) {
    case SampleType::UInt8:
      return "8-bit";
    case SampleType::UInt16:
      return "16-bit";
    case SampleType::Float32:
      return "float";
  }
  return "unknown";
}

double sampleTypeMaximum(SampleType type) {
  switch (type) {
    case SampleType::UInt8:
      return 255.0;
    case SampleType::UInt16:
      return 65535.0;
    case SampleType::Float32:
      break;
  }
  // For Float32 the 0 means "no maximum" and must not be used as a limit.
  return 0.0;
}

std::string describeFormat(const FrameFormat& format) {
  return std::to_string(format.width) + " x " + std::to_string(format.height) + " " +
         sampleTypeName(format.type);
}

void failOn(const std::string& file, const std::string& what) {
  throw std::string("ERROR : " + file + ": " + what);
}

// Takes long long so that sizes from a file header can be checked before they are narrowed to int.
// The limit itself is accepted: 16384 x 16384 is exactly 2^28 pixels, one more column is refused.
void checkFrameSize(const std::string& file, long long width, long long height) {
  if (width <= 0 || height <= 0)
    failOn(file, "width and height must be positive (found " + std::to_string(width) + " x " +
                     std::to_string(height) + ")");
  // Each side alone is checked first, so the product cannot overflow.
  if (width > kMaxFramePixels || height > kMaxFramePixels || width * height > kMaxFramePixels)
    failOn(file, "image of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels exceeds the limit of " + std::to_string(kMaxFramePixels) +
                     " pixels (corrupt file?)");
}

Frame makeFrame(const std::string& file, const FrameFormat& format, float value) {
  checkFrameSize(file, format.width, format.height);
  Frame frame;
  frame.format = format;
  // Both sides are widened before multiplying, and the size was checked above, before this
  // allocates.
  frame.samples.assign(static_cast<size_t>(format.width) * static_cast<size_t>(format.height),
                       value);
  return frame;
}

void checkSampleCount(const std::string& file, const Frame& frame) {
  checkFrameSize(file, frame.width(), frame.height());
  // A negative side would turn into a huge size_t here, which is why the size check comes first.
  const size_t count = static_cast<size_t>(frame.width()) * static_cast<size_t>(frame.height());
  if (frame.samples.size() != count)
    failOn(file, "frame of " + std::to_string(frame.width()) + " x " +
                     std::to_string(frame.height()) + " pixels holds " +
                     std::to_string(frame.samples.size()) + " samples");
}

void checkSamplesFitType(const std::string& file, const Frame& frame) {
  checkSampleCount(file, frame);
  // Float samples have no range to keep, so NaN and infinities pass.
  if (frame.type() == SampleType::Float32) return;
  const size_t count = frame.samples.size();
  // 255 and 65535 are both exact in a float, so the comparison below has no rounding at the upper
  // end.
  const float maximum = static_cast<float>(sampleTypeMaximum(frame.type()));
  for (size_t k = 0; k < count; ++k) {
    const float v = frame.samples[k];
    // The negated test also catches NaN. Within 0 .. maximum truncation is the floor, and
    // cheaper than the library's floor on every sample written.
    if (!(v >= 0.0f && v <= maximum && v == static_cast<float>(static_cast<std::int32_t>(v))))
      failOn(file, "sample " + std::to_string(k) + " is " + std::to_string(v) + ", not a " +
                       sampleTypeName(frame.type()) + " value");
  }
}

// Needs a non-null, zero-terminated message. Bytes outside printable ASCII, line feeds included,
// become '?', whether char is signed or not.
std::string libraryReason(const char* message) {
  constexpr size_t kMaxReason = 200;
  std::string reason;
  for (const char* c = message; *c != '\0' && reason.size() < kMaxReason; ++c)
    reason.push_back(*c >= 0x20 && *c < 0x7F ? *c : '?');
  return reason.empty() ? "no reason given" : reason;
}
