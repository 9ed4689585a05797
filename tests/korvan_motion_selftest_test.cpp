// korvan started as a process with the self-tests of walking, pivots, part
// trees and multi-selections, on glTF models written here: a site with a
// floor and a nested group of parts, and a model of a single part.

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/splat_writers.h"
#include "tests/support/selftest_run.h"
#include "tests/support/splat_grid.h"

namespace {

// Writes small glTF models, starts korvan on them as a child process and checks what each
// self-test prints. A model is a vector of these nodes, linked by their indexes in it; one writer
// turns it into a binary glTF file in which every part reuses the same cube, moved and stretched
// by its node. Except for the input devices' test, each test writes its model into the fixture's
// data folder first. It then runs the program with --quit-after, requires exit code 0 and picks
// out the output lines by their tag. Line counts are asserted before lines are indexed, so a short
// output ends the test there.
struct GlbNode {
    std::string name;
    // True for a part, which shows the shared cube; a group leaves it false and gets no mesh key
    // in the file.
    bool mesh = false;
    // Indexes into the same node vector, so reordering a model's nodes means renumbering these
    // lists and the roots.
    std::vector<int> children;
    // Translation and scale in glTF axes, relative to the parent. The groups built here keep the
    // defaults, so a part's numbers are also its place in the model.
    float t[3] = {0, 0, 0};
    float s[3] = {1, 1, 1};
};

// A GLB whose nodes place one unit cube ([-0.5, 0.5]^3, glTF +Y up).
void write_cube_glb(const std::string& path, const std::vector<GlbNode>& nodes, const std::vector<int>& roots) {
    // The first four corners lie at z = -0.5 and the last four at z = 0.5 in the same order, so
    // corner i + 4 is straight across from corner i. The index list relies on this numbering.
    const float p[24] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f,
                         -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  0.5f, 0.5f, 0.5f,  -0.5f, 0.5f, 0.5f};
    // Two triangles for each face, wound counter-clockwise as seen from outside, which glTF takes
    // as the front. For 0, 2, 1 the edges (1, 1, 0) and (1, 0, 0) have the cross product (0, 0,
    // -1), which points out of the z = -0.5 face.
    const uint16_t idx[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                              2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
    // Positions come first: 24 floats are 96 bytes, 36 indices of 16 bits are 72, together 168.
    // The JSON below repeats these offsets, lengths and counts as literals, so a change to either
    // array must be carried over there.
    std::string bin(reinterpret_cast<const char*>(p), sizeof p);
    bin.append(reinterpret_cast<const char*>(idx), sizeof idx);
    std::ostringstream json;
    json << R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" << bin.size() << "}],"
         << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":96},)"
         << R"({"buffer":0,"byteOffset":96,"byteLength":72}],)"
         << R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3",)"
         << R"("min":[-0.5,-0.5,-0.5],"max":[0.5,0.5,0.5]},)"
         << R"({"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}],)"
         << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[)";
    for (size_t i = 0; i < nodes.size(); ++i) {
        const GlbNode& n = nodes[i];
        // The name goes in unescaped, so it must not hold a quote or a backslash.
        json << (i ? "," : "") << R"({"name":")" << n.name << '"';
        if (n.mesh) json << R"(,"mesh":0)";
        json << R"(,"translation":[)" << n.t[0] << ',' << n.t[1] << ',' << n.t[2] << R"(],"scale":[)" << n.s[0]
             << ',' << n.s[1] << ',' << n.s[2] << ']';
        // A leaf gets no children key, since glTF does not allow an empty children array.
        if (!n.children.empty()) {
            json << R"(,"children":[)";
            for (size_t c = 0; c < n.children.size(); ++c) json << (c ? "," : "") << n.children[c];
            json << ']';
        }
        json << '}';
    }
    json << R"(],"scenes":[{"nodes":[)";
    for (size_t i = 0; i < roots.size(); ++i) json << (i ? "," : "") << roots[i];
    json << R"(]}],"scene":0})";
    // GLB chunks end on a multiple of four bytes: JSON is filled up with spaces, binary data with
    // zeros. The cube's 168 bytes need no filling, so the byteLength already written stays right.
    std::string text = json.str();
    while (text.size() % 4) text += ' ';
    while (bin.size() % 4) bin += '\0';
    std::string out;
    // Copies the bytes in the host's order. GLB is little-endian, so this holds on little-endian
    // machines only.
    auto put = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put(0x46546C67u);  // "glTF"
    put(2);
    // Length of the whole file: a 12 byte header, 8 bytes before each chunk, and both chunks with
    // their padding. With 400 bytes of JSON it is 12 + 8 + 400 + 8 + 168 = 596.
    put(uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    put(uint32_t(text.size()));
    put(0x4E4F534Au);  // "JSON"
    out += text;
    put(uint32_t(bin.size()));
    put(0x004E4942u);  // "BIN"
    out += bin;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test starts the program on it.
    std::ofstream(path, std::ios::binary) << out;
}

// Scene frame = (x, -z, y) of glTF. The floor's top is z = 0, 80 m square;
// the frame of two posts and a beam is a group inside the site (nested),
// the floor and a crate lie outside it.
void write_site_glb(const std::string& path) {
    std::vector<GlbNode> n(7);
    n[0] = {"Site", false, {1, 2, 6}};
    n[1] = {"Floor", true, {}, {0.0f, -0.05f, 0.0f}, {80.0f, 0.1f, 80.0f}};
    n[2] = {"Frame", false, {3, 4, 5}};
    n[3] = {"Post A", true, {}, {3.0f, 1.0f, 0.0f}, {0.2f, 2.0f, 0.2f}};
    n[4] = {"Post B", true, {}, {5.0f, 1.0f, 0.0f}, {0.2f, 2.0f, 0.2f}};
    // Rests on the posts: 2.1 less half of 0.2 is 2.0, their top. It spans x = 2.8 to 5.2, 0.1 m
    // past each post's outer face.
    n[5] = {"Beam", true, {}, {4.0f, 2.1f, 0.0f}, {2.4f, 0.2f, 0.2f}};
    // Its centre is (-3, -2, 0.5) in the scene frame, so it stands on the floor. The tree test
    // counts on it being the last leaf.
    n[6] = {"Crate", true, {}, {-3.0f, 0.5f, 2.0f}, {1.0f, 1.0f, 1.0f}};
    write_cube_glb(path, n, {0});
}

void write_single_part_glb(const std::string& path) {
    // The only root is itself a part, so the model has no group at all. The default scale of 1
    // with the centre at 0.5 stands the block on z = 0.
    write_cube_glb(path, {{"Block", true, {}, {0.0f, 0.5f, 0.0f}}}, {0});
}

struct MotionSelfTest : SelfTestRun {};

}  // namespace

// The walk keeps to y = -5, clear of the frame at y = 0 and of the crate, which spans y = -2.5 to
// -1.5.
TEST_F(MotionSelfTest, WalkTestPrintsThirteenLinesOnTheFloorAndInTheAir) {
    const std::string site = data.file("site.glb");
    write_site_glb(site);
    for (const char* height : {"0", "5"}) {
        ChildResult r = run({"--walk-test", "-20", "-5", height, "--quit-after", "6", site});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::vector<std::string> lines = lines_with(r.out, "[walk] ");
        ASSERT_EQ(lines.size(), 13u) << r.out;
        const std::regex form("\\[walk\\] t=(\\d+)s feet (\\S+) (\\S+) (\\S+) (grounded|air)");
        for (size_t i = 0; i < lines.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
            EXPECT_EQ(std::stoi(m[1]), int(i)) << lines[i];
            // x grows by 2.8 m a line, from -20 to -20 + 2.8 x 12 = 13.6, well inside the floor's
            // edge at 40. The start in the air must keep the same pace.
            EXPECT_NEAR(std::stof(m[2]), -20.0f + 2.8f * float(i), 1e-3f) << lines[i];
            EXPECT_EQ(std::stof(m[3]), -5.0f) << lines[i];
            if (i == 0) {
                // The start, before the first step: not yet standing.
                EXPECT_EQ(std::stof(m[4]), std::stof(height)) << lines[i];
                EXPECT_EQ(m[5], "air") << lines[i];
            } else {
                // On the floor from then on; a fall of 5 m ends within the first second.
                EXPECT_NEAR(std::stof(m[4]), 0.0f, 1e-4f) << lines[i];
                EXPECT_EQ(m[5], "grounded") << lines[i];
            }
        }
    }
}

TEST_F(MotionSelfTest, PivotAndTreeTestsKeepThePartsWhereTheyAre) {
    const std::string site = data.file("site.glb");
    write_site_glb(site);
    ChildResult r = run({"--pivot-test", "--tree-test", "--quit-after", "6", site});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> pivot = lines_with(r.out, "[pivot] ");
    ASSERT_EQ(pivot.size(), 1u) << r.out;
    EXPECT_TRUE(pivot[0].starts_with("[pivot] nodes 6  max placement change ")) << pivot[0];
    EXPECT_TRUE(pivot[0].ends_with("  OK")) << pivot[0];
    const std::vector<std::string> tree = lines_with(r.out, "[tree] ");
    // The first line counts the tree, the last one sums up, and those between are the steps. At
    // least two lines are needed for the index tree.size() - 2 to be valid.
    ASSERT_GE(tree.size(), 2u) << r.out;
    // The groups are Site and Frame; the leaves are the floor, two posts, the beam and the crate.
    EXPECT_EQ(tree[0], "[tree] 2 groups, 5 leaves");
    // The crate, last leaf, lies in the site, the first group.
    EXPECT_TRUE(tree[1].starts_with("[tree] move leaf to the model root  max change ")) << tree[1];
    EXPECT_TRUE(tree[tree.size() - 2].starts_with("[tree] reorder roots  max change ")) << tree[tree.size() - 2];
    // The number of steps is taken from the output itself: with 5 lines the summary must say 3
    // steps.
    EXPECT_TRUE(tree.back().starts_with("[tree] " + std::to_string(tree.size() - 2) + " steps, max change "))
        << tree.back();
    EXPECT_TRUE(tree.back().ends_with("  OK")) << tree.back();
    EXPECT_LT(r.out.find("[pivot] "), r.out.find("[tree] "));  // the fixed order
}

TEST_F(MotionSelfTest, ASinglePartTakesNoTreeStep) {
    const std::string block = data.file("block.glb");
    write_single_part_glb(block);
    ChildResult r = run({"--tree-test", "--multi-test", "--pivot-test", "--quit-after", "5", block});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(lines_with(r.out, "[tree] "),
              (std::vector<std::string>{"[tree] 0 groups, 1 leaves", "[tree] 0 steps, max change 0  OK"}))
        << r.out;
    // With one part there is nothing to select together, so this line stands alone, and the run
    // still exits 0.
    EXPECT_EQ(lines_with(r.out, "[multi] "), std::vector<std::string>{"[multi] model has no suitable group / parts"})
        << r.out;
    const std::vector<std::string> pivot = lines_with(r.out, "[pivot] ");
    ASSERT_EQ(pivot.size(), 1u) << r.out;
    EXPECT_TRUE(pivot[0].starts_with("[pivot] nodes 1  max placement change ")) << pivot[0];
    EXPECT_TRUE(pivot[0].ends_with("  OK")) << pivot[0];
}

TEST_F(MotionSelfTest, MultiTestMovesPartsAndTheCloudAsOneBody) {
    const std::string site = data.file("site.glb");
    const std::string splats = data.file("square.ply");
    write_site_glb(site);
    ASSERT_EQ(save_ply(splats, splat_grid(20, 0.1f, glm::vec3(0.2f, 0.8f, 0.2f)), PointMask{}, glm::dvec3(0.0)), 400);
    ChildResult r = run({"--multi-test", "--quit-after", "6", splats, site});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_with(r.out, "[multi] ");
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // The floor, the frame, Post A inside it, the crate and the cloud; Post A
    // moves with its frame.
    EXPECT_EQ(lines[0], "[multi] selected 5, moving on their own 4");
    EXPECT_LT(value_after(lines[1], "[multi] moved parts off D by "), 0.0001f) << lines[1];
    // Parts outside the selection are held to a bound a hundred times tighter than the moved ones.
    EXPECT_LT(value_after(lines[1], ", others moved "), 0.000001f) << lines[1];
    EXPECT_LT(value_after(lines[2], "[multi] cloud pose off D by "), 0.0001f) << lines[2];
    EXPECT_LT(value_after(lines[3], "[multi] after undo off by "), 0.0001f) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(", still selected 5")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("[multi] grouped into 'Group ")) << lines[4];
    EXPECT_LT(value_after(lines[4], "placement change "), 0.0001f) << lines[4];
    EXPECT_EQ(lines[5], "[multi] OK");
}

// ---- Input devices, placement sums and possess ----------------------------------

namespace {

// A floor (top at z = 0), a cart of 1 x 0.6 x 0.4 m standing on it at the
// origin, and a wall 1 m high whose face is at x = 5.8.
void write_yard_glb(const std::string& path) {
    std::vector<GlbNode> n(4);
    n[0] = {"Yard", false, {1, 2, 3}};
    n[1] = {"Floor", true, {}, {0.0f, -0.05f, 0.0f}, {80.0f, 0.1f, 80.0f}};
    // The glTF scale is length, height, depth, which gives 1 x 0.6 x 0.4 m in the scene frame. The
    // centre at half the height puts the bottom on the floor.
    n[2] = {"Cart", true, {}, {0.0f, 0.2f, 0.0f}, {1.0f, 0.4f, 0.6f}};
    n[3] = {"Wall", true, {}, {6.0f, 0.5f, 0.0f}, {0.4f, 1.0f, 10.0f}};
    write_cube_glb(path, n, {0});
}

}  // namespace

TEST_F(MotionSelfTest, InputListAndInputTestWithoutDevices) {
    ChildResult r = run({"--input-list", "--input-test", "--quit-after", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_with(r.out, "[input] ");
    // One line comes from --input-list and eight from --input-test, which is why starts[i] belongs
    // to lines[i + 1] below.
    ASSERT_EQ(lines.size(), 9u) << r.out;
    EXPECT_EQ(lines[0], "[input] nothing detected");
    const char* const starts[] = {
        "[input] pad left stick up 1 s: moved ",
        "[input] pad right stick right 0.5 s: heading ",
        "[input] 3D mouse twist (object mode) 1 s: camera orbited ",
        "[input] 3D mouse push away (object mode) 1 s: distance x",
        "[input] 3D mouse pitch + small push/pull bleed (object mode) 1 s: distance x",
        "[input] 3D mouse deliberate pitch + push/pull together (object mode) 1 s: distance x",
        "[input] 3D mouse push away (camera mode) 1 s: moved ",
        "[input] aircraft, 3D mouse tilted forward + right: pitch ",
    };
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(lines[i + 1].starts_with(starts[i])) << lines[i + 1];
    EXPECT_GT(value_after(lines[1], "), along view "), 0.99f) << lines[1];
    EXPECT_GT(value_after(lines[1], "moved "), 0.0f) << lines[1];
    EXPECT_LT(value_after(lines[2], "heading "), 0.0f) << lines[2];       // right turns negative
    EXPECT_GT(value_after(lines[4], "distance x"), 1.2f) << lines[4];     // further
    // A factor of 1 means the distance did not change; the deliberate push in the next line must
    // get past 1.05.
    EXPECT_NEAR(value_after(lines[5], "distance x"), 1.0f, 0.01f) << lines[5];  // the bleed is filtered
    EXPECT_GT(value_after(lines[6], "distance x"), 1.05f) << lines[6];
    EXPECT_GT(value_after(lines[7], " m along view "), 0.99f) << lines[7];
}

TEST_F(MotionSelfTest, PlacementSumRepeatsOnAnUnchangedScene) {
    const std::string yard = data.file("yard.glb");
    write_yard_glb(yard);
    std::vector<std::string> sums;
    for (int run_index = 0; run_index < 2; ++run_index) {
        ChildResult r = run({"--placement-sum", "--quit-after", "5", yard});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::vector<std::string> lines = lines_with(r.out, "[placement] ");
        ASSERT_EQ(lines.size(), 1u) << r.out;
        sums.push_back(lines[0]);
    }
    // Two separate processes must print the same line to the last character, the counts behind the
    // sum included.
    EXPECT_EQ(sums[0], sums[1]);
    EXPECT_TRUE(sums[0].starts_with("[placement] sum ")) << sums[0];
    EXPECT_NE(sums[0].find("  unpickable 0  models 1  clouds 0  folders {"), std::string::npos) << sums[0];
}

TEST_F(MotionSelfTest, PossessTestDrivesThePartToTheWallThenDragsIt) {
    const std::string yard = data.file("yard.glb");
    write_yard_glb(yard);
    for (const char* mode : {"0", "-1"}) {
        ChildResult r = run({"--possess-test", "Cart", "--possess-mode", mode, "--quit-after", "5", yard});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::vector<std::string> drive = lines_with(r.out, "[possess] ");
        ASSERT_EQ(drive.size(), 9u) << r.out;  // t = 0 to 8 s
        // The groups are the time, x, y, z, the bottom's height, the speed and the BLOCKED mark.
        // The hit list must be empty in each line, also at the wall.
        const std::regex form(R"(\[possess\] \(\d+ ms\) t=(\d)s pos (\S+) (\S+) (\S+) bottom (\S+) speed (\S+)( BLOCKED)? hits\[ \] scanPts 0)");
        float last_x = -1.0f;
        for (size_t i = 0; i < drive.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(drive[i], m, form)) << drive[i];
            EXPECT_EQ(std::stoi(m[1]), int(i));
            const float x = std::stof(m[2]);
            EXPECT_GE(x, last_x) << drive[i];
            // The cart is 1 m long, so its front is at x + 0.5 and the centre has to stay below
            // 5.3. With the check after the loop, the run ends between 4.0 and 5.3.
            EXPECT_LT(x + 0.5f, 5.8f) << drive[i];  // never into the wall
            EXPECT_NEAR(std::stof(m[5]), 0.0f, 0.01f) << drive[i];  // on the floor
            last_x = x;
        }
        EXPECT_GT(last_x, 4.0f) << drive.back();  // it reached the wall
        EXPECT_EQ(lines_with(r.out, "[air] "), std::vector<std::string>{}) << r.out;
        EXPECT_EQ(lines_with(r.out, "[drag] "),
                  (std::vector<std::string>{"[drag] +0 m hits[ ] scanPts 0", "[drag] +0.25 m hits[ ] scanPts 0",
                                            "[drag] +0.5 m hits[ ] scanPts 0"}))
            << r.out;
    }
}

TEST_F(MotionSelfTest, ModeSevenFliesAndTheBankTurnRunsWithoutAPart) {
    const std::string yard = data.file("yard.glb");
    write_yard_glb(yard);
    ChildResult r = run({"--possess-test", "Cart", "--possess-mode", "7", "--quit-after", "5", yard});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> air = lines_with(r.out, "[air] ");
    ASSERT_GE(air.size(), 2u) << r.out;
    EXPECT_EQ(air[0], "[air] start on the ground");
    EXPECT_TRUE(air[1].starts_with("[air] t=0s pos ")) << air[1];
    EXPECT_TRUE(air[1].ends_with(" GROUND")) << air[1];
    // In this mode the drive is told in [air] lines instead of [possess] lines, while the three
    // drag lines still follow.
    EXPECT_TRUE(lines_with(r.out, "[possess] ").empty()) << r.out;
    EXPECT_EQ(lines_with(r.out, "[drag] ").size(), 3u) << r.out;

    // The yard has no part of this name; the bank test must run all the same, and no drag lines
    // may appear.
    r = run({"--possess-test", "Nothing", "--possess-mode", "2", "--bank-test", "--quit-after", "5", yard});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> bank = lines_with(r.out, "[bank] ");
    ASSERT_EQ(bank.size(), 11u) << r.out;
    EXPECT_EQ(bank[0], "[bank] t=0s bank 0 heading change 0");
    // The bank turn left the ground; the flight then ends at once.
    EXPECT_EQ(lines_with(r.out, "[air] "), std::vector<std::string>{"[air] start flying"}) << r.out;
    EXPECT_TRUE(lines_with(r.out, "[drag] ").empty()) << r.out;
}
