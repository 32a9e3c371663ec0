#pragma once

#include <functional>
#include <memory>
#include <string>

// What a PGM header declares.
struct PgmHeader {
  bool raw = false;  // P5
  int width = 0;
  int height = 0;
};

// Pixels of a PGM file as read, before they become a CImageNdg.
struct PgmImage {
  int width = 0;
  int height = 0;
  std::unique_ptr<unsigned char[]> pixels;
};

// Largest raster accepted from a file: far above any video frame, small enough that a forged
// header cannot make the reader allocate without limit.
constexpr long long kMaxPgmPixels = 1LL << 28;

// Called with the header before the raster is allocated; throws to refuse the file.
using HeaderCheck = std::function<void(const PgmHeader&)>;

// Reads a P5 (raw) file, or a plain graymap for any other magic token. Throws a std::string
// message on every fault; nothing outside the declared raster is ever read or written.
PgmImage readPgm(const std::string& path, const std::string& format,
                 const HeaderCheck& checkHeader = nullptr);

// The same parser over bytes already in memory (the fuzz target's entry point).
PgmImage parsePgm(const std::string& path, const unsigned char* data, size_t size);
