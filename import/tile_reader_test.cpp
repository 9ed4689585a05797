#include "import/tile_reader.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "import/splat_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

struct Tile {
    int64_t id;
    std::vector<int64_t> children;
    std::vector<glm::vec3> points;
    uint64_t claimed = UINT64_MAX;  // "pointCount" when it differs from the points written
    bool write = true;
};

// A tile directory in vardo's layout: records x y z [colour] [intensity].
struct TileDir {
    TempDir tmp;
    json manifest = {{"version", 1}, {"format", "vardo-tiles-v1"}, {"upAxis", "z"},
                     {"hasColour", false}, {"hasIntensity", false}, {"origin", {0, 0, 0}}, {"nodes", json::array()}};
    uint32_t colour_word = 0x00112233u;

    void add(const Tile& t) {
        const std::string file = "node_" + std::to_string(t.id) + ".bin";
        json node = {{"id", t.id}, {"parent", -1}, {"children", t.children},
                     {"pointCount", t.claimed != UINT64_MAX ? t.claimed : t.points.size()}, {"file", file}};
        manifest["nodes"].push_back(node);
        if (!t.write) return;
        std::string bytes;
        for (size_t i = 0; i < t.points.size(); ++i) {
            append_raw(bytes, t.points[i].x), append_raw(bytes, t.points[i].y), append_raw(bytes, t.points[i].z);
            if (manifest["hasColour"].get<bool>()) append_raw(bytes, colour_word);
            if (manifest["hasIntensity"].get<bool>()) append_raw(bytes, float(i) + 0.5f);
        }
        write_bytes(tmp.file(file), bytes);
    }
    PointReadResult read(uint64_t budget, PointSet& p, std::atomic<float>* progress = nullptr) {
        write_bytes(tmp.file("manifest.json"), manifest.dump());
        return read_tile_manifest(tmp.path.string(), budget, p, progress);
    }
};

std::vector<glm::vec3> points_with(float tag, size_t n) {
    std::vector<glm::vec3> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = glm::vec3(tag, float(i), 0.0f);
    return v;
}

TEST(TileReader, BudgetTakesWholeLevelsThenSamplesTheFirstThatDoesNotFit) {
    TileDir d;
    d.add({0, {1, 2, 3, 4, 5, 6, 7, 8}, points_with(0, 100000)});
    for (int c = 1; c <= 8; ++c) d.add({c, c == 1 ? std::vector<int64_t>{9} : std::vector<int64_t>{-1}, points_with(float(c), 100000)});
    d.add({9, {}, {}, 5000, false});  // deeper level: never opened
    PointSet p;
    std::atomic<float> progress{0.0f};
    const PointReadResult r = d.read(500000, p, &progress);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(p.positions.size(), 500000u);
    EXPECT_EQ(p.source_points, 905000u);
    EXPECT_FLOAT_EQ(progress.load(), 1.0f);
    std::vector<size_t> per_node(10, 0);
    for (const glm::vec3& q : p.positions) ++per_node[size_t(q.x)];
    EXPECT_EQ(per_node[0], 100000u);
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(per_node[size_t(c)], 50000u) << c;
    // Sampled evenly: every second record of a child.
    EXPECT_EQ(p.positions[100000 + 1].y, 2.0f);
}

TEST(TileReader, BudgetZeroIsNoLimitAndSharedChildrenAreReadOnce) {
    TileDir d;
    d.add({0, {1, 2, -1}, points_with(0, 10)});  // -1: an empty octant
    d.add({1, {2}, points_with(1, 20)});
    d.add({2, {1}, points_with(2, 30)});  // child of 0 and of 1: read once
    d.add({3, {}, points_with(3, 40)});   // not reachable from 0
    // A budget of 0 is no limit, as for the other point readers: every
    // reachable node is read whole, as with a budget above all points.
    for (uint64_t budget : {uint64_t(0), uint64_t(1000000)}) {
        PointSet all;
        ASSERT_TRUE(d.read(budget, all).ok) << budget;
        EXPECT_EQ(all.positions.size(), 60u) << budget;
        EXPECT_EQ(all.source_points, 100u) << budget;
    }
}

TEST(TileReader, AxesColourIntensityAndOrigin) {
    for (const char* up : {"y", "z"}) {
        TileDir d;
        d.manifest["upAxis"] = up;
        d.manifest["hasColour"] = true;
        d.manifest["hasIntensity"] = true;
        d.manifest["origin"] = {6789012, -5, 100000};
        d.add({0, {}, {glm::vec3(1, 2, 3)}});
        PointSet p;
        ASSERT_TRUE(d.read(10, p).ok);
        ASSERT_EQ(p.positions.size(), 1u);
        EXPECT_EQ(p.positions[0], std::string(up) == "y" ? glm::vec3(1, -3, 2) : glm::vec3(1, 2, 3));
        EXPECT_EQ(p.colors, std::vector<uint32_t>{0xFF112233u});
        EXPECT_EQ(p.intensities, std::vector<float>{0.5f});
        EXPECT_EQ(p.origin, glm::dvec3(6789012, -5, 100000));
    }
    // Without "upAxis" the tiles are "y" up; without colour nothing is filled.
    TileDir d;
    d.manifest.erase("upAxis");
    d.manifest["origin"] = {1, 2};  // not three values: origin left alone
    d.add({0, {}, {glm::vec3(1, 2, 3)}});
    PointSet p;
    p.origin = glm::dvec3(9);
    ASSERT_TRUE(d.read(10, p).ok);
    EXPECT_EQ(p.positions[0], glm::vec3(1, -3, 2));
    EXPECT_TRUE(p.colors.empty());
    EXPECT_EQ(p.origin, glm::dvec3(9));
}

TEST(TileReader, LongerTilesAreFineShorterOrMissingOnesAreNot) {
    {
        TileDir d;
        d.add({0, {}, points_with(0, 10), 8});  // the file holds 2 records more than claimed
        PointSet p;
        ASSERT_TRUE(d.read(100, p).ok);
        EXPECT_EQ(p.positions.size(), 8u);
    }
    struct Case {
        Tile tile;
    } cases[] = {
        {{0, {}, points_with(0, 10), 11}},
        {{0, {}, points_with(0, 10), 1000000000000000ull}},  // a huge claim costs no allocation
        {{0, {}, points_with(0, 10), UINT64_MAX, false}},
    };
    for (const Case& c : cases) {
        TileDir d;
        d.add(c.tile);
        PointSet p;
        const PointReadResult r = d.read(UINT64_MAX, p);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "a tile file is missing or truncated");
    }
}

TEST(TileReader, TheStatusNoteNamesTheUnitsVardoConverted) {
    struct Case {
        const char* manifest;
        const char* note;
    };
    const Case cases[] = {
        {R"({"sourceUnits":{"horizontal":{"name":"foot","metres":0.3048},"vertical":{"name":"foot","metres":0.3048}}})",
         "feet converted to metres"},
        {R"({"sourceUnits":{"horizontal":{"name":"US survey foot","metres":0.3048006096012192}}})",
         "feet converted to metres"},
        {R"({"sourceUnits":{"horizontal":{"name":"metre","metres":1},"vertical":{"name":"foot","metres":0.3048}}})",
         "feet converted to metres"},
        {R"({"sourceUnits":{"horizontal":{"name":"kilometre","metres":1000}}})", "kilometre converted to metres"},
        {R"({"sourceUnits":{"horizontal":{"name":"metre","metres":1}}})", ""},
        {R"({"sourceUnits":"foot"})", ""},
        {R"({"hasColour":true})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(converted_units_note(json::parse(c.manifest)), c.note) << c.manifest;
}

TEST(TileReader, BadManifests) {
    struct Case {
        std::string manifest;  // empty: none written
        std::string error;     // prefix of the message
    } cases[] = {
        {"", "missing manifest.json"},
        {"{not json", "unrecognised tile manifest"},
        {R"({"format":"other"})", "unrecognised tile manifest"},
        {R"({"format":"vardo-tiles-v1"})", "tile manifest has no nodes"},
        {R"({"format":"vardo-tiles-v1","nodes":[]})", "tile manifest has no nodes"},
        {R"({"format":"vardo-tiles-v1","hasColour":1,"nodes":[{}]})", "[json.exception.type_error"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"children":["a"]}]})", "[json.exception.type_error"},
        {R"({"format":"vardo-tiles-v1","nodes":[5]})", "[json.exception.type_error"},
        {R"([1,2])", "[json.exception.type_error"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"pointCount":1,"file":"../outside.bin"}]})",
         "tile manifest names a file outside the tile directory: ../outside.bin"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"pointCount":1,"file":"/etc/passwd"}]})",
         "tile manifest names a file outside the tile directory: /etc/passwd"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"pointCount":1,"file":"a/../../b"}]})",
         "tile manifest names a file outside the tile directory"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"id":999999999999}]})", "tile manifest node id out of range"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"pointCount":18446744073709551615},{"pointCount":1}]})",
         "tile manifest point counts overflow"},
        // Child links that no tree of tiles has.
        {R"({"format":"vardo-tiles-v1","nodes":[{"id":0,"children":[0]}]})",
         "tile manifest has a bad child link: node 0 lists 0"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"id":0,"children":[1]},{"id":1,"children":[1]}]})",
         "tile manifest has a bad child link: node 1 lists 1"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"id":0,"children":[7]},{"id":1}]})",
         "tile manifest has a bad child link: node 0 lists 7"},
        {R"({"format":"vardo-tiles-v1","nodes":[{"id":0,"children":[99999]}]})",
         "tile manifest has a bad child link: 99999"},
        {"{\"format\":\"vardo-tiles-v1\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "manifest.json: JSON nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        if (!c.manifest.empty()) write_bytes(tmp.file("manifest.json"), c.manifest);
        PointSet p;
        const PointReadResult r = read_tile_manifest(tmp.path.string(), 100, p);
        EXPECT_FALSE(r.ok) << c.manifest;
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.manifest << " -> " << r.error;
    }
}

TEST(TileReader, ATileLinkedFromOutsideTheDirectoryIsRefused) {
    TileDir d;
    d.add({0, {1}, points_with(0, 3)});
    d.add({1, {}, points_with(1, 3)});
    // node_1.bin becomes a link to a file of the same bytes outside.
    TempDir outside;
    const std::filesystem::path tile = d.tmp.path / "node_1.bin";
    const std::filesystem::path target = outside.path / "node_1.bin";
    std::filesystem::copy_file(tile, target);
    std::filesystem::remove(tile);
    std::filesystem::create_symlink(target, tile);
    PointSet p;
    const PointReadResult r = d.read(100, p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "tile manifest names a file outside the tile directory: node_1.bin");
    // A link that stays inside the directory is read.
    std::filesystem::remove(tile);
    std::filesystem::copy_file(target, d.tmp.path / "real_1.bin");
    std::filesystem::create_symlink(d.tmp.path / "real_1.bin", tile);
    PointSet q;
    ASSERT_TRUE(d.read(100, q).ok);
    EXPECT_EQ(q.positions.size(), 6u);
}

TEST(TileReader, IdsMayComeOutOfOrderWithGaps) {
    TileDir d;
    d.add({3, {}, points_with(3, 4)});
    d.add({0, {3}, points_with(0, 2)});
    PointSet p;
    ASSERT_TRUE(d.read(100, p).ok);
    EXPECT_EQ(p.positions.size(), 6u);
    EXPECT_EQ(p.positions[0].x, 0.0f);  // root first
    EXPECT_EQ(p.positions[5].x, 3.0f);
}

TEST(TileReader, ACancelledReadStopsBeforeTheNextTile) {
    TileDir d;
    d.add({0, {1, 2}, points_with(0, 10)});
    d.add({1, {}, points_with(1, 10)});
    d.add({2, {}, points_with(2, 10)});
    write_bytes(d.tmp.file("manifest.json"), d.manifest.dump());
    std::atomic<bool> cancel{true};
    std::atomic<float> progress{0.0f};
    PointSet p;
    const PointReadResult r = read_tile_manifest(d.tmp.path.string(), 100, p, &progress, &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cancelled");
    EXPECT_EQ(progress.load(), 0.0f);
    cancel = false;
    PointSet q;
    EXPECT_TRUE(read_tile_manifest(d.tmp.path.string(), 100, q, nullptr, &cancel).ok);
    EXPECT_EQ(q.positions.size(), 30u);
}

}  // namespace

TEST(TileReader, PointsThatAreNotFiniteAreDroppedAndCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    TileDir d;
    d.manifest["hasColour"] = true;
    d.manifest["hasIntensity"] = true;
    d.add({0, {1}, {{1, 2, 3}, {nan, 0, 0}, {4, 5, 6}}});
    d.add({1, {}, {{0, inf, 0}, {7, 8, 9}, {0, 0, -inf}}});
    PointSet p;
    ASSERT_TRUE(d.read(0, p).ok);
    EXPECT_EQ(p.dropped_non_finite, 3u);
    ASSERT_EQ(p.positions.size(), 3u);
    ASSERT_EQ(p.colors.size(), 3u);
    ASSERT_EQ(p.intensities.size(), 3u);
    EXPECT_EQ(p.positions[0], glm::vec3(1, 2, 3));
    EXPECT_EQ(p.positions[1], glm::vec3(4, 5, 6));
    EXPECT_EQ(p.positions[2], glm::vec3(7, 8, 9));
    // Each kept point keeps its own intensity (its index in its tile + 0.5).
    EXPECT_EQ(p.intensities[0], 0.5f);
    EXPECT_EQ(p.intensities[1], 2.5f);
    EXPECT_EQ(p.intensities[2], 1.5f);
    EXPECT_EQ(p.source_points, 6u);
}
