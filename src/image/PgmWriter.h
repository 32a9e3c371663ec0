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

// Creates a fresh hidden temporary file beside `path` ("." + name + ".tmp-" + process id + "-" +
// counter), open for reading and writing (libtiff reads back what it wrote) and locked as a live
// writer's, for writers that publish a file by renaming it when complete. Returns the descriptor
// and sets `temporary`, or -1 (errno set).
int createTemporaryFor(const std::string& path, std::string& temporary);

// Removes the temporary files that writers killed mid-write left in `directory`: those no writer
// holds locked (on a file system without locks, those untouched for a day). Other files are never
// touched. A missing directory is ignored.
void removeStaleTemporaryFiles(const std::string& directory);
