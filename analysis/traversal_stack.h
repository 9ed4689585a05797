#pragma once
// The stack of node indices a tree walk keeps. The first 64 entries live in
// the walk's own frame; a deeper tree continues in a vector the caller hands
// in (one per thread and per walk kind, kept between queries), so a walk
// never leaves a subtree out however deep the tree is, and an ordinary query
// allocates nothing: the vector is only grown by a deeper tree than any
// before it on that thread.
//
//   thread_local std::vector<uint32_t> spill;
//   TraversalStack stack(spill);
//   stack.push(0);
//   while (!stack.empty()) { uint32_t n = stack.pop(); ... stack.push(child); }

#include <cstddef>
#include <cstdint>
#include <vector>

class TraversalStack {
public:
    static constexpr size_t kLocal = 64;

    // The spill vector is emptied; its storage is kept.
    explicit TraversalStack(std::vector<uint32_t>& spill) : spill_(spill) { spill_.clear(); }
    TraversalStack(const TraversalStack&) = delete;
    TraversalStack& operator=(const TraversalStack&) = delete;

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    void push(uint32_t index) {
        if (size_ < kLocal)
            local_[size_] = index;
        else
            spill_.push_back(index);
        ++size_;
    }

    // The most recently pushed index; the stack must not be empty.
    uint32_t pop() {
        --size_;
        if (size_ < kLocal) return local_[size_];
        const uint32_t index = spill_.back();
        spill_.pop_back();
        return index;
    }

private:
    uint32_t local_[kLocal];
    size_t size_ = 0;
    std::vector<uint32_t>& spill_;
};
