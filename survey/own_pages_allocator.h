#pragma once
// An allocator for the lists that pool workers fill: a list of 64 KiB or
// more takes pages of its own, handed back to the system when it is freed.
// Left in a worker thread's heap, such lists would stay resident after the
// run, since the top of a thread's heap is never trimmed.

#include <cstddef>
#include <new>
#include <vector>

#include <sys/mman.h>

template <class T>
struct OwnPagesAllocator {
    using value_type = T;
    static constexpr size_t kOwnPagesFrom = size_t(64) << 10;

    OwnPagesAllocator() = default;
    template <class U>
    OwnPagesAllocator(const OwnPagesAllocator<U>&) {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kOwnPagesFrom) return static_cast<T*>(::operator new(bytes));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kOwnPagesFrom)
            ::operator delete(p);
        else
            munmap(p, bytes);
    }
    template <class U>
    bool operator==(const OwnPagesAllocator<U>&) const {
        return true;
    }
};

template <class T>
using WorkerVector = std::vector<T, OwnPagesAllocator<T>>;
