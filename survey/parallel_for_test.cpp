#include "survey/parallel_for.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

// Every index is visited once, in chunks of the requested size, and every
// chunk runs on the task scheduler (the caller or one of its workers), never
// on a thread of the loop's own: a thread the loop started itself would have
// no scheduler slot.
TEST(ParallelFor, RunsEveryIndexOnceOnTheSchedulerThreads) {
    for (unsigned workers : {0u, 1u, 3u}) {
        std::vector<std::atomic<int>> seen(10'001);
        std::atomic<int> foreign{0}, wrong_chunk{0};
        parallel_for(
            seen.size(), 64,
            [&](size_t first, size_t end) {
                if (tbb::this_task_arena::current_thread_index() == tbb::task_arena::not_initialized) ++foreign;
                if (end - first != 64 && end != seen.size()) ++wrong_chunk;
                for (size_t i = first; i < end; ++i) ++seen[i];
            },
            workers);
        for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i << " workers " << workers;
        EXPECT_EQ(foreign.load(), 0) << workers;
        EXPECT_EQ(wrong_chunk.load(), 0) << workers;
    }
}

TEST(ParallelFor, NothingForAnEmptyRangeAndChunkZeroActsAsOne) {
    int calls = 0;
    parallel_for(0, 16, [&](size_t, size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::atomic<int> total{0};
    parallel_for(5, 0, [&](size_t first, size_t end) { total += int(end - first); });
    EXPECT_EQ(total.load(), 5);
}
