#pragma once

namespace qn {

// Hands the heap's free pages back to the system. A full cycle over a large
// folder builds and frees a working set of several hundred bytes per item on
// many threads; the allocator keeps what it freed in each thread's arena, so
// an idle agent would otherwise hold the largest cycle's memory and, as later
// cycles land in other arenas, a little more each time. Takes a few
// milliseconds; any thread; never fails.
void releaseFreedMemory();

}  // namespace qn
