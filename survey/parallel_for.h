#pragma once
// A parallel loop over an index range: workers take fixed-size chunks of
// [0, count) from one atomic counter until none is left; the calling thread
// is one of them and every worker is joined before the call returns. The
// body is called as body(first, end) for each chunk and must be safe to run
// on several chunks at once.

#include <cstddef>
#include <functional>

// max(1, hardware threads).
unsigned default_worker_count();

// workers 0 means default_worker_count(); chunk 0 is taken as 1.
void parallel_for(size_t count, size_t chunk, const std::function<void(size_t first, size_t end)>& body,
                  unsigned workers = 0);
