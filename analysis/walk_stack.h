#pragma once
// The pending-node stack of a depth-first tree walk. The first 64 entries
// live inside the object, on the caller's stack; a deeper walk spills the
// rest into a vector kept per thread, which keeps its capacity between walks.
// So an ordinary walk allocates nothing, a deep tree allocates at most once
// per thread and size, and no subtree is ever left out however deep the tree.
// A walk started inside another walk of the same entry type on the same
// thread spills into a vector of its own instead of the shared one.

#include <cstddef>
#include <memory>
#include <vector>

template <class T>
class WalkStack {
public:
    static constexpr size_t kInline = 64;

    WalkStack() = default;
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;
    ~WalkStack() {
        if (borrowed_) {
            spill_->clear();
            shared().busy = false;
        }
    }

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    void push(const T& v) {
        if (size_ < kInline)
            local_[size_] = v;
        else
            spill().push_back(v);
        ++size_;
    }

    // The entry pushed last; the stack must not be empty.
    T pop() {
        --size_;
        if (size_ < kInline) return local_[size_];
        T v = spill_->back();
        spill_->pop_back();
        return v;
    }

private:
    struct Shared {
        std::vector<T> entries;
        bool busy = false;
    };
    static Shared& shared() {
        thread_local Shared s;
        return s;
    }

    std::vector<T>& spill() {
        if (!spill_) {
            Shared& s = shared();
            if (!s.busy) {
                s.busy = true;
                borrowed_ = true;
                spill_ = &s.entries;
            } else {
                own_ = std::make_unique<std::vector<T>>();
                spill_ = own_.get();
            }
        }
        return *spill_;
    }

    T local_[kInline];
    size_t size_ = 0;
    std::vector<T>* spill_ = nullptr;
    std::unique_ptr<std::vector<T>> own_;
    bool borrowed_ = false;
};
