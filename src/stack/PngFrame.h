#pragma once

#include <string>

#include "stack/Frame.h"

// Reads a grey PNG of 8 or 16 bits per sample (1, 2 and 4 bits are expanded to 8 by libpng) as a
// frame of that depth; a grey + alpha file loses its alpha, which says how to blend a pixel, not
// what was measured. Colour and palette files are refused: a luma made from them would be a
// weighting the user did not choose. Samples keep their stored values (no gamma or significant-
// bit correction). The declared size is checked against the limit, and against what the file's
// compressed data can hold, before the raster is allocated. Throws "ERROR : PATH: ..." with
// libpng's reason on every fault.
Frame readPngFrame(const std::string& path);

// Writes an 8- or 16-bit grey PNG through a temporary file renamed when complete. A float frame
// is refused: PNG holds integers.
void writePngFrame(const std::string& path, const Frame& frame);
