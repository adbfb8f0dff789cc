// Process-wide settings of the memory allocator.
#pragma once

namespace vantaglide {

// Called once at start. Every stream allocates its frame-sized buffers on a thread of its own;
// glibc's allocator, left to itself, raises its mmap threshold after the first such buffer and
// keeps them in that thread's arena afterwards, so each new stream left several megabytes
// behind (over 250 MB after 50 streams in a row). A fixed threshold hands them back at once.
void tune_allocator();

// Hands the memory that freed blocks left inside the allocator's arenas back to the system.
// Each stream's threads allocate in arenas of their own, and what they free there stays with
// the process: over hundreds of streams the agent's memory crept up by megabytes though what
// it used stayed flat. Called when a stream has ended; takes a few milliseconds.
void release_free_memory();

}  // namespace vantaglide
