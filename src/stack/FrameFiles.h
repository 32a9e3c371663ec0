#pragma once

#include <string>

#include "stack/Frame.h"

// One frame per file, the format chosen by the extension, in any letter case: ".png", ".tif" or
// ".tiff", ".pgm".
enum class FrameFileKind { Png, Tiff, Pgm, Unknown };

FrameFileKind frameFileKind(const std::string& path);

// "PNG", "TIFF", "PGM", for messages.
const char* frameFileKindName(FrameFileKind kind);

// Whether a file of this kind can hold samples of this type (float only in TIFF).
bool canHold(FrameFileKind kind, SampleType type);

// Reads a one-frame file by its extension (readPngFrame, readTiffFrame, readPgmFrame).
Frame readFrameFile(const std::string& path);

// Writes a one-frame file by its extension, atomically (writePngFrame, writePgmFrame, or a TIFF
// of one page).
void writeFrameFile(const std::string& path, const Frame& frame);
