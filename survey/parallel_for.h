#pragma once
// A parallel loop over an index range on the scene core's task scheduler
// (TBB): [0, count) is cut into chunks of `chunk` indices, the scheduler's
// workers and the calling thread take them, and the call returns when every
// chunk is done. It starts no threads of its own; when no worker is to be
// had the calling thread runs every chunk. The body is called as
// body(first, end) for each chunk and must be safe to run on several chunks
// at once.

#include <cstddef>
#include <functional>

// max(1, the processors this process may run on).
unsigned default_worker_count();

// workers 0: the scheduler's own worker count; otherwise at most that many
// threads (the caller included) run chunks. chunk 0 is taken as 1.
void parallel_for(size_t count, size_t chunk, const std::function<void(size_t first, size_t end)>& body,
                  unsigned workers = 0);
