#include "scene/cloud_transform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "platform/status_message.h"
#include "scene/bounds.h"
#include "scene/scene_hooks.h"
#include "scene/sh_rotation.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"

bool cloud_transform_changed(const SceneCloud& c) {
    return glm::length(c.editPos - c.bakedPos) > 1e-7f || glm::length(c.editEuler - c.bakedEuler) > 1e-5f ||
           std::fabs(c.editScale - c.bakedScale) > 1e-6f;
}

CloudDelta cloud_transform_delta(const SceneCloud& c) {
    CloudDelta d;
    d.rotation = euler_degrees_to_matrix(c.editEuler) * glm::transpose(euler_degrees_to_matrix(c.bakedEuler));
    d.scale = std::max(0.0001f, c.editScale) / std::max(0.0001f, c.bakedScale);
    d.offset = c.editPos - c.bakedPos;
    return d;
}

glm::vec3 cloud_centre(const SceneCloud& c) {
    if (c.hasPivot) return glm::vec3(c.matrix * glm::vec4(c.pivot, 1.0f));
    return 0.5f * (c.boundsMin + c.boundsMax);
}

glm::mat4 edit_transform_matrix(const SceneCloud& c) {
    if (!cloud_transform_changed(c)) return glm::mat4(1.0f);
    glm::vec3 centre = cloud_centre(c);
    CloudDelta d = cloud_transform_delta(c);
    glm::mat4 m(d.rotation * d.scale);
    m[3] = glm::vec4(centre + d.offset - glm::mat3(m) * centre, 1.0f);
    return m;
}

bool set_cloud_transform_from_matrix(int32_t index, const glm::mat4& m, bool bake) {
    if (index < 0 || static_cast<size_t>(index) >= scene_clouds.size()) return false;
    SceneCloud& c = scene_clouds[static_cast<size_t>(index)];
    glm::mat3 a(m);
    float det = glm::determinant(a);
    // A layer carries one positive uniform scale and a rotation. A mirror
    // (negative determinant) would turn the cube root and the Euler angles
    // into garbage, and a collapsed matrix has no rotation to recover.
    if (!(det > 0.0f) || !std::isfinite(det)) {
        post_toast("Mirrored or flattened transforms cannot be applied to a point cloud");
        return false;
    }
    float s = std::cbrt(std::max(1e-12f, det));
    glm::mat3 r = a / s;
    glm::vec3 centre = cloud_centre(c);
    glm::vec3 t(m[3]);
    c.editPos = c.bakedPos + a * centre + t - centre;
    c.editEuler = matrix_to_euler_degrees(r * euler_degrees_to_matrix(c.bakedEuler));
    c.editScale = s * c.bakedScale;
    if (bake && cloud_transform_changed(c)) bake_cloud_transform(index);
    return true;
}

void rotate_splat_sh(SplatSet& set, const glm::mat3& rotation, size_t first, size_t last) {
    if (set.sh.empty() || set.shDegree < 1) return;
    last = std::min(last, set.sh.size());
    if (first >= last) return;
    const ShRotation bands = build_sh_rotation(rotation);
    const int32_t degree = set.shDegree;
    tbb::parallel_for(tbb::blocked_range<size_t>(first, last, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) rotate_sh_coefficients(set.sh[i], degree, bands);
    });
}

namespace {

// The per-splat similarity, p -> s R (p - c) + c + d with the rotation
// q r. The in-place loop and the copying bake share it, so both give the
// same bits; callers pass locals, which keeps the loop in registers.
[[gnu::always_inline]] inline void move_splat(SplatRecord& sp, const glm::mat3& sr, float scale, const glm::vec3& centre,
                                              const glm::vec3& shift, const glm::quat& q) {
    sp.position = sr * (sp.position - centre) + shift;
    sp.scale *= scale;
    glm::quat rq(sp.rotation.w, sp.rotation.x, sp.rotation.y, sp.rotation.z);
    glm::quat out = q * rq;
    sp.rotation = glm::vec4(out.x, out.y, out.z, out.w);
}

size_t page_size() {
    static const size_t size = [] {
        long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? size_t(s) : size_t(4096);
    }();
    return size;
}

// Faults in the pages under [p, p + bytes) without writing to them. A fresh
// store-sized buffer otherwise takes its page faults one by one on the
// thread that value-initialises it, which cost more than the copy itself.
// Pages shared with neighbouring data are fine: nothing is written. On a
// kernel without MADV_POPULATE_WRITE the call fails and the faults simply
// happen later.
void prefault(const void* p, size_t bytes) {
    if (bytes == 0) return;
    const uintptr_t mask = ~uintptr_t(page_size() - 1);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes + page_size() - 1) & mask;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// Hands the whole pages inside a buffer that is about to be freed back to the
// kernel, from many threads: unmapping 560 MB on one thread is as slow as
// copying it. Only pages entirely inside the buffer, so the allocator's own
// words around it are left alone; the contents read as zero afterwards.
void release_pages(const void* p, size_t bytes) {
    const size_t chunk = size_t(2) << 20;
    if (bytes < 2 * chunk) return;  // not worth a parallel loop; the free does it
    const uintptr_t mask = ~uintptr_t(page_size() - 1);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page_size() - 1) & mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & mask;
    if (end <= begin) return;
    const size_t chunks = (end - begin + chunk - 1) / chunk;
    tbb::parallel_for(size_t(0), chunks, [&](size_t k) {
        const uintptr_t a = begin + k * chunk;
        const uintptr_t b = std::min<uintptr_t>(end, a + chunk);
        ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
    });
}

// What the copying bake needs once the layer's centre is known.
struct SplatMove {
    glm::mat3 rotation{1.0f};
    float scale = 1.0f;
    glm::vec3 centre{0.0f};
    glm::vec3 offset{0.0f};
};

// Builds a copy of src in which splats first .. first + count - 1 (clamped to
// the set) are moved by the similarity and their colour blocks turned, in
// one parallel pass over fresh buffers. std::vector cannot grow without
// value-initialising, and that pass is serial, so the copy is made in
// pieces: the calling thread initialises piece k while worker tasks fault
// in the pages ahead of it and fill the pieces behind it from src.
// transform(block) gives the similarity; with block false it may answer
// "not yet" (the bounds it depends on are still running), and the
// initialisation goes on without waiting for it.
template <class Transform>
SplatSet build_transformed_copy(const SplatSet& src, size_t first, size_t count, size_t piece, Transform&& transform) {
    SplatSet out;
    out.shDegree = src.shDegree;
    const size_t n = src.splats.size();
    const size_t n_sh = src.sh.size();
    const size_t xf_end = first < n ? std::min(n, first + std::min(count, n - first)) : first;
    const size_t sh_end = std::min(n_sh, first + count);
    const bool turn_sh = n_sh > 0 && src.shDegree >= 1;
    out.splats.reserve(n);
    out.sh.reserve(n_sh);
    const size_t total = std::max(n, n_sh);
    if (piece == 0) piece = size_t(1) << 16;

    SplatMove move;
    glm::quat turn(1.0f, 0.0f, 0.0f, 0.0f);
    ShRotation bands;
    SplatRecord* splats = out.splats.data();
    SplatSH* sh = out.sh.data();

    auto fill_splats = [&, splats](size_t b, size_t e) {
        e = std::min(e, n);
        if (b >= e) return;
        const size_t lo = std::clamp(first, b, e), hi = std::clamp(xf_end, lo, e);
        const SplatRecord* in = src.splats.data();
        if (lo > b) std::memcpy(splats + b, in + b, (lo - b) * sizeof(SplatRecord));
        const glm::mat3 sr = move.rotation * move.scale;
        const glm::vec3 shift = move.centre + move.offset;
        const float scale = move.scale;
        const glm::vec3 centre = move.centre;
        const glm::quat q = turn;
        for (size_t i = lo; i < hi; ++i) {
            splats[i] = in[i];
            move_splat(splats[i], sr, scale, centre, shift, q);
        }
        if (e > hi) std::memcpy(splats + hi, in + hi, (e - hi) * sizeof(SplatRecord));
    };
    auto fill_sh = [&, sh](size_t b, size_t e) {
        e = std::min(e, n_sh);
        if (b >= e) return;
        const SplatSH* in = src.sh.data();
        std::memcpy(sh + b, in + b, (e - b) * sizeof(SplatSH));
        if (!turn_sh) return;
        const size_t lo = std::clamp(first, b, e), hi = std::clamp(sh_end, lo, e);
        for (size_t i = lo; i < hi; ++i) rotate_sh_coefficients(sh[i], src.shDegree, bands);
    };

    auto prefault_piece = [&, splats, sh](size_t b) {
        const size_t e = std::min(total, b + piece);
        if (b < n) prefault(splats + b, (std::min(e, n) - b) * sizeof(SplatRecord));
        if (b < n_sh) prefault(sh + b, (std::min(e, n_sh) - b) * sizeof(SplatSH));
    };
    // Declared after the buffers and everything the tasks capture, so that an
    // unwinding exception waits for the tasks before those go.
    tbb::task_group tasks;
    // Every piece is queued up front; the workers take them oldest first and
    // stay ahead of the initialisation below. The first piece is faulted in
    // before it starts.
    const size_t pieces = (total + piece - 1) / piece, head = std::min<size_t>(pieces, 8);
    tbb::parallel_for(size_t(0), head, [&](size_t k) { prefault_piece(k * piece); });
    for (size_t k = head; k < pieces; ++k) tasks.run([&prefault_piece, b = k * piece] { prefault_piece(b); });

    bool have_move = false;
    auto take_move = [&](bool block) {
        if (have_move) return;
        const std::optional<SplatMove> m = transform(block);
        if (!m) return;
        move = *m;
        turn = glm::normalize(glm::quat_cast(move.rotation));
        if (turn_sh && first < sh_end) bands = build_sh_rotation(move.rotation);
        have_move = true;
    };
    size_t queued = 0;  // pieces before this index have their fill queued
    auto queue_fills = [&](size_t end) {
        for (; queued < end; queued += piece)
            tasks.run([&fill_splats, &fill_sh, b = queued, e = std::min(total, queued + piece)] {
                fill_splats(b, e);
                fill_sh(b, e);
            });
    };
    for (size_t b = 0; b < total; b += piece) {
        const size_t e = std::min(total, b + piece);
        out.splats.resize(std::min(e, n));
        out.sh.resize(std::min(e, n_sh));
        take_move(false);
        if (have_move) queue_fills(e);
    }
    take_move(true);
    queue_fills(total);
    tasks.wait();
    return out;
}

}  // namespace

void transform_splat_range(SplatSet& set, size_t first, size_t count, const glm::mat3& rotation, float scale,
                           const glm::vec3& centre, const glm::vec3& offset) {
    size_t end = std::min(set.splats.size(), first + count);
    if (first >= end) return;
    const glm::quat q = glm::normalize(glm::quat_cast(rotation));
    const glm::mat3 sr = rotation * scale;
    const glm::vec3 shift = centre + offset;
    SplatRecord* data = set.splats.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(first, end, 16384), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) move_splat(data[i], sr, scale, centre, shift, q);
    });
}

SplatSet transformed_splat_copy(const SplatSet& set, size_t first, size_t count, const glm::mat3& rotation, float scale,
                                const glm::vec3& centre, const glm::vec3& offset, size_t piece) {
    return build_transformed_copy(set, first, count, piece,
                                  [&](bool) { return std::optional<SplatMove>(SplatMove{rotation, scale, centre, offset}); });
}

void bake_cloud_transform(int32_t index) {
    scene_modified = true;
    if (index < 0 || static_cast<size_t>(index) >= scene_clouds.size()) return;
    SceneCloud& c = scene_clouds[static_cast<size_t>(index)];
    if (!cloud_transform_changed(c) || c.splatCount == 0) return;

    // The renderer's sort thread may be reading the store, so the change is
    // made on a copy that replaces it in one piece. The bounds only read the
    // store, so they run while the copy's first pieces are set up; the
    // centre they give is needed only once the pieces are filled.
    const SplatSet& store = scene_splats;
    const size_t first = c.firstSplat;
    const size_t count = std::min<size_t>(c.splatCount, store.splats.size() > first ? store.splats.size() - first : 0);
    std::atomic<bool> bounds_done{false};
    tbb::task_group bounds;
    bounds.run([&c, &bounds_done] {
        update_cloud_bounds(c);
        bounds_done.store(true, std::memory_order_release);
    });
    SplatSet copy = build_transformed_copy(store, first, count, 0, [&](bool block) -> std::optional<SplatMove> {
        if (!block && !bounds_done.load(std::memory_order_acquire)) return std::nullopt;
        bounds.wait();
        const glm::vec3 centre = cloud_centre(c);
        const glm::mat4 edit = edit_transform_matrix(c);
        const CloudDelta d = cloud_transform_delta(c);
        c.matrix = edit * c.matrix;
        return SplatMove{d.rotation, d.scale, centre, d.offset};
    });

    // The old store is taken out before the hand-over so that its pages can
    // be returned by worker threads while this thread feeds the renderer;
    // nothing reads it in between (the sort works on its own positions).
    SplatSet old = std::move(scene_splats);
    tbb::task_group release;
    release.run([&old] {
        release_pages(old.splats.data(), old.splats.size() * sizeof(SplatRecord));
        release_pages(old.sh.data(), old.sh.size() * sizeof(SplatSH));
    });
    replace_scene_splats(std::move(copy));
    if (scene_hooks.clear_deviation_colouring) scene_hooks.clear_deviation_colouring();
    ++edit_generation;
    point_masks_dirty = true;

    c.bakedPos = c.editPos;
    c.bakedEuler = c.editEuler;
    c.bakedScale = c.editScale;
    c.splatsTransformed = true;

    update_cloud_bounds(c);
    update_scene_bounds_cache();
    release.wait();
}
