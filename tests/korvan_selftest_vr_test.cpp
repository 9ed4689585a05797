// korvan started as a process with the self-test of the VR mapping and with
// --vr: on an empty scene (the first three checks, and VR asked for without
// an OpenXR runtime) and on the editing fixture model standing on ground
// (every check, the model back where it was afterwards).

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/editing_fixture_gltf.h"
#include "tests/support/selftest_run.h"

namespace {

struct VrMapSelfTest : SelfTestRun {
    // No OpenXR runtime: the loader finds none at this path.
    ChildResult run_without_runtime(std::vector<std::string> args) {
        args.insert(args.begin(), KORVAN_EXE);
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}, {"XR_RUNTIME_JSON", "/nonexistent/runtime.json"}},
                         90.0);
    }
};

// The "[placement] sum ..." line: every mesh instance's world matrix summed.
std::string placement_sum(const std::string& out) {
    const std::vector<std::string> lines = lines_with(out, "[placement] sum ");
    return lines.size() == 1 ? lines[0] : std::string("(no single placement line)");
}

}  // namespace

TEST_F(VrMapSelfTest, AnEmptySceneRunsTheFirstThreeChecksAndVrSaysItIsNotAvailable) {
    const auto start = std::chrono::steady_clock::now();
    ChildResult r = run_without_runtime({"--vr-map-test", "--vr", "--light-test", "--quit-after", "3"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exit_code, 2) << "the lighting check could not run\n" << r.out << r.err;

    const std::vector<std::string> vr = lines_with(r.out, "[vr] ");
    ASSERT_EQ(vr.size(), 5u) << r.out;
    EXPECT_TRUE(vr[0].starts_with("[vr] head lands ")) << vr[0];
    EXPECT_NE(vr[0].find(", up is +Z 1, 1 m = 1 m in the scene;"), std::string::npos) << vr[0];
    EXPECT_TRUE(vr[1].starts_with("[vr] teleport arc: ")) << vr[1];
    EXPECT_TRUE(vr[1].ends_with("  ok")) << vr[1];
    EXPECT_TRUE(vr[2].starts_with("[vr] two hands: ")) << vr[2];
    EXPECT_TRUE(vr[2].ends_with("  ok")) << vr[2];
    EXPECT_EQ(vr[3], "[vr] mapping OK");
    // --vr runs after the mapping test and logs why VR did not start.
    EXPECT_TRUE(vr[4].starts_with("[vr] No VR runtime found.")) << vr[4];
    // The lighting check says it cannot run without a CAD model; --vr keeps
    // the window open, so --quit-after ended the run.
    EXPECT_NE(r.out.find("\n[selftest] --light-test cannot run: the scene has no CAD model\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("[light]"), std::string::npos) << r.out;
    EXPECT_GE(seconds, 3.0);
}

TEST_F(VrMapSelfTest, EveryCheckPassesOnTheFixtureAndTheModelIsPutBack) {
    // The fixture stands on ground, a second model loaded after it: the arc
    // thrown from 3 m above the fixture flies past its parts and comes down
    // about 7 m ahead. The ground's centre lies far to the left of the
    // frames the frame check spans.
    const std::string plant = write_editing_fixture_gltf(data.path.string());
    const std::string ground =
        fixture_detail::write_gltf(data.path.string(), "ground", fixture_box("Ground", 0, -0.05f, -25, 60, 0.1f, 80));
    ChildResult r = run({"--vr-map-test", "--placement-sum", "--quit-after", "4", plant, ground});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> vr = lines_with(r.out, "[vr] ");
    ASSERT_EQ(vr.size(), 13u) << r.out;
    const char* starts[] = {"[vr] head lands ",
                            "[vr] teleport arc: ",
                            "[vr] two hands: ",
                            "[vr] riding: rider off by ",
                            "[vr] arc from 3 m above the model: lands ",
                            "[vr] hand inside a part: 16 of 16 found the part around the point",
                            "[vr] touch: 5 mm above a surface touches, 2 m above the model touches nothing",
                            "[vr] hand-over: touching another part does nothing, touching the held part takes it "
                            "to the left hand yes",
                            "[vr] poses: open hand gun 0, fist gun 0, finger gun 1 (L 1, thumb ",
                            "[vr] pointing up: point 1, direction up ",
                            "[vr] fist: an L reads 0, a fist 1",
                            "[vr] frame select: wide 16 parts, right half "};
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_TRUE(vr[i].starts_with(starts[i])) << vr[i];
        if (i > 0) {
            EXPECT_TRUE(vr[i].ends_with("  ok")) << vr[i];
        }
    }
    EXPECT_EQ(vr[12], "[vr] mapping OK");

    // The same fixture untouched, with VR asked for and no runtime: the
    // placements come out the same, so the test put the model back.
    ChildResult untouched = run_without_runtime({"--vr", "--placement-sum", "--quit-after", "4", plant, ground});
    ASSERT_EQ(untouched.exit_code, 0) << untouched.out << untouched.err;
    EXPECT_EQ(placement_sum(r.out), placement_sum(untouched.out));
    const std::vector<std::string> vr_line = lines_with(untouched.out, "[vr] ");
    ASSERT_EQ(vr_line.size(), 1u) << untouched.out;
    EXPECT_TRUE(vr_line[0].starts_with("[vr] No VR runtime found.")) << vr_line[0];
}
