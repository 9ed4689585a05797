// korvan started with --vr against the scripted runtime: the start line,
// the runtime's log of the session, the left eye and the end of VR mode.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

using json = nlohmann::json;

namespace {

// A red square of splats in the ground plane. The desktop camera frames it
// from below, looking up, so the headset user starts under it: the eyes
// see it by looking up.
struct VrRun {
    TempDir data;
    std::string scan = data.file("site.ply"), script = data.file("script.json"), log = data.file("xr.jsonl"),
                eye = data.file("left.png"), shot = data.file("window.png");

    VrRun() { EXPECT_EQ(save_ply(scan, splat_grid(30, 0.1f, glm::vec3(1.7f, -1.5f, -1.5f)), PointMask{}, glm::dvec3(0.0)), 900); }

    // Head at 1.7 m, pitched up by `pitch` radians; the session is focused
    // from the first frame and exits at `exit_frame`.
    json script_for(double pitch, int exit_frame) const {
        return {{"extensions", {"XR_KHR_opengl_enable", "XR_EXT_hand_tracking"}},
                {"view_size", {96, 96}},
                {"head",
                 {{{"frame", 0},
                   {"position", {0.0, 1.7, 0.0}},
                   {"orientation", {std::sin(pitch / 2), 0.0, 0.0, std::cos(pitch / 2)}}}}},
                {"states",
                 {{{"frame", 0}, {"state", "READY"}},
                  {{"frame", 0}, {"state", "FOCUSED"}},
                  {{"frame", exit_frame}, {"state", "STOPPING"}},
                  {{"frame", exit_frame}, {"state", "IDLE"}},
                  {{"frame", exit_frame}, {"state", "EXITING"}}}}};
    }

    ChildResult run(const json& j, std::vector<std::string> args) const {
        std::ofstream(script) << j.dump();
        std::vector<std::string> line = {KORVAN_EXE, "--vr"};
        line.insert(line.end(), args.begin(), args.end());
        line.push_back(scan);
        return run_child(line,
                         {{"LOCALAPPDATA", data.path.string()},
                          {"XR_RUNTIME_JSON", KORVAN_XR_MANIFEST},
                          {"KORVAN_XR_SCRIPT", script},
                          {"KORVAN_XR_LOG", log}},
                         120.0);
    }

    std::vector<json> entries(const std::string& event) const {
        std::vector<json> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            json e = json::parse(line, nullptr, false);
            if (e.is_object() && e.value("event", "") == event) out.push_back(e);
        }
        return out;
    }
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first
    bool load(const std::string& path) {
        int n = 0;
        unsigned char* px = stbi_load(path.c_str(), &width, &height, &n, 4);
        if (!px) return false;
        rgba.assign(px, px + size_t(width) * size_t(height) * 4);
        stbi_image_free(px);
        return true;
    }
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    bool red(int x, int y) const { return at(x, y)[0] > 120 && at(x, y)[1] < 60 && at(x, y)[2] < 60; }
    bool black(int x, int y) const { return at(x, y)[0] < 8 && at(x, y)[1] < 8 && at(x, y)[2] < 8; }
};

}  // namespace

TEST(KorvanVr, VrCapsWithoutARuntime) {
    TempDir data;
    ChildResult r = run_child({KORVAN_EXE, "--vr-caps"}, {{"DISPLAY", std::nullopt},
                                                         {"XR_RUNTIME_JSON", "/nonexistent/runtime.json"},
                                                         {"LOCALAPPDATA", data.path.string()}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "No OpenXR runtime found\n");
}

TEST(KorvanVr, HeadsetRunLogsTheSessionAndEnds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    VrRun v;
    json j = v.script_for(1.2217305, 40);  // 70 degrees up: the square overhead is in view
    j["save_left_eye"] = v.eye;
    j["save_frame"] = 30;
    ChildResult r = v.run(j, {"--quit-after", "10"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[vr] VR: Korvan Test Runtime\n"), std::string::npos) << r.out;

    const auto instances = v.entries("instance");
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0]["application"], "KORVAN");
    EXPECT_EQ(instances[0]["api_version"], "1.0.63");
    EXPECT_EQ(instances[0]["extensions"], json({"XR_KHR_opengl_enable", "XR_EXT_hand_tracking"}));
    EXPECT_EQ(v.entries("instance_destroyed").size(), 1u) << "the session did not end after EXITING";
    const auto frames = v.entries("frame");
    ASSERT_GE(frames.size(), 20u);
    EXPECT_EQ(frames[5]["layers"].size(), 1u);
    EXPECT_EQ(frames[5]["layers"][0]["type"], "projection");
    EXPECT_EQ(frames[5]["layers"][0]["views"], 2);
    // Leaving VR puts vertical sync back on, and the run goes on to its end.
    EXPECT_NE(r.out.find("[vr] Left VR; vertical sync on\n"), std::string::npos) << r.out;

    // The left eye is saved at the eye size and shows the red square
    // against the black of the empty space around it.
    Picture eye;
    ASSERT_TRUE(eye.load(v.eye)) << "no left eye saved";
    EXPECT_EQ(eye.width, 96);
    EXPECT_EQ(eye.height, 96);
    int red = 0, black = 0;
    for (int y = 0; y < eye.height; ++y)
        for (int x = 0; x < eye.width; ++x) {
            red += eye.red(x, y);
            black += eye.black(x, y);
        }
    EXPECT_GT(red, 96 * 96 / 20) << "the square is not in the left eye";
    EXPECT_GT(black, 96 * 96 / 5);
}

TEST(KorvanVr, TheWindowShowsTheLeftEyeLetterboxed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    VrRun v;
    // Straight up through a narrow field of view: the square fills the eye.
    json j = v.script_for(1.5707963, 100000);
    j["half_fov"] = 0.15;
    ChildResult r = v.run(j, {"--ui-shot", v.shot});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("[vr] VR: Korvan Test Runtime\n"), std::string::npos) << r.out;
    Picture shot;
    ASSERT_TRUE(shot.load(v.shot)) << r.out;
    ASSERT_GE(shot.width, 400);
    ASSERT_GE(shot.height, 300);
    // The square eye is scaled to the window's height and centred: black
    // bars either side. Rows away from the status bar and the toasts, and
    // columns clear of the tool bar and the side panel, are compared.
    const int k_w = shot.height;  // 96 x (H / 96) when the window is wider than high
    ASSERT_GT(shot.width, k_w);
    const int x0 = (shot.width - k_w) / 2;
    const int y = shot.height / 2;
    int first_red = -1, last_red = -1;
    for (int x = 60; x < shot.width; ++x)
        if (shot.red(x, y)) {
            if (first_red < 0) first_red = x;
            last_red = x;
        }
    EXPECT_NEAR(first_red, x0, 2);
    for (int x = 60; x < x0 - 3; ++x) EXPECT_TRUE(shot.black(x, y)) << "left bar at x " << x;
    for (int x = x0 + 3; x < std::min(last_red, x0 + k_w) - 3; ++x) EXPECT_TRUE(shot.red(x, y)) << "eye at x " << x;
    for (int row = shot.height / 8; row < shot.height * 7 / 8; row += 8) {
        EXPECT_TRUE(shot.red(x0 + 20, row)) << "eye at row " << row;
        EXPECT_TRUE(shot.black(x0 - 20, row)) << "bar at row " << row;
    }
}

TEST(KorvanVr, AfterTheRuntimeExitsTheWindowRunsOn) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    VrRun v;
    ChildResult r = v.run(v.script_for(0.0, 5), {"--ui-shot", v.shot});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(v.entries("end_session").size(), 1u);
    EXPECT_EQ(v.entries("instance_destroyed").size(), 1u);
    // VR ends with vertical sync back on, and the desktop frame loop goes on
    // to take its window picture twenty frames later.
    const size_t left = r.out.find("[vr] Left VR; vertical sync on\n");
    const size_t shot = r.out.find("[ui] wrote " + v.shot);
    ASSERT_NE(left, std::string::npos) << r.out;
    ASSERT_NE(shot, std::string::npos) << r.out;
    EXPECT_LT(left, shot);
    EXPECT_LE(v.entries("frame").size(), 6u);
}

namespace {

// A tracked left hand with its palm at `palm` turned towards `head`: five
// straight fingers spread across the palm, so the palm faces the eyes and
// the hand makes no pointing gesture.
json left_hand_facing(const glm::vec3& palm, const glm::vec3& head) {
    const glm::vec3 u = glm::normalize(head - palm);
    const glm::vec3 b = glm::normalize(glm::vec3(0, 1, 0) - u * u.y);  // along the fingers
    const glm::vec3 a = glm::cross(u, b);                              // across the palm, little to index
    json joints = json::object();
    auto put = [&](int joint, const glm::vec3& p) { joints[std::to_string(joint)] = {p.x, p.y, p.z}; };
    put(1, palm - 0.045f * b);  // wrist
    const int first[5] = {2, 6, 11, 16, 21};
    const float across[5] = {0.045f, 0.022f, 0.0f, -0.02f, -0.038f};
    for (int finger = 0; finger < 5; ++finger) {
        const int count = finger == 0 ? 4 : 5;
        for (int k = 0; k < count; ++k) put(first[finger] + k, palm + across[finger] * a + (0.01f + 0.022f * float(k)) * b);
    }
    return {{"frame", 0}, {"hand", "left"}, {"palm", {{"position", {palm.x, palm.y, palm.z}}}}, {"joints", joints}};
}

}  // namespace

// The headset's effects in the left eye: the right controller's laser, the
// tracked left hand's skeleton and the wrist menu it opens by facing the
// eyes. The picture is kept in the build folder for a person to look at.
TEST(KorvanVr, TheLeftEyeShowsTheHandsTheLaserAndTheMenu) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    VrRun v;
    json j = v.script_for(0.0, 70);
    j["view_size"] = {320, 320};
    const std::string kept = std::filesystem::path(KORVAN_XR_MANIFEST).parent_path().parent_path() / "vr_hands_left_eye.png";
    std::filesystem::remove(kept);
    j["save_left_eye"] = kept;
    j["save_frame"] = 60;
    j["hands"] = {left_hand_facing(glm::vec3(-0.1f, 1.5f, -0.32f), glm::vec3(0.0f, 1.7f, 0.0f))};
    j["actions"] = {{{"frame", 0}, {"action", "aim"}, {"hand", "right"}, {"position", {0.12, 1.45, -0.25}},
                     {"orientation", {0.0, 0.0, 0.0, 1.0}}},
                    {{"frame", 0}, {"action", "grip"}, {"hand", "right"}, {"position", {0.12, 1.45, -0.2}},
                     {"orientation", {0.0, 0.0, 0.0, 1.0}}}};
    ChildResult r = v.run(j, {"--quit-after", "10"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Picture eye;
    ASSERT_TRUE(eye.load(kept)) << "no left eye saved";
    // The effects glow against the black of the empty space in front: the
    // laser and the skeleton on the right and the left half, the menu's
    // rings above the hand.
    int left = 0, right = 0;
    for (int y = 0; y < eye.height; ++y)
        for (int x = 0; x < eye.width; ++x) {
            const uint8_t* p = eye.at(x, y);
            if (std::max({p[0], p[1], p[2]}) > 60 && !eye.red(x, y)) ++(x < eye.width / 2 ? left : right);
        }
    EXPECT_GT(left, 200) << "no hand or menu in the left half";
    EXPECT_GT(right, 25) << "no laser in the right half";
}
