#pragma once

#include <string>

#include "stack/Frame.h"

// Full-depth PGM frames, read and written apart from the 8-bit reader the stabilizer uses
// (image/PgmReader.h), whose lenient rules stay as they are.

// Reads a raw (P5) or plain (P2) graymap with a maximum value of 1 to 65535; header comments ("#"
// to the end of the line) are skipped. A maximum value up to 255 gives an 8-bit frame, above it a
// 16-bit one (raw samples two bytes each, most significant first). Samples keep their values,
// never rescaled to the type's range; a sample above the maximum value is refused. The declared
// size is checked against the limit and the file's length before anything is allocated. Throws
// "ERROR : PATH: ..." on every fault.
Frame readPgmFrame(const std::string& path);

// Writes a raw (P5) file with maximum value 255 for an 8-bit frame, 65535 for a 16-bit one,
// through a temporary file renamed when complete. A float frame is refused: PGM holds integers.
void writePgmFrame(const std::string& path, const Frame& frame);
