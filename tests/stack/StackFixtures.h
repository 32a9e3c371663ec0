#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stack/Frame.h"

// Frames and frame files built in code for the stack tests.

// Random samples over the whole range of the type, its two ends included; float frames also
// hold negative, huge, tiny, infinite and NaN values.
inline Frame randomStackFrame(const FrameFormat& format, unsigned seed) {
  Frame frame = makeFrame("test", format);
  std::mt19937 rng(seed);
  const double maximum = sampleTypeMaximum(format.type);
  for (float& v : frame.samples) {
    if (format.type == SampleType::Float32) {
      v = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng);
    } else {
      v = static_cast<float>(std::uniform_int_distribution<int>(0, static_cast<int>(maximum))(rng));
    }
  }
  frame.samples[0] = 0.0f;
  frame.samples[1] = format.type == SampleType::Float32 ? 3.0e38f : static_cast<float>(maximum);
  if (format.type == SampleType::Float32) {
    frame.samples[2] = std::numeric_limits<float>::quiet_NaN();
    frame.samples[3] = -std::numeric_limits<float>::infinity();
    frame.samples[4] = std::numeric_limits<float>::denorm_min();
  }
  return frame;
}

// Sample by sample, NaN equal to NaN: the bits of every float must survive a round trip.
inline bool sameSamples(const Frame& a, const Frame& b) {
  return a.format == b.format && a.samples.size() == b.samples.size() &&
         std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)) == 0;
}

inline void appendLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

inline void appendBig(std::string& out, std::uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// One page of a hand-made little-endian TIFF, in one uncompressed strip.
struct TiffPage {
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  std::uint16_t bits = 8;
  std::uint16_t sampleFormat = 1;  // 1 unsigned, 2 signed, 3 float
  std::uint16_t photometric = 1;   // 1 black is zero, 2 RGB
  std::uint16_t samplesPerPixel = 1;
  std::string data;  // the strip's bytes; empty: the declared size, zero-filled
};

inline std::string tiffFile(const std::vector<TiffPage>& pages) {
  std::string out = "II*";
  out.push_back('\0');
  appendLittle(out, 8, 4);
  for (size_t p = 0; p < pages.size(); ++p) {
    const TiffPage& page = pages[p];
    const std::string data = page.data.empty()
                                 ? std::string(static_cast<size_t>(page.width) * page.height *
                                                   page.samplesPerPixel * (page.bits / 8),
                                               '\0')
                                 : page.data;
    constexpr int kEntries = 10;
    const std::uint64_t dataOffset = out.size() + 2 + 12 * kEntries + 4;
    const std::uint64_t nextPage = p + 1 < pages.size() ? dataOffset + data.size() : 0;
    appendLittle(out, kEntries, 2);
    const auto entry = [&](int tag, int type, std::uint64_t value) {
      appendLittle(out, tag, 2);
      appendLittle(out, type, 2);
      appendLittle(out, 1, 4);
      appendLittle(out, value, type == 3 ? 2 : 4);
      if (type == 3) appendLittle(out, 0, 2);
    };
    constexpr int kShort = 3;
    constexpr int kLong = 4;
    entry(256, kLong, page.width);
    entry(257, kLong, page.height);
    entry(258, kShort, page.bits);
    entry(259, kShort, 1);  // no compression
    entry(262, kShort, page.photometric);
    entry(273, kLong, dataOffset);
    entry(277, kShort, page.samplesPerPixel);
    entry(278, kLong, page.height);
    entry(279, kLong, data.size());
    entry(339, kShort, page.sampleFormat);
    appendLittle(out, nextPage, 4);
    out += data;
  }
  return out;
}

inline std::uint32_t crc32Of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
  std::string out;
  appendBig(out, data.size(), 4);
  out += type + data;
  appendBig(out, crc32Of(type + data), 4);
  return out;
}

// A hand-made PNG whose rows (each after its filter byte 0) are `raster`, deflated as stored
// blocks, so that every byte of the file is known.
inline std::string pngFile(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                           const std::string& raster) {
  std::string header;
  appendBig(header, width, 4);
  appendBig(header, height, 4);
  header += {static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0, 0};
  std::string zlib = "\x78\x01";
  for (size_t start = 0; start == 0 || start < raster.size(); start += 65535) {
    const size_t length = std::min<size_t>(65535, raster.size() - start);
    zlib.push_back(start + length >= raster.size() ? 1 : 0);
    appendLittle(zlib, length, 2);
    appendLittle(zlib, 0xFFFF & ~length, 2);
    zlib += raster.substr(start, length);
  }
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : raster) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  appendBig(zlib, (b << 16) | a, 4);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
         pngChunk("IEND", "");
}
