// Process-wide settings of the memory allocator.
#pragma once

namespace vantaglide {

// Called once at start. Every stream allocates its frame-sized buffers on a thread of its own;
// glibc's allocator, left to itself, raises its mmap threshold after the first such buffer and
// keeps them in that thread's arena afterwards, so each new stream left several megabytes
// behind (over 250 MB after 50 streams in a row). A fixed threshold hands them back at once.
void tune_allocator();

}  // namespace vantaglide
