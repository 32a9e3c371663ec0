#pragma once

#include <string>
#include <vector>

// Sample types a measurement stack may hold. Every value of all three is exact in a float (a
// 16-bit integer needs 16 of a float's 24 significand bits), so frames keep one float buffer and
// every operation has one code path; the type says how the samples are read and written.
enum class SampleType { UInt8, UInt16, Float32 };

// "8-bit", "16-bit" or "float", for messages.
const char* sampleTypeName(SampleType type);

// Largest value of an integer type (255, 65535); 0 for Float32, which is never clamped.
double sampleTypeMaximum(SampleType type);

// What every frame of a stack shares.
struct FrameFormat {
  int width = 0;
  int height = 0;
  SampleType type = SampleType::UInt8;

  bool operator==(const FrameFormat& other) const {
    return width == other.width && height == other.height && type == other.type;
  }
  bool operator!=(const FrameFormat& other) const { return !(*this == other); }
};

// "640 x 480 16-bit", for messages.
std::string describeFormat(const FrameFormat& format);

// A full-depth grey frame: rows top to bottom, sample (row y, column x) at y * width + x. Integer
// types hold whole numbers within their range; Float32 may hold any float, NaN included.
struct Frame {
  FrameFormat format;
  std::vector<float> samples;

  int width() const { return format.width; }
  int height() const { return format.height; }
  SampleType type() const { return format.type; }
  float& at(int y, int x) { return samples[static_cast<size_t>(y) * format.width + x]; }
  float at(int y, int x) const { return samples[static_cast<size_t>(y) * format.width + x]; }
  float* row(int y) { return samples.data() + static_cast<size_t>(y) * format.width; }
  const float* row(int y) const { return samples.data() + static_cast<size_t>(y) * format.width; }
};

// Largest frame accepted from a file, as for 8-bit frames: far above any camera, small enough
// that a forged header cannot make a reader allocate without limit (1 GiB of floats).
constexpr long long kMaxFramePixels = 1LL << 28;

// Throws "ERROR : FILE: ..." unless width and height are positive and their product is at most
// kMaxFramePixels; `file` only names the source in the message. Call before allocating.
void checkFrameSize(const std::string& file, long long width, long long height);

// A frame of the given format with every sample `value`, after checkFrameSize.
Frame makeFrame(const std::string& file, const FrameFormat& format, float value = 0.0f);

// Throws "ERROR : FILE: what".
[[noreturn]] void failOn(const std::string& file, const std::string& what);

// Throws "ERROR : FILE: ..." unless the frame's size is valid and it holds that many samples:
// every operation reads samples by their row and column.
void checkSampleCount(const std::string& file, const Frame& frame);

// checkSampleCount, then throws naming the first sample of an integer-typed frame that is not a
// whole number within the type's range. Writers call it so that a file never holds a value the
// frame did not.
void checkSamplesFitType(const std::string& file, const Frame& frame);

// A message from a library, cut to a short line of printable ASCII (it may quote a file's bytes).
std::string libraryReason(const char* message);
