// The walk stack: order, nesting, and that ordinary walks allocate nothing.
// This binary counts every allocation of the process through its own
// operator new.

#include "analysis/walk_stack.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "analysis/cad_test_meshes.h"
#include "analysis/clash_pair.h"

namespace {
std::atomic<size_t> allocations{0};
}

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(WalkStack, LastInFirstOutFarBeyondTheInlineEntries) {
    WalkStack<uint32_t> stack;
    for (uint32_t i = 0; i < 1000; ++i) stack.push(i);
    EXPECT_EQ(stack.size(), 1000u);
    for (uint32_t i = 1000; i-- > 0;) ASSERT_EQ(stack.pop(), i);
    EXPECT_TRUE(stack.empty());
}

TEST(WalkStack, AWalkInsideAnotherKeepsItsOwnEntries) {
    WalkStack<uint32_t> outer;
    for (uint32_t i = 0; i < 200; ++i) outer.push(i);
    {
        WalkStack<uint32_t> inner;
        for (uint32_t i = 0; i < 300; ++i) inner.push(10000 + i);
        for (uint32_t i = 300; i-- > 0;) ASSERT_EQ(inner.pop(), 10000 + i);
    }
    for (uint32_t i = 200; i-- > 0;) ASSERT_EQ(outer.pop(), i);
}

TEST(WalkStack, OrdinaryWalksAllocateNothingAndDeepOnesOnlyOnce) {
    {
        const size_t before = allocations.load();
        WalkStack<uint32_t> stack;
        for (uint32_t i = 0; i < WalkStack<uint32_t>::kInline; ++i) stack.push(i);
        while (!stack.empty()) stack.pop();
        EXPECT_EQ(allocations.load(), before) << "64 pending entries fit without allocating";
    }
    auto deep_walk = [] {
        WalkStack<uint32_t> stack;
        for (uint32_t i = 0; i < 5000; ++i) stack.push(i);
        while (!stack.empty()) stack.pop();
    };
    deep_walk();  // the thread's spill vector grows once
    const size_t before = allocations.load();
    deep_walk();
    EXPECT_EQ(allocations.load(), before) << "the spill vector keeps its capacity";
}

TEST(WalkStack, DistanceAndRayQueriesAllocateNothing) {
    MeshModel model;
    add_box_part(model, glm::vec3(-1.0f), glm::vec3(1.0f), 8);
    build_trees(model);
    PreparedPart b;
    ASSERT_TRUE(prepare_clash_part(ClashPart{&model, 0, 0, glm::mat4(1.0f)}, b));
    const size_t before = allocations.load();
    const float d = point_to_part_distance(b, glm::vec3(1.5f, 0.2f, 0.1f), 10.0f);
    const int32_t n = count_ray_crossings(b, glm::vec3(0.1f), glm::vec3(1.0f, 0.1234f, 0.0789f));
    EXPECT_EQ(allocations.load(), before);
    EXPECT_NEAR(d, 0.5f, 1e-6f);
    EXPECT_EQ(n, 1);
}

}  // namespace
