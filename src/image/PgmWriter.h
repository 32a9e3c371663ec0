#pragma once

#include <cstddef>
#include <string>

// Writes a PGM file atomically: the bytes go to a temporary file in the same directory, which
// is renamed over `path` only once complete, so no reader ever sees a half-written frame.
// Throws "Impossible de creer le fichier de sauvegarde !" when the file cannot be created.
void writePgm(const std::string& path, bool raw, int width, int height,
              const unsigned char* pixels);

// The same atomic write for any header followed by raw bytes (other image formats), with the
// same messages.
void writeFileAtomically(const std::string& path, const std::string& header,
                         const unsigned char* bytes, size_t count);
