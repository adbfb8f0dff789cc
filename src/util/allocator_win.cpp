#include "util/allocator.h"

namespace vantaglide {

// The Windows heap returns large blocks to the system by itself, and its own heuristics
// decommit free pages; neither needs a push from here.
void tune_allocator() {}

void release_free_memory() {}

}  // namespace vantaglide
