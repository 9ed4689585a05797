#include "survey/parallel_for.h"

#include <algorithm>

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

// The scheduler's own count: the processors this process may run on (its
// affinity mask), not every processor of the machine.
unsigned default_worker_count() { return unsigned(std::max(1, tbb::info::default_concurrency())); }

// The loop runs on the scene core's task scheduler and starts no threads of
// its own. Each chunk of `chunk` indices is one iteration of the scheduler's
// loop. When the scheduler cannot get a
// worker, its tasks run on the calling thread, so the loop always finishes;
// when an arena for a worker limit cannot be set up at all, the caller runs
// every chunk itself.
void parallel_for(size_t count, size_t chunk, const std::function<void(size_t, size_t)>& body, unsigned workers) {
    if (count == 0) return;
    if (chunk == 0) chunk = 1;
    const size_t chunks = (count + chunk - 1) / chunk;
    auto run = [&] {
        tbb::parallel_for(size_t(0), chunks, [&](size_t c) { body(c * chunk, std::min(count, (c + 1) * chunk)); });
    };
    if (workers == 0) {
        run();
        return;
    }
    tbb::task_arena arena;
    try {
        arena.initialize(int(std::min<unsigned>(workers, 1u << 16)));
    } catch (const std::exception&) {
        for (size_t first = 0; first < count; first += chunk) body(first, std::min(count, first + chunk));
        return;
    }
    arena.execute(run);
}
