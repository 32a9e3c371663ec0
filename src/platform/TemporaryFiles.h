#pragma once

#include <set>
#include <string>

// Files are published atomically: written under a hidden temporary name beside the target and
// renamed over it once complete. A writer holds an exclusive lock on its temporary file until it
// publishes it, so a run on any host or in any container tells a live writer's file from one a
// killed writer left behind (the lock goes with the process, the process id means nothing).

// Creates and locks a fresh temporary file beside `path`, named "." + name + ".tmp-" + process id
// + "-" + counter, the name cut short where that would pass the file system's name limit.
// Returns its descriptor and sets `temporary`, or returns -1 with errno set.
int createLockedTemporary(const std::string& path, std::string& temporary);

// Removes the temporary files that killed writers left in `directory`: those no writer holds
// locked (on a file system without locks, those untouched for a day). Other files are never
// touched. A missing directory is ignored.
void removeStaleTemporaries(const std::string& directory);

// The same, for the temporary files of the one target `path` only.
void removeStaleTemporariesOf(const std::string& path);

// The same for the folder that `path` is in: what a writer into that folder calls first.
void removeStaleTemporariesBeside(const std::string& path);

// What every temporary name of a target named `name` (no folder) starts with.
std::string temporaryPrefixOf(const std::string& name);

// The temporary prefixes of the targets in `directory` that a live writer (another run, or this
// one) holds a temporary of.
std::set<std::string> prefixesBeingWritten(const std::string& directory);
