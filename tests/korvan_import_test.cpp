// korvan started with a splat PLY on its command line: the file goes through
// the import job and the hand-over into the scene.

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
