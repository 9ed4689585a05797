#include "render/splat_sort.h"

#include <algorithm>
#include <barrier>
#include <bit>
#include <cmath>
#include <numeric>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "render/gl_functions.h"
#include "render/splat_renderer.h"

namespace {

// The sort works on (sortable key << 32 | splat index) pairs in two moves
// through memory. The cull notes the smallest and largest key, so the keys
// need only as many bits as their range spans (about 25 for a scan seen
// from a few metres away, rather than 32). The top 11 of those bits pick
// one of 2048 buckets, and one scatter puts every pair into its bucket;
// each bucket (a few thousand pairs for millions of splats) then sorts on
// the remaining bits inside the cache of the worker that takes it and
// writes its part of the order directly. A histogram of 2048 counters per
// worker stays in L1.
constexpr int kTopBits = 11;
constexpr size_t kBuckets = size_t(1) << kTopBits;
// Pairs per 64-byte line of the scatter's gathering buffers.
constexpr size_t kLinePairs = 8;
// Within a bucket: at most two counting passes of up to 11 bits each.
constexpr int kLocalBits = 11;
// The largest bucket that goes through a worker's own buffer (512 KiB).
constexpr size_t kLocalBufferPairs = size_t(1) << 16;
// Buckets this small are ordered by comparison.
constexpr size_t kSmallBucket = 96;
// Below this many splats per worker, another thread costs more than it saves.
constexpr size_t kMinPerWorker = 1 << 16;
// Chunks per worker, and the fewest splats worth a chunk of their own.
constexpr size_t kChunksPerWorker = 4;
constexpr size_t kMinPerChunk = 1 << 15;
// How often the cull loop looks at the cancel flag.
constexpr size_t kCancelCheckEvery = 1 << 14;

// Float order as unsigned order: negative values have every bit flipped,
// non-negative ones only the sign bit.
inline uint32_t sortable_bits(float z) {
    uint32_t u;
    std::memcpy(&u, &z, 4);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Steps, each ended by a barrier: cull, count by bucket, scatter into the
// buckets; the buckets are then sorted without another barrier.
constexpr int kCullStep = 0;
constexpr int kCountStep = 1;
constexpr int kSteps = 3;

struct SortShared {
    const DepthSortJob* job = nullptr;
    float* keys = nullptr;
    int32_t* order = nullptr;
    uint64_t* src = nullptr;  // the culled pairs, each chunk's at the front of its own slice
    uint64_t* dst = nullptr;  // the pairs by bucket
    size_t n = 0;
    size_t kept_total = 0;
    unsigned workers = 1;
    // The splats are cut into more chunks than there are workers, and every
    // step hands them out as workers come free: a worker the system puts
    // aside for a while delays only the chunk in its hands.
    size_t chunks = 1;
    std::vector<size_t> kept;              // per chunk
    std::vector<uint32_t> key_lo, key_hi;  // per chunk: the smallest and largest sortable key kept
    uint32_t key_min = 0;                  // over all chunks
    int low_bits = 0;                      // key bits below the bucket digit
    std::vector<uint32_t> hist;            // chunks x kBuckets: counts, then scatter offsets
    std::vector<size_t> bucket_start;      // kBuckets + 1
    std::atomic<size_t> next_cull{0}, next_count{0}, next_scatter{0}, next_bucket{0};
    int step = 0;
    bool abort = false;                    // decided between steps, so every worker agrees
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    size_t begin(size_t c) const { return n * c / chunks; }
    uint32_t bucket_of(uint64_t e) const { return (uint32_t(e >> 32) - key_min) >> low_bits; }
};

// Runs once between two steps while every worker waits: the only place
// that makes decisions all workers must share.
struct StepEnd {
    SortShared* s;
    void operator()() noexcept {
        SortShared& sh = *s;
        const int step = sh.step++;
        if (sh.cancelled()) sh.abort = true;
        if (sh.abort) return;
        if (step == kCullStep) {
            size_t total = 0;
            uint32_t lo = ~0u, hi = 0;
            for (size_t c = 0; c < sh.chunks; ++c) {
                total += sh.kept[c];
                if (sh.kept[c] == 0) continue;
                lo = std::min(lo, sh.key_lo[c]);
                hi = std::max(hi, sh.key_hi[c]);
            }
            sh.kept_total = total;
            sh.key_min = total ? lo : 0;
            const uint32_t range = total ? hi - lo : 0;
            const int bits = range ? 32 - std::countl_zero(range) : 0;
            sh.low_bits = std::max(0, bits - kTopBits);
        } else if (step == kCountStep) {
            // The counts become scatter offsets, bucket-major.
            size_t running = 0;
            for (size_t d = 0; d < kBuckets; ++d) {
                sh.bucket_start[d] = running;
                for (size_t c = 0; c < sh.chunks; ++c) {
                    const uint32_t count = sh.hist[c * kBuckets + d];
                    sh.hist[c * kBuckets + d] = uint32_t(running);
                    running += count;
                }
            }
            sh.bucket_start[kBuckets] = running;
        }
    }
};

using StepBarrier = std::barrier<StepEnd>;

// Turns counts into the start of each count's run, in order.
void exclusive_prefix(uint32_t* counts, size_t n) {
    uint32_t running = 0;
    for (size_t d = 0; d < n; ++d) {
        const uint32_t c = counts[d];
        counts[d] = running;
        running += c;
    }
}

// Orders one bucket's m pairs on their low `bits` key bits (the bits above
// are the same for all of them) and writes their indices to order. tmp has
// room for m pairs.
void sort_bucket(uint64_t* pairs, uint64_t* tmp, size_t m, int bits, uint32_t key_min, int32_t* order,
                 uint32_t* count_a, uint32_t* count_b) {
    if (bits > 0 && m <= kSmallBucket) {
        std::sort(pairs, pairs + m);  // the key is the high half: pair order is key order
        bits = 0;
    }
    if (bits == 0) {
        for (size_t k = 0; k < m; ++k) order[k] = int32_t(uint32_t(pairs[k]));
        return;
    }
    const uint32_t low_mask = bits >= 32 ? ~0u : (1u << bits) - 1u;
    auto low = [&](uint64_t e) { return (uint32_t(e >> 32) - key_min) & low_mask; };
    if (bits <= kLocalBits) {
        const size_t buckets = size_t(1) << bits;
        std::fill(count_a, count_a + buckets, 0u);
        for (size_t k = 0; k < m; ++k) ++count_a[low(pairs[k])];
        exclusive_prefix(count_a, buckets);
        for (size_t k = 0; k < m; ++k) {
            const uint64_t e = pairs[k];
            order[count_a[low(e)]++] = int32_t(uint32_t(e));
        }
        return;
    }
    // Two passes, least significant half first; one read counts both.
    const int bits_a = (bits + 1) / 2, bits_b = bits - bits_a;
    const size_t buckets_a = size_t(1) << bits_a, buckets_b = size_t(1) << bits_b;
    const uint32_t mask_a = uint32_t(buckets_a - 1);
    std::fill(count_a, count_a + buckets_a, 0u);
    std::fill(count_b, count_b + buckets_b, 0u);
    for (size_t k = 0; k < m; ++k) {
        const uint32_t v = low(pairs[k]);
        ++count_a[v & mask_a];
        ++count_b[v >> bits_a];
    }
    exclusive_prefix(count_a, buckets_a);
    exclusive_prefix(count_b, buckets_b);
    for (size_t k = 0; k < m; ++k) {
        const uint64_t e = pairs[k];
        tmp[count_a[low(e) & mask_a]++] = e;
    }
    for (size_t k = 0; k < m; ++k) {
        const uint64_t e = tmp[k];
        order[count_b[low(e) >> bits_a]++] = int32_t(uint32_t(e));
    }
}

void sort_worker(SortShared& sh, StepBarrier& barrier) {
    const DepthSortJob& job = *sh.job;
    // Cull and key: kept pairs go to the front of their chunk's slice.
    for (size_t c; (c = sh.next_cull.fetch_add(1, std::memory_order_relaxed)) < sh.chunks;) {
        const size_t lo = sh.begin(c), hi = sh.begin(c + 1);
        const glm::mat4 v = job.view;
        const float fx = job.frustum_x * 1.5f, fy = job.frustum_y * 1.5f;
        const PointMask* mask = job.mask;
        uint64_t* out = sh.src + lo;
        size_t count = 0;
        uint32_t key_lo = ~0u, key_hi = 0;
        for (size_t i = lo; i < hi; ++i) {
            if (((i - lo) % kCancelCheckEvery) == 0 && sh.cancelled()) break;
            if (mask && mask->test(i)) continue;
            glm::vec3 p = job.positions[i];
            if (int64_t(i) >= job.preview_begin && int64_t(i) < job.preview_end)
                p = glm::vec3(job.preview * glm::vec4(p, 1.0f));
            const float x = v[0][0] * p.x + v[1][0] * p.y + v[2][0] * p.z + v[3][0];
            const float y = v[0][1] * p.x + v[1][1] * p.y + v[2][1] * p.z + v[3][1];
            const float z = v[0][2] * p.x + v[1][2] * p.y + v[2][2] * p.z + v[3][2];
            if (!(z < 0.0f) || !(std::fabs(x) <= -z * fx) || !(std::fabs(y) <= -z * fy)) continue;
            sh.keys[i] = z;
            const uint32_t key = sortable_bits(z);
            key_lo = std::min(key_lo, key);
            key_hi = std::max(key_hi, key);
            out[count++] = (uint64_t(key) << 32) | uint32_t(i);
        }
        sh.kept[c] = count;
        sh.key_lo[c] = key_lo;
        sh.key_hi[c] = key_hi;
    }
    barrier.arrive_and_wait();
    if (sh.abort) return;
    for (size_t c; (c = sh.next_count.fetch_add(1, std::memory_order_relaxed)) < sh.chunks;) {
        const uint64_t* pairs = sh.src + sh.begin(c);
        uint32_t* h = sh.hist.data() + c * kBuckets;
        std::fill(h, h + kBuckets, 0u);
        for (size_t j = 0, m = sh.kept[c]; j < m; ++j) ++h[sh.bucket_of(pairs[j])];
    }
    barrier.arrive_and_wait();
    if (sh.abort) return;
    {
        // Pairs for 2048 buckets would touch 2048 far-apart places in turn;
        // they gather in a cache line per bucket first and go out a line at a time.
        std::vector<uint64_t> lines(kBuckets * kLinePairs);
        uint8_t filled[kBuckets];
        uint64_t* dst = sh.dst;
        for (size_t c; (c = sh.next_scatter.fetch_add(1, std::memory_order_relaxed)) < sh.chunks;) {
            const uint64_t* pairs = sh.src + sh.begin(c);
            uint32_t* h = sh.hist.data() + c * kBuckets;
            std::fill(filled, filled + kBuckets, uint8_t(0));
            for (size_t j = 0, m = sh.kept[c]; j < m; ++j) {
                const uint64_t e = pairs[j];
                const uint32_t d = sh.bucket_of(e);
                uint64_t* line = lines.data() + size_t(d) * kLinePairs;
                line[filled[d]++] = e;
                if (filled[d] == kLinePairs) {
                    std::memcpy(dst + h[d], line, sizeof(uint64_t) * kLinePairs);
                    h[d] += kLinePairs;
                    filled[d] = 0;
                }
            }
            for (size_t d = 0; d < kBuckets; ++d)
                if (filled[d]) {
                    std::memcpy(dst + h[d], lines.data() + d * kLinePairs, sizeof(uint64_t) * filled[d]);
                    h[d] += filled[d];
                }
        }
    }
    barrier.arrive_and_wait();
    if (sh.abort) return;
    // Buckets differ in size, so workers take the next one as they finish.
    // A bucket's first pass goes to this worker's own buffer, which the
    // buckets before it left in the cache.
    uint32_t count_a[size_t(1) << kLocalBits], count_b[size_t(1) << kLocalBits];
    std::vector<uint64_t> local;
    for (size_t b; (b = sh.next_bucket.fetch_add(1, std::memory_order_relaxed)) < kBuckets;) {
        const size_t s = sh.bucket_start[b], m = sh.bucket_start[b + 1] - s;
        if (m == 0) continue;
        // An outsized bucket sorts through the spent culled pairs' room instead.
        uint64_t* tmp = sh.src + s;
        if (m <= kLocalBufferPairs) {
            if (local.size() < m) local.resize(std::max(m, std::min(kLocalBufferPairs, 2 * local.size())));
            tmp = local.data();
        }
        sort_bucket(sh.dst + s, tmp, m, sh.low_bits, sh.key_min, sh.order + s, count_a, count_b);
    }
}

}  // namespace

int32_t depth_sort(const DepthSortJob& job, int32_t* order, float* keys, DepthSortBuffers& scratch,
                   const std::atomic<bool>* cancel, unsigned workers) {
    const size_t n = job.count;
    if (n == 0) return 0;
    if (cancel && cancel->load(std::memory_order_relaxed)) return -1;
    if (scratch.capacity < n) {
        scratch.a.reset();
        scratch.b.reset();
        scratch.capacity = 0;
        try {
            scratch.a.reset(new uint64_t[n]);
            scratch.b.reset(new uint64_t[n]);
        } catch (const std::bad_alloc&) {
            scratch.a.reset();
            return kSortOutOfMemory;
        }
        scratch.capacity = n;
    }

    SortShared sh;
    sh.job = &job;
    sh.keys = keys;
    sh.order = order;
    sh.src = scratch.a.get();
    sh.dst = scratch.b.get();
    sh.n = n;
    sh.cancel = cancel;
    sh.workers = unsigned(std::clamp<size_t>(n / kMinPerWorker, 1, std::max(1u, workers)));
    sh.chunks = sh.workers == 1 ? 1 : std::clamp<size_t>(n / kMinPerChunk, sh.workers, size_t(sh.workers) * kChunksPerWorker);
    sh.kept.assign(sh.chunks, 0);
    sh.key_lo.assign(sh.chunks, 0);
    sh.key_hi.assign(sh.chunks, 0);
    sh.hist.assign(sh.chunks * kBuckets, 0);
    sh.bucket_start.assign(kBuckets + 1, 0);

    StepBarrier barrier(std::ptrdiff_t(sh.workers), StepEnd{&sh});
    std::vector<std::thread> threads;
    threads.reserve(sh.workers - 1);
    bool spawn_failed = false;
    for (unsigned w = 1; w < sh.workers; ++w) {
        try {
            threads.emplace_back(sort_worker, std::ref(sh), std::ref(barrier));
        } catch (const std::system_error&) {
            // The workers already running must not wait for the missing ones:
            // stand in for them at every step with an abort decided at the first.
            spawn_failed = true;
            sh.abort = true;
            for (unsigned missing = w; missing < sh.workers; ++missing) barrier.arrive_and_drop();
            break;
        }
    }
    if (!spawn_failed) sort_worker(sh, barrier);
    else barrier.arrive_and_drop();
    for (std::thread& t : threads) t.join();

    if (spawn_failed && !sh.cancelled()) return depth_sort(job, order, keys, scratch, cancel, 1);
    if (sh.abort || sh.step != kSteps) return -1;
    return int32_t(sh.kept_total);
}

glm::vec2 frustum_factors(const glm::mat4& p) {
    return {(std::fabs(p[2][0]) + 1.0f) / std::max(1e-6f, p[0][0]),
            (std::fabs(p[2][1]) + 1.0f) / std::max(1e-6f, p[1][1])};
}

glm::vec3 sort_position(const SplatRenderer& r, int32_t i) {
    const SplatSortState& s = r.sort;
    const glm::vec3 p = r.positions[size_t(i)];
    if (i >= s.snapshot_preview_begin && i < s.snapshot_preview_end)
        return glm::vec3(s.snapshot_preview * glm::vec4(p, 1.0f));
    return p;
}

void sort_splats_by_depth(SplatRenderer& r) {
    SplatSortState& s = r.sort;
    DepthSortJob job;
    job.positions = r.positions.data();
    job.count = size_t(std::max(0, r.splat_count));
    job.view = s.snapshot_view;
    job.frustum_x = s.frustum_x;
    job.frustum_y = s.frustum_y;
    job.preview = s.snapshot_preview;
    job.preview_begin = s.snapshot_preview_begin;
    job.preview_end = s.snapshot_preview_end;
    job.mask = s.mask_in_use ? &s.mask_copy : nullptr;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    const int32_t kept = depth_sort(job, s.back.data(), r.depth_keys.data(), s.scratch, &s.cancel, workers);
    if (kept == kSortOutOfMemory) {
        // No room to sort: draw everything unsorted rather than nothing.
        std::iota(s.back.begin(), s.back.begin() + std::ptrdiff_t(job.count), 0);
        s.back_count = int32_t(job.count);
        return;
    }
    s.back_count = std::max(0, kept);  // a cancelled result is thrown away by whoever cancelled it
}

void splat_sort_thread_main(SplatRenderer& r) {
    SplatSortState& s = r.sort;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        while (!s.requested) {
            if (s.stop) return;
            s.wake.wait(lock);
        }
        if (s.stop) return;
        s.requested = false;
        lock.unlock();
        sort_splats_by_depth(r);
        lock.lock();
        // Under the mutex, so a main thread about to wait cannot miss it.
        s.ready.store(true, std::memory_order_release);
        s.wake.notify_all();
    }
}

void start_splat_sort_thread(SplatRenderer& r) {
    if (r.sort.thread.joinable()) return;
    r.sort.thread = std::thread(splat_sort_thread_main, std::ref(r));
}

namespace {

void take_finished_sort(SplatRenderer& r) {
    SplatSortState& s = r.sort;
    r.front.swap(s.back);
    r.front_count = s.back_count;
    s.ready.store(false, std::memory_order_relaxed);
    s.in_flight = false;
    r.index_upload_needed = true;
}

void request_sort(SplatRenderer& r, const glm::mat4& view, const glm::mat4& projection) {
    SplatSortState& s = r.sort;
    s.snapshot_view = view;
    const glm::vec2 f = frustum_factors(projection);
    s.frustum_x = f.x;
    s.frustum_y = f.y;
    s.snapshot_preview = r.preview;
    s.snapshot_preview_begin = r.preview_begin;
    s.snapshot_preview_end = r.preview_end;
    if (r.clip.mask && !r.clip.mask->empty()) {
        s.mask_copy = *r.clip.mask;
        s.mask_in_use = true;
    } else {
        s.mask_in_use = false;
    }
    s.in_flight = true;
    s.resort_wanted = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.requested = true;
    }
    s.wake.notify_all();
}

}  // namespace

bool update_splat_sort(SplatRenderer& r, const glm::mat4& view, const glm::mat4& projection) {
    SplatSortState& s = r.sort;
    if (s.in_flight && s.ready.load(std::memory_order_acquire)) take_finished_sort(r);
    bool moving = false;
    if (view != r.last_view || projection != r.last_projection) {
        r.last_view = view;
        r.last_projection = projection;
        s.resort_wanted = true;
        moving = true;
    }
    if (s.resort_wanted && !s.in_flight && s.thread.joinable()) request_sort(r, view, projection);
    if (r.synchronous_sort) swap_in_finished_sort(r);
    return moving;
}

namespace {

// Sleeps until the sort thread has released the sort in flight.
void wait_until_ready(SplatSortState& s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wake.wait(lock, [&] { return s.ready.load(std::memory_order_acquire); });
}

}  // namespace

void swap_in_finished_sort(SplatRenderer& r) {
    SplatSortState& s = r.sort;
    if (!s.in_flight) return;
    wait_until_ready(s);
    take_finished_sort(r);
}

void discard_sort_in_flight(SplatRenderer& r) {
    SplatSortState& s = r.sort;
    if (!s.in_flight) return;
    s.cancel.store(true, std::memory_order_relaxed);
    wait_until_ready(s);
    s.ready.store(false, std::memory_order_relaxed);
    s.in_flight = false;
    s.cancel.store(false, std::memory_order_relaxed);
}

namespace {

void stop_sort_thread(SplatSortState& s) {
    if (!s.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_all();
    s.thread.join();
    s.stop = false;
}

template <typename Delete>
void delete_name(uint32_t& name, Delete del) {
    if (name == 0) return;
    del(name);
    name = 0;
}

}  // namespace

SplatSortState::~SplatSortState() {
    cancel.store(true, std::memory_order_relaxed);
    stop_sort_thread(*this);
}

void shutdown_splat_renderer(SplatRenderer& r) {
    if (r.sort.thread.joinable()) {
        discard_sort_in_flight(r);
        stop_sort_thread(r.sort);
    }
    const GlFunctionTable& gl = gl_functions;
    auto buffer = [&](uint32_t n) { gl.glDeleteBuffers(1, &n); };
    auto texture = [&](uint32_t n) { gl.glDeleteTextures(1, &n); };
    auto vao = [&](uint32_t n) { gl.glDeleteVertexArrays(1, &n); };
    auto program = [&](uint32_t n) { gl.glDeleteProgram(n); };
    auto lit_program = [&](uint32_t n) { delete_lighting_program(n); };
    delete_name(r.reduced_fbo, [&](uint32_t n) { gl.glDeleteFramebuffers(1, &n); });
    delete_name(r.reduced_texture, texture);
    r.reduced_width = r.reduced_height = 0;
    delete_name(r.splat_vao, vao);
    delete_name(r.index_buffer, buffer);
    delete_name(r.prepass_buffer, buffer);
    r.prepass_capacity = 0;
    delete_name(r.prepass_program, lit_program);
    delete_name(r.prepass_draw_program, program);
    delete_splat_buffer(r.geometry_buffer);
    delete_splat_buffer(r.color_buffer);
    delete_name(r.geometry_texture, texture);
    delete_name(r.color_texture, texture);
    release_sh_buffer(r);
    release_splat_upload_reserve(r);
    delete_splat_buffer(r.sh_spare);
    r.sh_spare_count = 0;
    delete_name(r.splat_program, lit_program);
    delete_name(r.flat_vao, vao);
    delete_name(r.flat_buffer, buffer);
    delete_name(r.flat_program, program);
    delete_name(r.points_vao, vao);
    delete_name(r.points_program, lit_program);
    r.index_capacity = 0;
    // Nothing is uploaded any more: a renderer started again draws nothing
    // until its next upload, never records of the buffers deleted above.
    r.splat_count = r.front_count = r.drawn_count = 0;
    r.front.clear();
    r.decimated.clear();
    r.positions.clear();
    r.depth_keys.clear();
    r.index_upload_needed = true;
    r.sh_uploaded = false;
    r.color_override = false;
    r.prepass_count = r.prepass_draw_viewport = -1;
    r.last_view = r.last_projection = glm::mat4(0.0f);
}
