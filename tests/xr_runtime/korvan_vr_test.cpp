// korvan started with --vr against the scripted runtime: the start line,
// the runtime's log of the session, the left eye and the end of VR mode.

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

using json = nlohmann::json;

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
    TempDir data;
    const std::string scan = data.file("site.ply"), script = data.file("script.json"), log = data.file("xr.jsonl"),
                      eye = data.file("left.png");
    ASSERT_EQ(save_ply(scan, splat_grid(30, 0.1f, glm::vec3(1.7f, -1.5f, -1.5f)), PointMask{}, glm::dvec3(0.0)), 900);
    json j = {{"extensions", {"XR_KHR_opengl_enable", "XR_EXT_hand_tracking"}},
              {"view_size", {96, 96}},
              {"head", {{{"frame", 0}, {"position", {0.0, 1.7, 0.0}}, {"orientation", {-0.5, 0.0, 0.0, 0.8660254}}}}},
              {"save_left_eye", eye},
              {"save_frame", 30},
              {"states",
               {{{"frame", 0}, {"state", "READY"}},
                {{"frame", 0}, {"state", "FOCUSED"}},
                {{"frame", 40}, {"state", "STOPPING"}},
                {{"frame", 40}, {"state", "IDLE"}},
                {{"frame", 40}, {"state", "EXITING"}}}}};
    std::ofstream(script) << j.dump();
    ChildResult r = run_child({KORVAN_EXE, "--vr", "--quit-after", "10", scan},
                              {{"LOCALAPPDATA", data.path.string()},
                               {"XR_RUNTIME_JSON", KORVAN_XR_MANIFEST},
                               {"KORVAN_XR_SCRIPT", script},
                               {"KORVAN_XR_LOG", log}},
                              120.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[vr] VR: Korvan Test Runtime\n"), std::string::npos) << r.out;

    std::vector<json> frames;
    int instances = 0, ended = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        json e = json::parse(line, nullptr, false);
        const std::string event = e.value("event", "");
        if (event == "frame") frames.push_back(e);
        if (event == "instance") {
            ++instances;
            EXPECT_EQ(e["application"], "KORVAN");
            EXPECT_EQ(e["api_version"], "1.0.63");
            EXPECT_EQ(e["extensions"], json({"XR_KHR_opengl_enable", "XR_EXT_hand_tracking"}));
        }
        if (event == "instance_destroyed") ++ended;
    }
    EXPECT_EQ(instances, 1);
    EXPECT_EQ(ended, 1) << "the session did not end after EXITING";
    ASSERT_GE(frames.size(), 20u);
    EXPECT_EQ(frames[5]["layers"].size(), 1u);
    EXPECT_EQ(frames[5]["layers"][0]["type"], "projection");
    EXPECT_EQ(frames[5]["layers"][0]["views"], 2);

    // The left eye is saved at the eye size.
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(eye.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << "no left eye saved";
    std::set<uint32_t> colours;
    for (int i = 0; i < w * h; ++i)
        colours.insert(uint32_t(px[i * 4]) << 16 | uint32_t(px[i * 4 + 1]) << 8 | px[i * 4 + 2]);
    stbi_image_free(px);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 96);
    EXPECT_FALSE(colours.empty());
}
