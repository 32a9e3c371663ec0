#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An 8-bit colour image as a binary PPM (P6) holds it: rows top to bottom, each pixel three
// bytes, red, green, blue; pixel (row i, column j) starts at 3 * (i * width + j).
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// Largest raster accepted from a file, as for PGM frames: a forged header cannot make the reader
// allocate without limit.
constexpr long long kMaxPpmPixels = 1LL << 28;

// Reads a P6 file with a maximum value of 1 to 255 (values are kept as they are, not rescaled).
// Header comments ("#" to the end of the line) are skipped. The declared size is checked against
// the limit and against the file's length before anything is allocated. Throws a std::string
// "ERROR : FILE: ..." that says what is wrong.
RgbImage readPpm(const std::string& path);

// The same parser over bytes already in memory; `path` only names them in messages.
RgbImage parsePpm(const std::string& path, const unsigned char* data, size_t size);

// Writes a P6 file with maximum value 255 atomically (a temporary file beside it, renamed when
// complete). Throws "ERROR : FILE: could not be written (...)".
void writePpm(const std::string& path, const RgbImage& image);
