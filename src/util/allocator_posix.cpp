#include <cstdlib>  // defines __GLIBC__ on glibc systems

#include "util/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantaglide {

void tune_allocator() {
#if defined(__GLIBC__)
  // glibc's own starting value; setting it explicitly stops the dynamic increase.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vantaglide
