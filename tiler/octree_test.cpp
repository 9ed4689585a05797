#include "tiler/octree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>

#include "tests/support/temp_dir.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {


struct Built {
    std::vector<TileNode> nodes;
    std::string error;
    std::vector<double> progress;
    bool ok = false;
};

// Writes the records as the root spill file and builds the tree from it.
Built build(const TempDir& dir, const std::vector<PointRecord>& pts, uint32_t per_node, int max_depth = 12) {
    const auto spill = dir.path / "_spill_root.bin";
    OutFile out;
    EXPECT_TRUE(out.open(spill));
    BoundingBox box;
    for (const auto& p : pts) {
        write_point_record(out, p, false, true);
        box.add(p.x, p.y, p.z);
    }
    EXPECT_TRUE(out.close());
    Built b;
    b.ok = build_octree(spill, box, pts.size(), false, true, {per_node, max_depth}, dir.path, b.nodes, b.error,
                        [&](double f) { b.progress.push_back(f); });
    return b;
}

std::vector<PointRecord> tile(const TempDir& dir, const TileNode& n) {
    InFile in;
    EXPECT_TRUE(in.open(dir.path / n.file));
    std::vector<PointRecord> out;
    PointRecord r;
    while (read_point_record(in, r, false, true)) out.push_back(r);
    return out;
}

// Nothing but tiles stays behind, and each tile holds what its node says.
void expect_clean(const TempDir& dir, const std::vector<TileNode>& nodes) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.insert(e.path().filename().string());
    std::set<std::string> want;
    for (const auto& n : nodes) {
        want.insert(n.file);
        EXPECT_EQ(std::filesystem::file_size(dir.path / n.file), n.point_count * 16) << n.file;
    }
    EXPECT_EQ(names, want);
}

std::vector<PointRecord> numbered(size_t n, float x = 0, float y = 0, float z = 0) {
    std::vector<PointRecord> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = {x, y, z, 0xFFFFFFFFu, static_cast<float>(i)};
    return v;
}

TEST(Octree, CountAtTheBudgetIsOneLeaf) {
    TempDir dir;
    auto pts = numbered(10);
    for (size_t i = 0; i < pts.size(); ++i) pts[i].x = static_cast<float>(i);
    const Built b = build(dir, pts, 10);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.nodes.size(), 1u);
    EXPECT_EQ(b.nodes[0].parent, -1);
    EXPECT_EQ(b.nodes[0].point_count, 10u);
    EXPECT_EQ(b.nodes[0].file, "node_0.bin");
    for (int c : b.nodes[0].children) EXPECT_EQ(c, -1);
    EXPECT_EQ(b.progress, std::vector<double>{1.0});
    expect_clean(dir, b.nodes);
}

TEST(Octree, OneMoreSplitsAndTheLastRecordGoesDown) {
    TempDir dir;
    auto pts = numbered(11);
    for (size_t i = 0; i < pts.size(); ++i) pts[i].x = static_cast<float>(i);
    const Built b = build(dir, pts, 10);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.nodes.size(), 2u);
    const auto root = tile(dir, b.nodes[0]);
    ASSERT_EQ(root.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(root[i].intensity, static_cast<float>(i));
    // The last record, (10, 0, 0), is high in x and on the centre plane of
    // the flat y and z extents, which counts as high.
    EXPECT_EQ(b.nodes[0].children[7], 1);
    EXPECT_EQ(b.nodes[1].parent, 0);
    const auto child = tile(dir, b.nodes[1]);
    ASSERT_EQ(child.size(), 1u);
    EXPECT_EQ(child[0].intensity, 10.0f);
    EXPECT_EQ(b.progress.back(), 1.0);
    expect_clean(dir, b.nodes);
}

TEST(Octree, KeptRecordsAreEvenlySpaced) {
    TempDir dir;
    auto pts = numbered(30);
    const Built b = build(dir, pts, 4);
    ASSERT_TRUE(b.ok) << b.error;
    const auto root = tile(dir, b.nodes[0]);
    ASSERT_EQ(root.size(), 4u);
    const float want[] = {0, 7, 15, 22};  // floor(k * 30 / 4)
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(root[k].intensity, want[k]);
}

TEST(Octree, IdenticalPointsMakeAThirteenNodeChain) {
    TempDir dir;
    const uint32_t per = 3;
    const size_t n = 12 * per + 5;
    const Built b = build(dir, numbered(n, 2, 2, 2), per);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.nodes.size(), 13u);
    for (size_t d = 0; d < 13; ++d) {
        EXPECT_EQ(b.nodes[d].id, static_cast<int>(d));
        EXPECT_EQ(b.nodes[d].parent, static_cast<int>(d) - 1);
        if (d < 12) {
            EXPECT_EQ(b.nodes[d].children[7], static_cast<int>(d + 1));
            EXPECT_EQ(b.nodes[d].point_count, per);
        }
    }
    EXPECT_EQ(b.nodes[12].point_count, 5u);  // depth 12 keeps all that is left
    expect_clean(dir, b.nodes);
}

TEST(Octree, ZeroBudgetPushesEverythingToDepthTwelve) {
    TempDir dir;
    const Built b = build(dir, numbered(5, 1, 1, 1), 0);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.nodes.size(), 13u);
    for (size_t d = 0; d < 12; ++d) EXPECT_EQ(b.nodes[d].point_count, 0u);
    EXPECT_EQ(b.nodes[12].point_count, 5u);
    expect_clean(dir, b.nodes);
}

TEST(Octree, TwoOctantsGiveTwoChildrenInOctantOrder) {
    TempDir dir;
    const uint32_t per = 100;
    std::vector<PointRecord> pts;
    for (size_t i = 0; i < 3 * per; ++i) {
        const float v = (i % 2) ? 10.0f : 0.0f;  // alternate between the low and the high corner
        pts.push_back({v, v, v, 0xFFFFFFFFu, 0});
    }
    const Built b = build(dir, pts, per);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.nodes.size(), 3u);
    const std::array<int32_t, 8> want = {1, -1, -1, -1, -1, -1, -1, 2};
    EXPECT_EQ(b.nodes[0].children, want);
    EXPECT_EQ(b.nodes[1].bounds.max[0], 5.0f);
    EXPECT_EQ(b.nodes[2].bounds.min[0], 5.0f);
    EXPECT_EQ(b.nodes[1].point_count + b.nodes[2].point_count, 2 * per);
    expect_clean(dir, b.nodes);
}

// A wide tree, built in parallel, must number its nodes in depth-first
// pre-order and lose no point.
TEST(Octree, ParallelBuildKeepsPreOrderAndEveryPoint) {
    TempDir dir;
    std::vector<PointRecord> pts;
    uint32_t s = 1;
    for (int i = 0; i < 20000; ++i) {
        auto rnd = [&] { s = s * 1664525u + 1013904223u; return static_cast<float>(s >> 8) / 16777216.0f; };
        pts.push_back({rnd(), rnd(), rnd(), 0xFFFFFFFFu, static_cast<float>(i)});
    }
    const Built b = build(dir, pts, 50);
    ASSERT_TRUE(b.ok) << b.error;
    uint64_t total = 0;
    std::multiset<float> seen;
    for (size_t i = 0; i < b.nodes.size(); ++i) {
        const TileNode& n = b.nodes[i];
        EXPECT_EQ(n.id, static_cast<int>(i));
        total += n.point_count;
        int last = n.id;
        for (int o = 0; o < 8; ++o) {
            const int c = n.children[static_cast<size_t>(o)];
            if (c < 0) continue;
            EXPECT_GT(c, last);  // children in octant order, each after the previous subtree
            EXPECT_EQ(b.nodes[static_cast<size_t>(c)].parent, n.id);
            last = c;
        }
        for (const auto& r : tile(dir, n)) {
            seen.insert(r.intensity);
            for (int a = 0; a < 3; ++a) {
                const float p[3] = {r.x, r.y, r.z};
                EXPECT_GE(p[a], n.bounds.min[a]);
                EXPECT_LE(p[a], n.bounds.max[a]);
            }
        }
    }
    EXPECT_EQ(total, pts.size());
    EXPECT_EQ(seen.size(), pts.size());
    expect_clean(dir, b.nodes);
    // Progress of the root pass rises in half-per-cent steps to 1.
    ASSERT_GE(b.progress.size(), 100u);
    EXPECT_EQ(b.progress.back(), 1.0);
}

TEST(Octree, OctantOfTheCentrePlaneIsHigh) {
    const float c[3] = {0, 0, 0};
    EXPECT_EQ(octant_of({0, 0, 0, 0, 0}, c), 7);
    EXPECT_EQ(octant_of({-1, 0, -1, 0, 0}, c), 2);
    EXPECT_EQ(octant_of({std::nanf(""), 1, 1, 0, 0}, c), 6);
}

TEST(Octree, ShortSpillFileIsReported) {
    TempDir dir;
    const auto spill = dir.path / "_spill_root.bin";
    testing::write_bytes(spill, std::vector<unsigned char>(16 * 5, 0));
    BoundingBox box;
    box.add(0, 0, 0);
    std::vector<TileNode> nodes;
    std::string error;
    EXPECT_FALSE(build_octree(spill, box, 9, false, true, {2, 12}, dir.path, nodes, error));
    EXPECT_EQ(error, "unexpected end of '" + spill.string() + "'");
}

}  // namespace
}  // namespace tiler

namespace tiler {
namespace {

// A full disk under a tile or a spill file: the build stops with the
// system's reason instead of leaving short files that look finished. The
// points form one chain of octants 7: the root's pass writes the tiles of
// keys 0 and 1 and the spill file below key 1; the pass over that file
// writes the tiles of keys 2 and 3 and the spill file below key 3.
TEST(Octree, WriteFailuresStopTheBuild) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* victim : {"_tile_0.bin", "_tile_1.bin", "_spill_1_7.bin", "_tile_3.bin", "_spill_3_7.bin"}) {
        TempDir dir;
        std::filesystem::create_symlink("/dev/full", dir.path / victim);
        const Built b = build(dir, numbered(300000, 1, 1, 1), 3);
        EXPECT_FALSE(b.ok) << victim;
        EXPECT_NE(b.error.find("No space left on device"), std::string::npos) << victim << ": " << b.error;
    }
}

}  // namespace
}  // namespace tiler

namespace tiler {
namespace {

// The tree as the rules give it, built serially in memory: each node keeps
// the records at floor(k * count / per_node) of those that reach it, in
// their order, and hands the rest to its octants in the same order.
struct RefNode {
    int parent = -1;
    BoundingBox bounds;
    std::array<int, 8> children = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<PointRecord> tile;
};

int ref_build(const std::vector<PointRecord>& recs, const BoundingBox& cell, int depth, int parent, uint32_t per_node,
              std::vector<RefNode>& out, std::vector<double>* progress) {
    const int id = static_cast<int>(out.size());
    out.push_back({});
    out.back().parent = parent;
    out.back().bounds = cell;
    const uint64_t count = recs.size();
    if (count <= per_node || depth >= 12) {
        out.back().tile = recs;
        if (progress) progress->push_back(1.0);
        return id;
    }
    const double step = static_cast<double>(count) / per_node;
    const float centre[3] = {cell.centre(0), cell.centre(1), cell.centre(2)};
    std::array<std::vector<PointRecord>, 8> octants;
    std::vector<PointRecord> kept_records;
    uint64_t kept = 0;
    double last = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (kept < per_node && i == static_cast<uint64_t>(static_cast<double>(kept) * step)) {
            kept_records.push_back(recs[i]);
            ++kept;
        } else {
            octants[static_cast<size_t>(octant_of(recs[i], centre))].push_back(recs[i]);
        }
        const double f = static_cast<double>(i + 1) / static_cast<double>(count);
        if (progress && (f - last >= 0.005 || f >= 1.0)) {
            progress->push_back(f);
            last = f;
        }
    }
    out[static_cast<size_t>(id)].tile = std::move(kept_records);
    for (int o = 0; o < 8; ++o) {
        if (octants[static_cast<size_t>(o)].empty()) continue;
        const int c = ref_build(octants[static_cast<size_t>(o)], child_cell(cell, o), depth + 1, id, per_node, out,
                                nullptr);
        out[static_cast<size_t>(id)].children[static_cast<size_t>(o)] = c;
    }
    return id;
}

// The tree built from pts holds exactly the nodes, and each tile exactly
// the records in their order, that the rules give.
void expect_rules_tree(const TempDir& d, const Built& b, const std::vector<PointRecord>& pts, uint32_t per_node,
                       std::vector<RefNode>& ref) {
    BoundingBox box;
    for (const auto& p : pts) box.add(p.x, p.y, p.z);
    std::vector<double> ref_progress;
    ref.clear();
    ref_build(pts, box, 0, -1, per_node, ref, &ref_progress);
    ASSERT_EQ(b.nodes.size(), ref.size()) << per_node;
    EXPECT_EQ(b.progress, ref_progress);
    for (size_t i = 0; i < ref.size(); ++i) {
        const TileNode& n = b.nodes[i];
        EXPECT_EQ(n.parent, ref[i].parent) << i;
        for (int o = 0; o < 8; ++o) EXPECT_EQ(n.children[static_cast<size_t>(o)], ref[i].children[static_cast<size_t>(o)]);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(n.bounds.min[a], ref[i].bounds.min[a]);
            EXPECT_EQ(n.bounds.max[a], ref[i].bounds.max[a]);
        }
        ASSERT_EQ(n.point_count, ref[i].tile.size()) << i;
        const auto got = tile(d, n);
        ASSERT_EQ(got.size(), ref[i].tile.size()) << i;
        for (size_t j = 0; j < got.size(); ++j) {
            ASSERT_EQ(got[j].intensity, ref[i].tile[j].intensity) << i << " " << j;
            ASSERT_EQ(std::memcmp(&got[j].x, &ref[i].tile[j].x, 12), 0) << i << " " << j;
        }
    }
    expect_clean(d, b.nodes);
}

// A root of several large blocks and deep nodes of many small ones: every
// tile holds exactly the records, in the order, that the rules give, and
// the root reports the same progress.
TEST(Octree, ManyBlocksGiveTheTilesTheRulesGive) {
    std::vector<PointRecord> pts;
    uint32_t s = 7;
    auto rnd = [&] { s = s * 1664525u + 1013904223u; return static_cast<float>(s >> 8) / 16777216.0f; };
    for (int i = 0; i < 600000; ++i) {
        PointRecord p{rnd() * 100, rnd() * 100, rnd() * 10, 0xFFFFFFFFu, static_cast<float>(i)};
        if (i % 3 == 0) p = {1 + rnd() * 0.01f, 2 + rnd() * 0.01f, 3, 0xFFFFFFFFu, static_cast<float>(i)};  // a dense cluster
        if (i % 17 == 0) p = {50, 50, 5, 0xFFFFFFFFu, static_cast<float>(i)};  // on the centre planes
        pts.push_back(p);
    }
    for (uint32_t per_node : {2000u, 150000u}) {
        TempDir d;
        const Built b = build(d, pts, per_node);
        ASSERT_TRUE(b.ok) << b.error;
        std::vector<RefNode> ref;
        expect_rules_tree(d, b, pts, per_node, ref);
    }
}

// Below the root's pass, a node whose octants each hold few enough of its
// records to be leaves is split without counting them first. Each cell of
// the second level here holds a few records in each of seven octants and
// one lone record in the eighth, somewhere in its sequence: where the node
// keeps that record, the octant ends empty and has no child, and elsewhere
// it is a child of one record.
TEST(Octree, LeafChildrenThatEndEmptyAreDropped) {
    constexpr uint32_t per_node = 10;
    std::vector<PointRecord> pts;
    uint32_t s = 99;
    auto rnd = [&] { s = s * 1664525u + 1013904223u; return s >> 8; };
    pts.push_back({0, 0, 0, 0xFFFFFFFFu, 0});
    pts.push_back({100, 100, 100, 0xFFFFFFFFu, 0});
    for (int cell = 0; cell < 64; ++cell) {
        const float base[3] = {25.0f * static_cast<float>(cell & 3), 25.0f * static_cast<float>((cell >> 2) & 3),
                               25.0f * static_cast<float>(cell >> 4)};
        for (int o = 0; o < 7; ++o)
            for (int k = 0; k < 8; ++k) {
                PointRecord p;
                p.x = base[0] + ((o & 1) ? 14.0f : 2.0f) + static_cast<float>(rnd() % 100) * 0.09f;
                p.y = base[1] + ((o & 2) ? 14.0f : 2.0f) + static_cast<float>(rnd() % 100) * 0.09f;
                p.z = base[2] + ((o & 4) ? 14.0f : 2.0f) + static_cast<float>(rnd() % 100) * 0.09f;
                pts.push_back(p);
            }
        pts.push_back({base[0] + 20, base[1] + 20, base[2] + 20, 0xFFFFFFFFu, 0});  // the lone record
    }
    // A shuffled file order puts each lone record at its own place in its cell's sequence.
    for (size_t i = pts.size() - 1; i > 2; --i) std::swap(pts[i], pts[2 + rnd() % (i - 1)]);
    for (size_t i = 0; i < pts.size(); ++i) pts[i].intensity = static_cast<float>(i);
    TempDir d;
    const Built b = build(d, pts, per_node);
    ASSERT_TRUE(b.ok) << b.error;
    std::vector<RefNode> ref;
    expect_rules_tree(d, b, pts, per_node, ref);
    // Both outcomes occur: cells of the second level without an eighth
    // child and cells with one.
    int without = 0, with = 0;
    for (const RefNode& n : ref) {
        if (n.parent < 0 || ref[static_cast<size_t>(n.parent)].parent < 0 ||
            ref[static_cast<size_t>(ref[static_cast<size_t>(n.parent)].parent)].parent >= 0)
            continue;  // depth 2 only
        (n.children[7] < 0 ? without : with) += 1;
    }
    EXPECT_GT(without, 0);
    EXPECT_GT(with, 0);
}

}  // namespace
}  // namespace tiler

namespace tiler {
namespace {

// Records whose file changes between the counting pass and the writing pass:
// the first pass over them sees `before`, every later one `after`.
class ChangingRecords : public RecordSource {
public:
    ChangingRecords(std::vector<PointRecord> before, std::vector<PointRecord> after)
        : before_(std::move(before)), after_(std::move(after)) {}
    bool fill(uint64_t first, size_t n, unsigned char* out, std::string&) const override {
        const bool first_pass = served_.fetch_add(n) < before_.size();
        const std::vector<PointRecord>& v = first_pass ? before_ : after_;
        for (size_t j = 0; j < n; ++j) pack_point_record(v[first + j], false, true, out + 16 * j);
        return true;
    }
    std::string name() const override { return "scan.las"; }

private:
    std::vector<PointRecord> before_, after_;
    mutable std::atomic<uint64_t> served_{0};
};

// A record that reaches a cell where none did while they were counted ends
// the build with a message, not with a write through a node that is not there.
TEST(Octree, RecordsThatChangeBetweenPassesAreReported) {
    TempDir dir;
    std::vector<PointRecord> before = numbered(100, 1, 1, 1), after = before;
    after[51].x = after[51].y = after[51].z = 9;  // octant 7 of the root, which held nothing
    ChangingRecords records(before, after);
    BoundingBox box;
    box.add(0, 0, 0);
    box.add(10, 10, 10);
    std::vector<TileNode> nodes;
    std::string error;
    EXPECT_FALSE(build_octree(records, box, before.size(), false, true, {2, 12}, dir.path, nodes, error));
    EXPECT_EQ(error, "'scan.las' changed while it was read");
}

}  // namespace
}  // namespace tiler
