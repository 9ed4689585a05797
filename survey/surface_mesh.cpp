#include "survey/surface_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <utility>

#include "survey/parallel_for.h"

namespace {

// Cube corners (x, y, z offsets) and the twelve edges as corner pairs, in
// the usual marching-cubes numbering.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Axis of each edge and the corner it starts from (smaller coordinate).
constexpr int kEdgeAxis[12] = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2};
constexpr int kEdgeBase[12] = {0, 1, 3, 0, 4, 5, 7, 4, 0, 1, 2, 3};

// The six faces as corner cycles.
constexpr int kFace[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};

// For every corner case: which edges the surface crosses and the triangles
// (edge numbers in threes, -1 after the last). The triangles are derived
// from the case itself: on each cube face the crossing edges are joined in
// pairs, and on a face whose set corners sit on a diagonal each set corner
// is cut off on its own. The decision depends only on the face's four
// corners, so the two cells sharing a face always cut it the same way and the
// surface has no cracks. The loops these segments form around the cube are
// fanned into triangles.
struct CubeTables {
    uint16_t edge_mask[256];
    std::array<int8_t, 37> tris[256];  // at most 12 triangles and the end mark
};

int edge_of(int a, int b) {
    for (int e = 0; e < 12; ++e)
        if ((kEdge[e][0] == a && kEdge[e][1] == b) || (kEdge[e][0] == b && kEdge[e][1] == a)) return e;
    return -1;
}

CubeTables make_tables() {
    CubeTables t{};
    for (int c = 0; c < 256; ++c) {
        uint16_t mask = 0;
        for (int e = 0; e < 12; ++e)
            if (((c >> kEdge[e][0]) & 1) != ((c >> kEdge[e][1]) & 1)) mask |= uint16_t(1u << e);
        t.edge_mask[c] = mask;
        t.tris[c].fill(-1);
        // Two neighbours per crossed edge, one from each face it borders.
        int link[12][2];
        int links[12] = {};
        for (auto& l : link) l[0] = l[1] = -1;
        auto join = [&](int a, int b) {
            link[a][links[a]++] = b;
            link[b][links[b]++] = a;
        };
        for (const auto& f : kFace) {
            int fe[4];
            bool set[4];
            for (int k = 0; k < 4; ++k) {
                fe[k] = edge_of(f[k], f[(k + 1) % 4]);
                set[k] = (c >> f[k]) & 1;
            }
            int crossed[4], n = 0;
            for (int k = 0; k < 4; ++k)
                if (set[k] != set[(k + 1) % 4]) crossed[n++] = k;
            if (n == 2) {
                join(fe[crossed[0]], fe[crossed[1]]);
            } else if (n == 4) {
                // Corner k sits between face edges k - 1 and k.
                for (int k = 0; k < 4; ++k)
                    if (set[k]) join(fe[(k + 3) % 4], fe[k]);
            }
        }
        bool used[12] = {};
        int out = 0;
        for (int start = 0; start < 12; ++start) {
            if (!((mask >> start) & 1) || used[start]) continue;
            int loop[12], m = 0, prev = -1, cur = start;
            while (!used[cur]) {
                used[cur] = true;
                loop[m++] = cur;
                const int next = link[cur][0] != prev ? link[cur][0] : link[cur][1];
                prev = cur;
                cur = next;
            }
            for (int k = 1; k + 1 < m; ++k) {
                t.tris[c][size_t(out++)] = int8_t(loop[0]);
                t.tris[c][size_t(out++)] = int8_t(loop[k]);
                t.tris[c][size_t(out++)] = int8_t(loop[k + 1]);
            }
        }
    }
    return t;
}

const CubeTables& cube_tables() {
    static const CubeTables tables = make_tables();
    return tables;
}

struct KeptSplat {
    glm::vec3 p;
    float radius, weight;
};

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Hands the whole memory pages inside [data, data + bytes) back to the
// system. They stay mapped and read as zeros when next touched, so a buffer
// that holds only zeros, or one no code reads again, gives up its resident
// size without being freed.
void release_pages(void* data, size_t bytes) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(data) + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(data) + bytes) / page * page;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// Sizes values to n elements without holding the new ones resident: they
// are zeroed a stretch at a time and their pages handed back, so they read
// as zeros and take memory only once written.
template <class T>
void resize_released(std::vector<T>& values, size_t n) {
    values.reserve(n);
    const size_t step = std::max<size_t>((size_t(4) << 20) / sizeof(T), 1);
    while (values.size() < n) {
        const size_t from = values.size(), to = std::min(n, from + step);
        values.resize(to);
        release_pages(values.data() + from, (to - from) * sizeof(T));
    }
}

// A grid of floats in a mapping of its own, all zeros: a page takes memory
// only once it is written, and the marching cubes hand the layers they are
// done with back through release_pages.
class DensityGrid {
public:
    explicit DensityGrid(size_t count) : bytes_(std::max<size_t>(count, 1) * sizeof(float)) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<float*>(p);
    }
    ~DensityGrid() { free(); }
    void free() {
        if (data_) munmap(data_, bytes_);
        data_ = nullptr;
    }
    DensityGrid(const DensityGrid&) = delete;
    DensityGrid& operator=(const DensityGrid&) = delete;
    float* data() { return data_; }
    float& operator[](size_t i) { return data_[i]; }

private:
    size_t bytes_;
    float* data_ = nullptr;
};

void set_progress(std::atomic<float>* progress, float v) {
    if (progress) progress->exchange(v);
}

// Marching cubes over the density grid, on parallel_for. The cells are cut
// into blocks (one slab of cells along z, a band of rows along y); every
// block is worked out on its own, and the result is the same as one pass
// over all cells with k outermost, then j, then i:
//
//  - A vertex belongs to the first cell in that order that has its edge (its
//    creator); it is computed there, with that cell's numbering of the edge,
//    and numbered in the order the creators meet their edges. A first pass
//    counts each block's vertices and triangles, so every block knows where
//    its vertices and indices go in the final arrays and writes them there.
//  - Inside a block the cells pass vertex numbers on through two rows of
//    per-node slots. An edge whose creator lies in an earlier block is
//    borrowed: its position and normal are computed the same way (for the
//    winding test), its index slots are noted, and once every block is done
//    they are filled from the creator block's list of shareable edges.
//
// With release_behind, the density grid's pages go back to the system layer
// by layer behind the blocks (a block of slab k reads node layers k - 1 to
// k + 2, so once every block of slabs 0 .. k is done, no later block reads
// the layers below k), and the mesh arrays become resident only as the
// blocks write them: the grid and the mesh are never held whole at once.
class IsoSurface {
public:
    IsoSurface(const float* rho, const int32_t n[3], const glm::vec3& o, float v, float iso,
               bool release_behind = false)
        : rho_(rho), nx_(n[0]), ny_(n[1]), nz_(n[2]), o_(o), v_(v), iso_(iso), tables_(cube_tables()),
          release_behind_(release_behind) {
        const int32_t rows = ny_ - 1, slabs = nz_ - 1;
        bands_ = std::clamp<int32_t>((256 + slabs - 1) / slabs, 1, rows);
        band_rows_ = (rows + bands_ - 1) / bands_;
        bands_ = (rows + band_rows_ - 1) / band_rows_;
        blocks_.resize(size_t(slabs) * size_t(bands_));
    }

    void run(SurfaceMesh& mesh, std::atomic<float>* progress, unsigned workers) {
        parallel_for(
            blocks_.size(), 1,
            [&](size_t first, size_t end) {
                for (size_t b = first; b < end; ++b) count_block(b);
            },
            workers);
        // The blocks' lists are sized here, on this thread: filled within
        // their size by the workers, they never sit in a worker thread's
        // heap, whose top is not handed back to the system after the run.
        size_t nv = 0, ni = 0;
        for (Block& b : blocks_) {
            b.first_vertex = nv, b.first_index = ni;
            nv += b.vertices, ni += b.indices;
            b.shared.reserve(b.shared_count);
            b.borrowed.reserve(b.borrowed_bound);
            b.patches.reserve(b.patch_bound);
        }
        if (nv > size_t(UINT32_MAX)) return;  // more vertices than 32-bit indices can name
        if (release_behind_) {
            resize_released(mesh.positions, nv);
            resize_released(mesh.normals, nv);
            resize_released(mesh.indices, ni);
        } else {
            mesh.positions.resize(nv);
            mesh.normals.resize(nv);
            mesh.indices.resize(ni);
        }
        const size_t slabs = size_t(nz_ - 1);
        std::vector<int32_t> blocks_left(slabs, bands_);
        size_t slabs_done = 0;  // slabs 0 .. slabs_done - 1 are finished
        std::mutex slab_mutex;
        auto finish_block = [&](size_t b) {
            if (!release_behind_) return;
            std::lock_guard<std::mutex> lock(slab_mutex);
            --blocks_left[size_t(slab(b))];
            const size_t before = slabs_done;
            while (slabs_done < slabs && blocks_left[slabs_done] == 0) ++slabs_done;
            if (slabs_done == before || slabs_done < 2) return;
            // Layers below slabs_done - 1 are read by no block still to run.
            const size_t layer_nodes = size_t(nx_) * size_t(ny_);
            const size_t from = before >= 2 ? (before - 1) * layer_nodes : 0, to = (slabs_done - 1) * layer_nodes;
            // The page the last release stopped short of is whole by now.
            const size_t back = from > 0 ? std::min(from, size_t(sysconf(_SC_PAGESIZE)) / sizeof(float)) : 0;
            release_pages(const_cast<float*>(rho_) + (from - back), (to - from + back) * sizeof(float));
        };
        // Whichever chunk a worker is handed, it works the next block in
        // order, so the slabs finish nearly in order and the grid's layers go
        // back soon after the marching cubes pass them.
        std::atomic<size_t> next_block{0}, done{0};
        parallel_for(
            blocks_.size(), 1,
            [&](size_t, size_t) {
                const size_t b = next_block.fetch_add(1);
                extract_block(b, mesh);
                finish_block(b);
                const size_t finished = done.fetch_add(1) + 1;
                raise_progress(progress, 0.45f + 0.4f * float(finished) / float(blocks_.size()));
            },
            workers);
        parallel_for(
            blocks_.size(), 1,
            [&](size_t first, size_t end) {
                for (size_t b = first; b < end; ++b) patch_block(b, mesh);
            },
            workers);
        // A triangle left out for a repeated index shortens its block; close
        // the gaps, keeping the order.
        size_t out = 0;
        for (const Block& b : blocks_) {
            if (out != b.first_index)
                std::copy(mesh.indices.begin() + long(b.first_index),
                          mesh.indices.begin() + long(b.first_index + b.written), mesh.indices.begin() + long(out));
            out += b.written;
        }
        mesh.indices.resize(out);
    }

private:
    struct Cell {
        int32_t i, j, k;
        bool operator==(const Cell&) const = default;
    };
    struct Shared {  // an edge a later block may borrow
        uint64_t key;
        uint32_t vertex;
    };
    struct Borrowed {
        uint64_t key;
        uint32_t block;  // the creator's block
        uint32_t vertex;
    };
    struct Block {
        size_t vertices = 0, indices = 0, written = 0;
        // From the count: the shared vertices, and at least as many borrowed
        // entries and patches as the block will need.
        size_t shared_count = 0, borrowed_bound = 0, patch_bound = 0;
        size_t first_vertex = 0, first_index = 0;
        std::vector<Shared> shared;
        std::vector<Borrowed> borrowed;
        std::vector<std::pair<uint32_t, uint32_t>> patches;  // index slot from first_index, borrowed entry
    };

    size_t at(int32_t i, int32_t j, int32_t k) const {
        return (size_t(k) * size_t(ny_) + size_t(j)) * size_t(nx_) + size_t(i);
    }
    size_t block_of(int32_t j, int32_t k) const { return size_t(k) * size_t(bands_) + size_t(j / band_rows_); }
    int32_t band_start(size_t b) const { return int32_t(b % size_t(bands_)) * band_rows_; }
    int32_t band_end(size_t b) const { return std::min(band_start(b) + band_rows_, ny_ - 1); }
    int32_t slab(size_t b) const { return int32_t(b / size_t(bands_)); }

    int case_of(int32_t i, int32_t j, int32_t k) const {
        int cube = 0;
        for (int c = 0; c < 8; ++c)
            if (iso_ > rho_[at(i + kCorner[c][0], j + kCorner[c][1], k + kCorner[c][2])]) cube |= 1 << c;
        return cube;
    }

    // The first cell (k, then j, then i) that has edge e of cell (i, j, k),
    // and the edge's number there.
    void creator(int32_t i, int32_t j, int32_t k, int e, Cell& cell, int& edge) const {
        const int* base = kCorner[kEdgeBase[e]];
        const int32_t bi = i + base[0], bj = j + base[1], bk = k + base[2];
        const int di = bi >= 1, dj = bj >= 1, dk = bk >= 1;
        switch (kEdgeAxis[e]) {
            case 0:  // x edges by their (y, z) offset in the cell: 0, 2, 4, 6
                cell = {bi, bj - dj, bk - dk};
                edge = dk ? (dj ? 6 : 4) : (dj ? 2 : 0);
                break;
            case 1:  // y edges by their (x, z) offset: 3, 1, 7, 5
                cell = {bi - di, bj, bk - dk};
                edge = dk ? (di ? 5 : 7) : (di ? 1 : 3);
                break;
            default:  // z edges by their (x, y) offset: 8, 9, 11, 10
                cell = {bi - di, bj - dj, bk};
                edge = dj ? (di ? 10 : 11) : (di ? 9 : 8);
                break;
        }
    }

    // Edges on the next layer or the band's next row can be met again by a
    // later block.
    static bool shared_edge(int e, int32_t j, int32_t band_end) {
        const int* base = kCorner[kEdgeBase[e]];
        return (kEdgeAxis[e] != 2 && base[2] == 1) || (kEdgeAxis[e] != 1 && base[1] == 1 && j + 1 == band_end);
    }

    uint64_t edge_key(int32_t i, int32_t j, int32_t k, int e) const {
        const int* base = kCorner[kEdgeBase[e]];
        return uint64_t(at(i + base[0], j + base[1], k + base[2])) * 3u + uint64_t(kEdgeAxis[e]);
    }

    glm::vec3 gradient(int32_t i, int32_t j, int32_t k) const {
        return glm::vec3(rho_[at(std::min(i + 1, nx_ - 1), j, k)] - rho_[at(std::max(i - 1, 0), j, k)],
                         rho_[at(i, std::min(j + 1, ny_ - 1), k)] - rho_[at(i, std::max(j - 1, 0), k)],
                         rho_[at(i, j, std::min(k + 1, nz_ - 1))] - rho_[at(i, j, std::max(k - 1, 0))]);
    }

    // The vertex on edge e of cell (i, j, k), from the edge's corners in
    // their listed order.
    void edge_point(int32_t i, int32_t j, int32_t k, int e, glm::vec3& p, glm::vec3& nrm) const {
        const int* ca = kCorner[kEdge[e][0]];
        const int* cb = kCorner[kEdge[e][1]];
        const int32_t ai = i + ca[0], aj = j + ca[1], ak = k + ca[2];
        const int32_t bi = i + cb[0], bj = j + cb[1], bk = k + cb[2];
        const float da = rho_[at(ai, aj, ak)], db = rho_[at(bi, bj, bk)];
        float t = std::fabs(db - da) > 1e-12f ? (iso_ - da) / (db - da) : 0.5f;
        t = std::clamp(t, 0.0f, 1.0f);
        const glm::vec3 pa = o_ + glm::vec3(float(ai), float(aj), float(ak)) * v_;
        const glm::vec3 pb = o_ + glm::vec3(float(bi), float(bj), float(bk)) * v_;
        const glm::vec3 ga = gradient(ai, aj, ak), gb = gradient(bi, bj, bk);
        nrm = -(ga + t * (gb - ga));
        const float len = glm::length(nrm);
        nrm = len > 1e-12f ? nrm / len : glm::vec3(0.0f, 0.0f, 1.0f);
        p = pa + t * (pb - pa);
    }

    void count_block(size_t b) {
        Block& block = blocks_[b];
        const int32_t k = slab(b);
        for (int32_t j = band_start(b); j < band_end(b); ++j)
            for (int32_t i = 0; i + 1 < nx_; ++i) {
                const int cube = case_of(i, j, k);
                const uint16_t edges = tables_.edge_mask[cube];
                if (edges == 0) continue;
                uint16_t borrowed = 0;
                for (int e = 0; e < 12; ++e) {
                    if (!((edges >> e) & 1)) continue;
                    Cell cell;
                    int edge;
                    creator(i, j, k, e, cell, edge);
                    if (cell == Cell{i, j, k}) {
                        ++block.vertices;
                        if (shared_edge(e, j, band_end(b))) ++block.shared_count;
                    } else if (block_of(cell.j, cell.k) != b) {
                        borrowed |= uint16_t(1u << e);
                        ++block.borrowed_bound;
                    }
                }
                for (size_t r = 0; tables_.tris[cube][r] >= 0; ++r) {
                    ++block.indices;
                    if ((borrowed >> tables_.tris[cube][r]) & 1) ++block.patch_bound;
                }
            }
    }

    void extract_block(size_t b, SurfaceMesh& mesh) {
        Block& block = blocks_[b];
        const int32_t k = slab(b), j0 = band_start(b), j1 = band_end(b);
        // Vertex slots of the edges at the nodes of rows j (0) and j + 1 (1),
        // layers k (0) and k + 1 (1), per axis: >= 0 a vertex of the mesh,
        // <= -2 borrowed entry -2 - slot, -1 not met yet.
        const size_t row = size_t(nx_) * 6;
        std::vector<int64_t> slots(2 * row, -1);
        auto slot = [&](int r, int l, int axis, int32_t i) -> int64_t& {
            return slots[size_t(r) * row + (size_t(l) * 3 + size_t(axis)) * size_t(nx_) + size_t(i)];
        };
        // The borrowed vertices' positions and normals, for the winding test.
        std::vector<std::pair<glm::vec3, glm::vec3>> borrowed_at;
        size_t next_vertex = block.first_vertex, next_index = block.first_index;
        for (int32_t j = j0; j < j1; ++j) {
            if (j > j0) {
                std::copy(slots.begin() + long(row), slots.end(), slots.begin());
                std::fill(slots.begin() + long(row), slots.end(), -1);
            }
            for (int32_t i = 0; i + 1 < nx_; ++i) {
                const int cube = case_of(i, j, k);
                const uint16_t edges = tables_.edge_mask[cube];
                if (edges == 0) continue;
                int64_t vert[12];
                for (int e = 0; e < 12; ++e) {
                    if (!((edges >> e) & 1)) continue;
                    const int* base = kCorner[kEdgeBase[e]];
                    int64_t& s = slot(base[1], base[2], kEdgeAxis[e], i + base[0]);
                    if (s == -1) {
                        Cell cell;
                        int edge;
                        creator(i, j, k, e, cell, edge);
                        if (cell == Cell{i, j, k}) {
                            const uint32_t index = uint32_t(next_vertex++);
                            edge_point(i, j, k, e, mesh.positions[index], mesh.normals[index]);
                            s = index;
                            if (shared_edge(e, j, j1)) block.shared.push_back({edge_key(i, j, k, e), index});
                        } else {
                            s = -2 - int64_t(block.borrowed.size());
                            block.borrowed.push_back({edge_key(i, j, k, e), uint32_t(block_of(cell.j, cell.k)), 0u});
                            borrowed_at.emplace_back();
                            edge_point(cell.i, cell.j, cell.k, edge, borrowed_at.back().first, borrowed_at.back().second);
                        }
                    }
                    vert[e] = s;
                }
                const auto& tri = tables_.tris[cube];
                for (size_t r = 0; tri[r] >= 0; r += 3) {
                    const int64_t a = vert[tri[r]], bb = vert[tri[r + 1]], c = vert[tri[r + 2]];
                    if (a == bb || bb == c || a == c) continue;
                    auto pos = [&](int64_t x) -> const glm::vec3& {
                        return x >= 0 ? mesh.positions[size_t(x)] : borrowed_at[size_t(-2 - x)].first;
                    };
                    auto nrm = [&](int64_t x) -> const glm::vec3& {
                        return x >= 0 ? mesh.normals[size_t(x)] : borrowed_at[size_t(-2 - x)].second;
                    };
                    const glm::vec3& pa = pos(a);
                    const glm::vec3 cross = glm::cross(pos(bb) - pa, pos(c) - pa);
                    const float dot = glm::dot(nrm(a) + nrm(bb) + nrm(c), cross);
                    const int64_t order[3] = {a, dot < 0.0f ? c : bb, dot < 0.0f ? bb : c};
                    for (int64_t x : order) {
                        if (x < 0) block.patches.push_back({uint32_t(next_index - block.first_index), uint32_t(-2 - x)});
                        mesh.indices[next_index++] = x >= 0 ? uint32_t(x) : 0u;
                    }
                }
            }
        }
        block.written = next_index - block.first_index;
        std::sort(block.shared.begin(), block.shared.end(),
                  [](const Shared& x, const Shared& y) { return x.key < y.key; });
    }

    void patch_block(size_t b, SurfaceMesh& mesh) {
        Block& block = blocks_[b];
        for (Borrowed& entry : block.borrowed) {
            const std::vector<Shared>& list = blocks_[entry.block].shared;
            auto found = std::lower_bound(list.begin(), list.end(), entry.key,
                                          [](const Shared& s, uint64_t key) { return s.key < key; });
            entry.vertex = found != list.end() && found->key == entry.key ? found->vertex : 0u;
        }
        for (const auto& [index_slot, entry] : block.patches)
            mesh.indices[block.first_index + index_slot] = block.borrowed[entry].vertex;
        std::vector<Borrowed>().swap(block.borrowed);
        std::vector<std::pair<uint32_t, uint32_t>>().swap(block.patches);
    }

    static void raise_progress(std::atomic<float>* progress, float value) {
        if (!progress) return;
        float seen = progress->load();
        while (seen < value && !progress->compare_exchange_weak(seen, value)) {
        }
    }

    const float* rho_;
    const int32_t nx_, ny_, nz_;
    const glm::vec3 o_;
    const float v_, iso_;
    const CubeTables& tables_;
    const bool release_behind_;
    int32_t bands_ = 1, band_rows_ = 1;
    std::vector<Block> blocks_;
};


}  // namespace

void extract_iso_surface(const std::vector<float>& density, const int32_t counts[3], const glm::vec3& origin, float voxel,
                         float iso, SurfaceMesh& mesh, std::atomic<float>* progress, unsigned workers) {
    mesh = SurfaceMesh{};
    if (counts[0] < 2 || counts[1] < 2 || counts[2] < 2 ||
        density.size() != size_t(counts[0]) * size_t(counts[1]) * size_t(counts[2]))
        return;
    IsoSurface(density.data(), counts, origin, voxel, iso).run(mesh, progress, workers);
}

void extract_iso_surface(std::vector<float>&& density, const int32_t counts[3], const glm::vec3& origin, float voxel,
                         float iso, SurfaceMesh& mesh, std::atomic<float>* progress, unsigned workers) {
    mesh = SurfaceMesh{};
    if (counts[0] >= 2 && counts[1] >= 2 && counts[2] >= 2 &&
        density.size() == size_t(counts[0]) * size_t(counts[1]) * size_t(counts[2]))
        IsoSurface(density.data(), counts, origin, voxel, iso, true).run(mesh, progress, workers);
    std::vector<float>().swap(density);
}

void remove_small_islands(SurfaceMesh& mesh, int32_t min_tris) {
    const size_t nv = mesh.positions.size();
    std::vector<uint32_t> parent(nv);
    for (uint32_t i = 0; i < nv; ++i) parent[i] = i;
    auto unite = [&](uint32_t x, uint32_t y) {
        const uint32_t rx = find_root(parent, x), ry = find_root(parent, y);
        if (rx != ry) parent[ry] = rx;
    };
    const size_t nt = mesh.indices.size() / 3;
    for (size_t t = 0; t < nt; ++t) {
        unite(mesh.indices[3 * t], mesh.indices[3 * t + 1]);
        unite(mesh.indices[3 * t], mesh.indices[3 * t + 2]);
    }
    // Triangles per piece, counted at the piece's root (held at the bound,
    // which is all the test needs).
    for (uint32_t i = 0; i < nv; ++i) parent[i] = find_root(parent, i);
    std::vector<uint32_t> tris_of_root(nv, 0);
    const uint32_t bound = uint32_t(std::max<int32_t>(min_tris, 0));
    for (size_t t = 0; t < nt; ++t) {
        uint32_t& count = tris_of_root[parent[mesh.indices[3 * t]]];
        if (count < bound) ++count;
    }
    auto kept = [&](size_t t) { return tris_of_root[parent[mesh.indices[3 * t]]] >= bound; };
    bool all_kept = true;
    for (size_t t = 0; t < nt && all_kept; ++t) all_kept = kept(t);
    if (all_kept) return;
    // Compact the kept triangles in place and number their vertices in the
    // order they first appear; then move the vertices to their new places.
    std::vector<uint32_t> renumber(nv, UINT32_MAX);
    uint32_t next = 0;
    size_t out = 0;
    for (size_t t = 0; t < nt; ++t) {
        if (!kept(t)) continue;
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = mesh.indices[3 * t + size_t(c)];
            if (renumber[v] == UINT32_MAX) renumber[v] = next++;
            mesh.indices[out++] = renumber[v];
        }
    }
    mesh.indices.resize(out);
    mesh.indices.shrink_to_fit();
    std::vector<uint32_t>().swap(parent);
    std::vector<uint32_t>().swap(tris_of_root);
    auto reorder = [&](std::vector<glm::vec3>& values) {
        std::vector<glm::vec3> moved(next);
        for (size_t v = 0; v < nv; ++v)
            if (renumber[v] != UINT32_MAX) moved[renumber[v]] = values[v];
        values = std::move(moved);
    };
    reorder(mesh.positions);
    reorder(mesh.normals);
}

bool splat_kept_for_mesh(const SplatRecord& s, float opacity, const SplatCropBox* crop) {
    if (!(opacity >= 0.05f)) return false;
    if (crop && crop->enabled) {
        const glm::vec3 d = s.position - crop->centre;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(glm::dot(d, crop->axes[k])) > 0.5f * crop->size[k]) return false;
    }
    return true;
}

bool estimate_mesh_grid(const glm::vec3& lo, const glm::vec3& hi, float voxel, int64_t max_voxels, int32_t counts[3],
                        float* voxel_out) {
    const glm::vec3 ext = hi - lo;
    if (!(ext.x > 0.0f && ext.y > 0.0f && ext.z > 0.0f) || !(voxel > 1e-6f)) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int64_t n[3];
        for (int a = 0; a < 3; ++a) n[a] = int64_t(std::ceil((ext[a] + 4.0f * voxel) / voxel)) + 1;
        const double total = double(n[0]) * double(n[1]) * double(n[2]);
        if (total <= double(max_voxels)) {
            for (int a = 0; a < 3; ++a) counts[a] = int32_t(n[a]);
            if (voxel_out) *voxel_out = voxel;
            return true;
        }
        voxel = float(double(voxel) * std::cbrt(total / double(max_voxels)) * 1.01);
    }
    return false;
}

SurfaceMesh build_surface_mesh(const std::vector<SplatRecord>& splats, const PointMask& mask,
                               const SurfaceMeshParams& params, const SplatCropBox* crop, float scale,
                               float* voxel_out, std::atomic<float>* progress, unsigned workers) {
    SurfaceMesh mesh;
    if (splats.empty()) return mesh;
    if (!(scale > 0.0f)) scale = 1.0f;
    std::vector<KeptSplat> kept;
    for_each_mesh_splat(splats, mask, crop, [&](const SplatRecord& s) {
        kept.push_back({s.position * scale, (s.scale.x + s.scale.y + s.scale.z) * (1.0f / 3.0f) * scale, s.opacity});
    });
    if (kept.empty()) return mesh;
    set_progress(progress, 0.05f);

    glm::vec3 lo = kept[0].p, hi = kept[0].p;
    for (const KeptSplat& k : kept) {
        lo = glm::min(lo, k.p);
        hi = glm::max(hi, k.p);
    }
    int32_t n[3];
    float v = 0.0f;
    if (!estimate_mesh_grid(lo, hi, params.voxel_size, params.max_voxels, n, &v)) return mesh;
    if (voxel_out) *voxel_out = v;
    const int32_t nx = n[0], ny = n[1], nz = n[2];
    const glm::vec3 o = lo - glm::vec3(2.0f * v);
    const size_t nodes = size_t(nx) * size_t(ny) * size_t(nz);
    // Only the nodes near the splats take a value; the rest of the grid (most
    // of it, for a scan of a surface) stays on pages that are read as zeros
    // and never become resident.
    DensityGrid rho(nodes);
    auto at = [&](int32_t i, int32_t j, int32_t k) { return (size_t(k) * size_t(ny) + size_t(j)) * size_t(nx) + size_t(i); };

    // Splatting: each splat's isotropic Gaussian over the nodes within its
    // kernel radius (at most 3 voxels). The splats are dealt into bands of
    // node layers across the grid's longest axis, each band deeper than a
    // kernel's whole reach, so splats two bands apart never touch one node:
    // the even bands run at once, then the odd ones, each band's splats in
    // their order on one worker with plain adds. Every node so sums its
    // contributions in one order whatever the worker count, and no add needs
    // to be atomic.
    const float min_sigma = 0.3f * v, max_sigma = 2.0f * v;
    // A kernel reaches at most 3 voxels (plus one for rounding) below its
    // centre's layer and 4 above it; bands of 12 layers keep two bands apart.
    constexpr int32_t kBandLayers = 12;
    auto kernel_box = [&](const KeptSplat& ks, float& R, float& c, int32_t lo_i[3], int32_t hi_i[3]) {
        const float sigma = std::min(std::max(ks.radius, min_sigma), max_sigma);
        R = std::max(v, 1.5f * sigma);
        c = 1.0f / (2.0f * sigma * sigma);
        for (int a = 0; a < 3; ++a) {
            lo_i[a] = std::max(int32_t(std::floor((ks.p[a] - R - o[a]) / v)), 0);
            hi_i[a] = std::min(int32_t(std::ceil((ks.p[a] + R - o[a]) / v)), n[a] - 1);
        }
        return lo_i[0] <= hi_i[0] && lo_i[1] <= hi_i[1] && lo_i[2] <= hi_i[2];
    };
    // The first access to a page of the grid writes it. Were it the read of
    // an add, the page would first be mapped to the shared zero page and then
    // copied on the write, and every such copy stops all the workers to
    // flush their address caches: on eight workers that took longer than the
    // splatting itself.
    const size_t page_floats = std::max<size_t>(size_t(sysconf(_SC_PAGESIZE)) / sizeof(float), 1);
    auto touch_pages = [&](const KeptSplat& ks) {
        float R, c;
        int32_t lo_i[3], hi_i[3];
        if (!kernel_box(ks, R, c, lo_i, hi_i)) return;
        // Per row of nodes, the run the kernel's sphere covers: a page only
        // its box reaches is left alone.
        for (int32_t k = lo_i[2]; k <= hi_i[2]; ++k)
            for (int32_t j = lo_i[1]; j <= hi_i[1]; ++j) {
                const float dy = o.y + float(j) * v - ks.p.y, dz = o.z + float(k) * v - ks.p.z;
                const float rest = R * R - dy * dy - dz * dz;
                if (rest < 0.0f) continue;
                const float half = std::sqrt(rest);
                const int32_t i0 = std::max(lo_i[0], int32_t(std::ceil((ks.p.x - half - o.x) / v)));
                const int32_t i1 = std::min(hi_i[0], int32_t(std::floor((ks.p.x + half - o.x) / v)));
                if (i0 > i1) continue;
                const size_t first = at(i0, j, k), last = at(i1, j, k);
                rho[first] = 0.0f;
                for (size_t q = (first / page_floats + 1) * page_floats; q <= last; q += page_floats) rho[q] = 0.0f;
            }
    };
    auto splat_into_density = [&](const KeptSplat& ks) {
        float R, c;
        int32_t lo_i[3], hi_i[3];
        if (!kernel_box(ks, R, c, lo_i, hi_i)) return;
        for (int32_t k = lo_i[2]; k <= hi_i[2]; ++k)
            for (int32_t j = lo_i[1]; j <= hi_i[1]; ++j)
                for (int32_t i = lo_i[0]; i <= hi_i[0]; ++i) {
                    const glm::vec3 d = o + glm::vec3(float(i), float(j), float(k)) * v - ks.p;
                    const float d2 = glm::dot(d, d);
                    if (d2 > R * R) continue;
                    rho[at(i, j, k)] += std::exp(-d2 * c) * ks.weight;
                }
    };
    // Bands across y or z keep each band's nodes in long runs of memory; x
    // only when the grid is too thin across both for enough bands.
    int axis = n[1] >= n[2] ? 1 : 2;
    if (n[axis] < 16 * kBandLayers && n[0] > n[axis]) axis = 0;
    const size_t bands = size_t((n[axis] + kBandLayers - 1) / kBandLayers);
    auto band_of = [&](const KeptSplat& ks) {
        const float layer = (ks.p[axis] - o[axis]) / v;
        if (!(layer >= 0.0f)) return size_t(0);
        return std::min(size_t(layer) / size_t(kBandLayers), bands - 1);
    };
    // The splats are dealt into their bands in runs on the workers: each run
    // counts its own per band, then writes them from its own start within
    // each band, so every band keeps its splats in their order.
    constexpr size_t kRun = 65536;
    const size_t runs = (kept.size() + kRun - 1) / kRun;
    std::vector<uint32_t> band_first(bands + 1, 0), band_splats(kept.size());
    std::vector<uint32_t> run_at(runs * bands, 0);  // per run and band: its count, then its start
    auto each_run = [&](const auto& body) {
        parallel_for(
            runs, 1,
            [&](size_t first, size_t end) {
                for (size_t r = first; r < end; ++r)
                    for (size_t s = r * kRun; s < std::min(kept.size(), (r + 1) * kRun); ++s)
                        body(run_at[r * bands + band_of(kept[s])], uint32_t(s));
            },
            workers);
    };
    each_run([](uint32_t& count, uint32_t) { ++count; });
    uint32_t placed = 0;
    for (size_t b = 0; b < bands; ++b) {
        band_first[b] = placed;
        for (size_t r = 0; r < runs; ++r) placed += std::exchange(run_at[r * bands + b], placed);
    }
    band_first[bands] = placed;
    each_run([&](uint32_t& next, uint32_t s) { band_splats[next++] = s; });
    // The pages are touched band by band the same way, before any add, so no
    // two workers ever store to one node at once.
    auto each_band = [&](const auto& body) {
        for (size_t parity = 0; parity < 2; ++parity)
            parallel_for(
                (bands + 1 - parity) / 2, 1,
                [&](size_t first, size_t end) {
                    for (size_t b = 2 * first + parity; b < 2 * end + parity && b < bands; b += 2)
                        for (uint32_t s = band_first[b]; s < band_first[b + 1]; ++s) body(kept[band_splats[s]]);
                },
                workers);
    };
    each_band(touch_pages);
    each_band(splat_into_density);
    set_progress(progress, 0.45f);

    // Iso level from a strided sample of the non-empty nodes.
    float iso = 0.0f;
    {
        const size_t stride = std::max<size_t>(1, nodes / 1'048'576);
        std::vector<float> sample;
        for (size_t k = 0; k < nodes; k += stride)
            if (rho[k] > 0.0f) sample.push_back(rho[k]);
        if (sample.empty()) return mesh;
        auto mid = sample.begin() + long(sample.size() / 2);
        std::nth_element(sample.begin(), mid, sample.end());
        iso = std::max(*mid * params.iso_threshold, 1e-8f);
    }

    std::vector<KeptSplat>().swap(kept);
    std::vector<uint32_t>().swap(band_splats);
    if (nx >= 2 && ny >= 2 && nz >= 2) IsoSurface(rho.data(), n, o, v, iso, true).run(mesh, progress, workers);
    rho.free();
    malloc_trim(0);  // the freed working lists' heap pages go back to the system too
    if (mesh.indices.empty()) return SurfaceMesh{};

    if (params.min_island_tris > 1) {
        remove_small_islands(mesh, params.min_island_tris);
        malloc_trim(0);
        if (mesh.indices.empty()) return SurfaceMesh{};
    }
    set_progress(progress, 1.0f);
    return mesh;
}
