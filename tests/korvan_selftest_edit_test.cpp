// korvan started as a process with the self-tests of primitives,
// antialiasing, bounding boxes, copies, detach and splines: on an empty
// scene, on the editing fixture (alone, with a splat layer, with a second
// model, on a ground) and on scenes that break them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/editing_fixture_gltf.h"
#include "tests/support/selftest_run.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string korvan = KORVAN_EXE;

// A ground of 400 x 400 m whose top is the fixture's floor level (z = 0).
std::string write_ground_gltf(const std::string& dir) {
    const FixtureNode ground = fixture_group("Ground", 0, 0, 0, {fixture_box("Floor", 0, -0.05f, 0, 400, 0.1f, 400)});
    return fixture_detail::write_gltf(dir, "ground", ground);
}

// The self-tests' scene files went into one folder of the run's own, and
// nothing else into the temporary folder.
void expect_one_run_folder_holding(const std::filesystem::path& temp, const std::vector<std::string>& names) {
    std::vector<std::filesystem::path> entries(std::filesystem::directory_iterator(temp), {});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].filename().string().starts_with("korvan-selftest-")) << entries[0];
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(entries[0])) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, names);
    for (const std::string& name : names) {
        const nlohmann::json saved = nlohmann::json::parse(read_file_bytes(entries[0] / name), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << name;
        EXPECT_EQ(saved["format"], "korvan-scene") << name;
    }
}

class EditSelfTest : public ::testing::Test {
protected:
    TempDir data;
    TempDir temp{"korvan-tmp-"};  // the run's TMPDIR
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    }
    ChildResult run(std::vector<std::string> args) {
        args.insert(args.begin(), korvan);
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}, {"TMPDIR", temp.path.string()}}, 120.0);
    }
    std::string plant() { return write_editing_fixture_gltf(data.path.string()); }
};

}  // namespace

TEST_F(EditSelfTest, OnAnEmptySceneEdgesSoftenAndTheOverrideIsSaved) {
    ChildResult r = run({"--aa-test", "--bbox-test", "--spline-list", "--quit-after", "8"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const std::vector<std::string> aa = lines_with(r.out, "[aa] ");
    ASSERT_EQ(aa.size(), 1u) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(aa[0], m, std::regex(R"(\[aa\] hard edge steps: off (\d+), high (\d+) \(OK, softened by AA\))")))
        << aa[0];
    EXPECT_LT(std::stoi(m[2]), std::stoi(m[1])) << aa[0];

    // On the box the antialiasing check added.
    EXPECT_EQ(lines_with(r.out, "[bbox] "),
              (std::vector<std::string>{"[bbox] world bounds with override: OK, wider than computed",
                                        "[bbox] Inspector Size with override: OK, reflects it",
                                        "[bbox] saved scene round trip: OK",
                                        "[bbox] world bounds after turning it off: OK, matches the original",
                                        "[bbox] OK"}));
    // No splines: the summary alone.
    EXPECT_EQ(lines_with(r.out, "[spline] "), std::vector<std::string>{"[spline] models 1 (0 generated)"});
    expect_one_run_folder_holding(temp.path, {"korvan_bbox_test.korvan"});
}

TEST_F(EditSelfTest, PrimitivesCopiesAndDetachOnTheFixtureWithASplatLayer) {
    const std::string splats = data.file("square.ply");
    ASSERT_EQ(save_ply(splats, splat_grid(20, 0.1f, glm::vec3(0.2f, 0.8f, 0.2f)), PointMask{}, glm::dvec3(0.0)), 400);
    ChildResult r = run({"--primitive-test", "--dup-test", "--detach-test", "--quit-after", "8", plant(), splats});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const std::vector<std::string> primitive = lines_with(r.out, "[primitive] ");
    ASSERT_EQ(primitive.size(), 11u) << r.out;
    const char* const kinds[] = {"box", "cylinder", "sphere", "cone", "plane"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(primitive[size_t(i)].starts_with(std::string("[primitive] ") + kinds[i] + " '")) << r.out;
        EXPECT_TRUE(primitive[size_t(i)].ends_with(" triangles")) << r.out;
        EXPECT_TRUE(primitive[size_t(5 + i)].ends_with(std::string(" kind ") + kinds[i] + ", rebuilt from JSON matches"))
            << r.out;
    }
    EXPECT_EQ(primitive.back(), "[primitive] OK (5 round-tripped)");
    expect_one_run_folder_holding(temp.path, {"korvan_primitive_test.korvan"});

    // The copies and the detach work on the first model, the plant.
    const std::vector<std::string> dup = lines_with(r.out, "[dup] ");
    ASSERT_EQ(dup.size(), 8u) << r.out;
    EXPECT_TRUE(dup[0].starts_with("[dup] part 'Container copy' instances 16 -> 17, copy off original by ")) << r.out;
    EXPECT_LT(value_after(dup[0], "copy off original by "), 0.0001f);
    EXPECT_TRUE(dup[0].ends_with(", same parent 1")) << r.out;
    EXPECT_EQ(dup[1].substr(0, 18), "[dup] undo: nodes ");
    EXPECT_TRUE(dup[1].ends_with(", copy hidden 1")) << r.out;
    EXPECT_LT(value_after(dup[2], "off original by "), 0.0001f);
    EXPECT_EQ(dup[3], "[dup] undo: models 6 (was 6)");
    EXPECT_EQ(dup[4], "[dup] cloud copy 'square (2)' 400 splats (original 400)");
    EXPECT_EQ(dup[5], "[dup] undo: clouds 1 splats 400");
    EXPECT_EQ(dup[6], "[dup] folder 'Site' holds 2 items");
    EXPECT_EQ(dup[7], "[dup] OK");

    const std::vector<std::string> detach = lines_with(r.out, "[detach] ");
    ASSERT_EQ(detach.size(), 3u) << r.out;
    // Folder 0 is "Site", which the copy test made first.
    EXPECT_TRUE(detach[0].starts_with("[detach] 'Container' in folder 0: draws 1 part(s), original draws it 0, same "
                                      "drawn count 1, max placement change "))
        << r.out;
    EXPECT_LT(value_after(detach[0], "max placement change "), 0.001f);
    EXPECT_EQ(detach[1], "[detach] undo: models 7, original draws it 1");
    EXPECT_EQ(detach[2], "[detach] OK");
}

TEST_F(EditSelfTest, CopiesAndDetachOnTheFixtureWithASecondModel) {
    const std::string flat = write_flat_fixture_gltf(data.path.string());
    ChildResult r = run({"--dup-test", "--detach-test", "--quit-after", "7", plant(), flat});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> dup = lines_with(r.out, "[dup] ");
    ASSERT_EQ(dup.size(), 6u) << r.out;  // no cloud lines
    EXPECT_EQ(dup[3], "[dup] undo: models 2 (was 2)");
    EXPECT_EQ(dup.back(), "[dup] OK");
    // The plant, the flat model and the plant's copy before the detach.
    const std::vector<std::string> detach = lines_with(r.out, "[detach] ");
    ASSERT_EQ(detach.size(), 3u) << r.out;
    EXPECT_EQ(detach[1], "[detach] undo: models 3, original draws it 1");
    EXPECT_EQ(detach[2], "[detach] OK");
}

TEST_F(EditSelfTest, SplinesOnTheFixtureStandingOnAGround) {
    ChildResult r = run({"--spline-list", "--spline-test", "--quit-after", "9", plant(),
                         write_ground_gltf(data.path.string())});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(lines_with(r.out, "[spline] "), std::vector<std::string>{"[spline] models 2 (0 generated)"});

    const std::vector<std::string> spl = lines_with(r.out, "[spl] ");
    ASSERT_EQ(spl.size(), 9u) << r.out;
    const char* const starts[] = {"[spl] smooth curve ",
                                  "[spl] pipe: ",
                                  "[spl] repeat Container (node ",
                                  "[spl] repeat Container bent round a 25 m circle: ",
                                  "[spl] animate Aircraft 2 s of 4: ",
                                  "[spl] ride Fork_Lifter at 25 %: ",
                                  "[spl] sit on the curve: bottom ",
                                  "[spl] draped: "};
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(spl[i].starts_with(starts[i])) << spl[i];
    EXPECT_NEAR(value_after(spl[1], "hits its top "), 0.5f, 0.02f) << spl[1];
    EXPECT_NE(spl[2].find(") rigid: "), std::string::npos) << spl[2];
    EXPECT_NE(spl[2].find("copies"), std::string::npos) << spl[2];
    EXPECT_NE(spl[3].find("copies"), std::string::npos) << spl[3];
    EXPECT_LT(value_after(spl[4], "2 s of 4: "), 0.05f) << spl[4];
    EXPECT_LT(value_after(spl[5], "at 25 %: "), 0.05f) << spl[5];
    EXPECT_LT(std::fabs(value_after(spl[6], "bottom ")), 0.05f) << spl[6];
    EXPECT_LT(value_after(spl[6], "off the curve by "), 1.0f) << spl[6];
    EXPECT_EQ(spl[8], "[spl] OK");
}

TEST_F(EditSelfTest, ScenesThatBreakTheChecksGetTheirFailureWords) {
    // One part at the root, far behind the antialiasing check's camera: no
    // edge in view, no part inside a group to copy, no group to detach from,
    // no surface for a spline to drape onto.
    const std::string flat = write_flat_fixture_gltf(data.path.string());
    const nlohmann::json doc = {
        {"format", "korvan-scene"},
        {"version", 2},
        {"meshes", {{{"path", flat}, {"absPath", flat}, {"name", "Far block"}, {"trsPos", {-500.0, -300.0, 0.0}}}}}};
    const std::string scene = data.write("far.korvan", doc.dump());
    ChildResult r = run({"--aa-test", "--dup-test", "--detach-test", "--spline-test", "--quit-after", "8", scene});
    ASSERT_EQ(r.exit_code, 2) << "the checks failed\n" << r.out << r.err;
    EXPECT_EQ(lines_with(r.out, "[aa] "),
              std::vector<std::string>{"[aa] hard edge steps: off 0, high 0 (FAILED, no measurable softening)"});
    EXPECT_EQ(lines_with(r.out, "[dup] "),
              (std::vector<std::string>{"[dup] model has no part inside a group to copy", "[dup] FAIL"}));
    EXPECT_EQ(lines_with(r.out, "[detach] "),
              (std::vector<std::string>{"[detach] model has no group holding a part to detach", "[detach] FAIL"}));
    // Without parts of those names the uses act on the whole model.
    const std::vector<std::string> spl = lines_with(r.out, "[spl] ");
    ASSERT_EQ(spl.size(), 9u) << r.out;
    EXPECT_TRUE(spl[2].starts_with("[spl] repeat Container (node -1) rigid: ")) << spl[2];
    int draped = -1, tested = -1;
    ASSERT_EQ(std::sscanf(spl[7].c_str(), "[spl] draped: %d of %d", &draped, &tested), 2) << spl[7];
    EXPECT_LT(draped, 8 * tested / 10) << spl[7];
    EXPECT_EQ(spl[8], "[spl] FAIL");
}
