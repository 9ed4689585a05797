// korvan started with a splat PLY on its command line: the file goes through
// the import job and the hand-over into the scene.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"

namespace {

const std::string korvan = KORVAN_EXE;

SplatSet grid_of_splats(int side) {
    SplatSet set;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y) {
            SplatRecord r;
            r.position = glm::vec3(float(x) * 0.1f, float(y) * 0.1f, 0.0f);
            r.scale = glm::vec3(0.05f);
            r.opacity = 0.9f;
            r.color = glm::vec3(1.0f, 0.2f, 0.2f);
            set.splats.push_back(r);
        }
    return set;
}

}  // namespace

TEST(KorvanImport, SplatPlyOnTheCommandLineIsLoaded) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string scan = data.path() + "/scan.ply";
    SplatSet set = grid_of_splats(20);
    set.splats[3].opacity = 0.001f;  // culled on the way in
    ASSERT_EQ(save_ply(scan, set, PointMask{}, glm::dvec3(0.0)), 400);
    ChildResult r = run_child({korvan, "--quit-after", "10", scan}, {{"LOCALAPPDATA", data.path()}}, 60.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[import] culled 1 invisible splats\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loaded 399 splats from: " + scan + "\n"), std::string::npos) << r.out;
}

namespace {
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The cache entries of the data folder with the given ending.
int cache_entries(const std::string& data, const std::string& ending) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data + "/KORVAN/cache")) {
        const std::string name = e.path().filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) ++n;
    }
    return n;
}
}  // namespace

TEST(KorvanImport, AScanGoesThroughVardoOnceAndThenComesFromTheCache) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    std::error_code ec;
    const std::string scan =
        std::filesystem::weakly_canonical(std::string(KORVAN_TESTDATA) + "/e57/bunnyInt32.e57", ec).string();
    if (!std::filesystem::exists(scan)) GTEST_SKIP() << "no test data at " << scan;
    TempDir data;
    ChildResult first = run_child({korvan, "--quit-after", "10", scan}, {{"LOCALAPPDATA", data.path()}}, 90.0);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_EQ(count(first.out, "[import] converting: "), 1u) << first.out;
    EXPECT_NE(first.out.find("Loaded 30571 splats from: " + scan + "\n"), std::string::npos) << first.out;
    EXPECT_EQ(cache_entries(data.path(), ".tiles"), 1);
    EXPECT_EQ(cache_entries(data.path(), ".partial"), 0);

    ChildResult second = run_child({korvan, "--quit-after", "10", scan}, {{"LOCALAPPDATA", data.path()}}, 90.0);
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(count(second.out, "[import] converting: "), 0u) << second.out;
    EXPECT_NE(second.out.find("[import] using the cached conversion "), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Loaded 30571 splats from: " + scan + "\n"), std::string::npos) << second.out;
}

TEST(KorvanImport, AnStlFileGoesThroughOstvaneIntoTheCache) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string part = data.path() + "/part.stl";
    std::ofstream(part) << "solid wedge\n"
                           "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
                           "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 1 0 0\nendloop\nendfacet\n"
                           "endsolid wedge\n";
    ChildResult r = run_child({korvan, "--quit-after", "10", part}, {{"LOCALAPPDATA", data.path()}}, 90.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[import] converting: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ostvane"), std::string::npos) << r.out;
    EXPECT_EQ(cache_entries(data.path(), ".glb"), 1);
    EXPECT_EQ(cache_entries(data.path(), ".partial.glb"), 0);
    EXPECT_EQ(r.out.find("Import failed"), std::string::npos) << r.out;
}
