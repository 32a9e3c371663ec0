#pragma once

// The processors this process may run on (its affinity; every one online where that is not
// known), at least 1 and at most 256.
int processorCount();

// The threads a run works with: those requested, or every processor where 0 is requested.
int threadCount(int requested);
