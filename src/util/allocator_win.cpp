#include "util/allocator.h"

namespace vantaglide {

// The Windows heap returns large blocks to the system by itself.
void tune_allocator() {}

}  // namespace vantaglide
