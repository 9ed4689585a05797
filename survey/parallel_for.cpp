#include "survey/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

unsigned default_worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

void parallel_for(size_t count, size_t chunk, const std::function<void(size_t, size_t)>& body, unsigned workers) {
    if (count == 0) return;
    if (chunk == 0) chunk = 1;
    if (workers == 0) workers = default_worker_count();
    const size_t chunks = (count + chunk - 1) / chunk;
    workers = unsigned(std::min<size_t>(workers, chunks));
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            const size_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) return;
            const size_t first = c * chunk;
            body(first, std::min(count, first + chunk));
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers > 0 ? workers - 1 : 0);
    for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
}
