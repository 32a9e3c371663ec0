#pragma once

#include <cstddef>

// Asks the kernel to back the 2 MB-aligned part of a large buffer with huge pages. Every frame
// fills tables of several megabytes whose pages the first touch has to fault in one by one;
// with huge pages that is one fault per 2 MB instead of 512. Advice only: the contents stay,
// and where the kernel or the system does not support it nothing changes.
void adviseHugePages(void* data, std::size_t bytes);

// Gives the memory freed so far back to the system. The allocator keeps freed blocks for reuse,
// so a pass that needed much, followed by one that needs other things, would otherwise hold
// both at once.
void returnFreedMemory();

// Whether the process could map `bytes` more of address space (not under `ulimit -v`, say).
bool addressSpaceLeft(std::size_t bytes);

// Whether the process could not map another 256 MiB of address space: for telling a library's
// vague failure as the memory exhaustion it is.
bool addressSpaceNearlyExhausted();
