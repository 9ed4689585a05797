// The --ui-panel set-ups on the user's own scene, through the saved
// document: each adds its demo items only where the scene lacks what the
// picture shows, and the set-ups that build a scene of their own (an issue
// with a comment, a hinge, the "Handrail run" pipe, a spotlight, fog, the
// reference box, one more view) leave it in the saved scene; the VR effects
// preview is a picture of the effects alone.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_pixels.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

class KorvanUiPanel : public ::testing::Test {
protected:
    TempDir data;
    std::string model;

    void SetUp() override {
        model = write_cube_parts_gltf(data.path.string(), "cube",
                                      {{"A"}, {"B", 2, 0, 0}, {"C", 4, 0, 0}, {"D", 0, 2, 0}});
    }

    // Opens the files, sets up the panel and saves the scene; its document.
    json set_up(const std::vector<std::string>& files, const std::string& panel, const std::string& name) {
        const std::string doc = (data.path / (name + ".korvan")).string();
        std::vector<std::string> argv = {korvan};
        argv.insert(argv.end(), files.begin(), files.end());
        for (const std::string& a : {std::string("--ui-panel"), panel, std::string("--save-scene"), doc}) argv.push_back(a);
        const ChildResult r =
            run_child(argv, {{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", "dummy"}, {"USERNAME", "chair"}}, 120);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::ifstream in(doc);
        if (!in) {
            ADD_FAILURE() << "no document written for " << panel;
            return json::object();
        }
        return json::parse(in);
    }

    std::string point_scan() {
        const fs::path path = data.path / "scan.ply";
        std::ofstream out(path, std::ios::binary);
        out << "ply\nformat binary_little_endian 1.0\nelement vertex 400\nproperty float x\nproperty float y\n"
               "property float z\nend_header\n";
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 20; ++y) {
                const float p[3] = {float(x) * 0.1f, float(y) * 0.1f, float((x + y) % 3) * 0.1f};
                out.write(reinterpret_cast<const char*>(p), sizeof p);
            }
        return path.string();
    }
};

size_t count(const json& doc, const char* key) {
    const json& v = doc.contains(key) ? doc[key] : json();
    return v.is_array() ? v.size() : 0;
}

}  // namespace

TEST_F(KorvanUiPanel, TheUsersModelGetsNoDemoModels) {
    for (const char* panel : {"clash", "hier"}) {
        const json doc = set_up({model}, panel, panel);
        EXPECT_EQ(count(doc, "meshes"), 1u) << panel << ": models were added to the user's scene";
        EXPECT_EQ(count(doc, "folders"), 0u) << panel;
    }
}

TEST_F(KorvanUiPanel, SetUpsBuildWhatTheirPictureShows) {
    struct Case {
        const char* panel;
        std::function<void(const json&)> check;
    } cases[] = {
        {"review",
         [](const json& doc) {
             ASSERT_EQ(count(doc, "issues"), 1u);
             const json& issue = doc["issues"][0];
             EXPECT_EQ(issue["title"], "Clearance looks tight here");
             EXPECT_EQ(issue["status"], 1);
             EXPECT_EQ(issue["priority"], 2);
             ASSERT_EQ(issue["comments"].size(), 1u);
             EXPECT_EQ(issue["comments"][0]["body"], "Flagging for a second look before sign-off.");
             EXPECT_EQ(issue["comments"][0]["system"], false) << "a comment as a reviewer writes it";
         }},
        {"joint",
         [](const json& doc) {
             ASSERT_EQ(count(doc, "joints"), 1u);
             EXPECT_EQ(doc["joints"][0]["type"], 0) << "a hinge";
         }},
        {"spl",
         [](const json& doc) {
             ASSERT_EQ(count(doc, "splines"), 1u);
             const json& spline = doc["splines"][0];
             EXPECT_EQ(spline["name"], "Handrail run");
             EXPECT_EQ(spline["pts"].size(), 4u);
             ASSERT_EQ(spline["uses"].size(), 1u);
             EXPECT_EQ(spline["uses"][0]["kind"], 2) << "a pipe";
             EXPECT_NEAR(spline["uses"][0]["radius"].get<double>(), 0.3, 1e-6);
         }},
        {"light", [](const json& doc) { EXPECT_EQ(doc["lighting"]["spots"].size(), 1u) << "a spotlight"; }},
        {"weather", [](const json& doc) { EXPECT_EQ(doc["lighting"]["weather"], 1) << "fog"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        c.check(set_up({model}, c.panel, c.panel));
    }
}

TEST_F(KorvanUiPanel, ASecondSetUpKeepsTheScenesOwnItems) {
    // "views" adds one view beside the document's; "dock" and "audio" add
    // their callouts and sound only to a scene without them.
    const json first = set_up({model}, "views", "views1");
    EXPECT_EQ(count(first, "views"), 1u);
    const json second = set_up({(data.path / "views1.korvan").string()}, "views", "views2");
    EXPECT_EQ(count(second, "views"), 2u) << "the document's view was replaced";

    // "dock" numbers parts only in a scene without numbered callouts.
    const json dock = set_up({model}, "dock", "dock1");
    EXPECT_EQ(count(dock, "callouts"), 4u);
    EXPECT_EQ(count(dock, "explodes"), 1u);
    const json docked = set_up({(data.path / "dock1.korvan").string()}, "dock", "dock2");
    EXPECT_EQ(count(docked, "callouts"), 4u);
    EXPECT_EQ(count(docked, "explodes"), 1u);

    const json sound = set_up({model}, "audio", "audio1");
    ASSERT_EQ(count(sound, "sounds"), 1u);
    const json again = set_up({(data.path / "audio1.korvan").string()}, "audio", "audio2");
    EXPECT_EQ(count(again, "sounds"), 1u);
}

TEST_F(KorvanUiPanel, TheDeviationSetUpAddsAReferenceBoxOnlyToAScanWithoutModels) {
    const std::string scan = point_scan();
    const json alone = set_up({scan}, "dev", "dev1");
    ASSERT_EQ(count(alone, "meshes"), 1u);
    EXPECT_EQ(alone["meshes"][0]["name"], "Reference box");
    const json beside = set_up({scan, model}, "dev", "dev2");
    ASSERT_EQ(count(beside, "meshes"), 1u);
    EXPECT_EQ(beside["meshes"][0]["name"], "cube");
}

TEST_F(KorvanUiPanel, TheVrEffectsPreviewShowsTheEffectsAlone) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const std::string shot = (data.path / "vrfx.png").string();
    const ChildResult r = run_child({korvan, model, "--ui-panel", "vrfx", "--ui-shot", shot},
                                    {{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", "dummy"}}, 120);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const XWindowImage image = read_png_image(shot);
    ASSERT_GT(image.width, 400);
    ASSERT_GT(image.height, 300);
    // The dark preview background, with neither the model nor the UI (the
    // toolbar at the left edge) on it.
    const auto background = [](uint32_t p) {
        return std::abs(red(p) - 9) <= 3 && std::abs(green(p) - 10) <= 3 && std::abs(blue(p) - 13) <= 3;
    };
    const PixelBox toolbar = {0, 0, 60, 440};
    EXPECT_EQ(count_pixels(image, toolbar, background), 60 * 440) << "the UI shows through";
    const int w = image.width, h = image.height;
    EXPECT_GT(count_pixels(image, whole(image), background), w * h * 9 / 10);
    // The glowing cyan and amber lines, rings and the label.
    const auto glow = [](uint32_t p) {
        const bool cyan = blue(p) > 150 && green(p) > 120 && red(p) < 170;
        const bool amber = red(p) > 150 && green(p) > 90 && blue(p) < 110;
        return cyan || amber;
    };
    EXPECT_GT(count_pixels(image, whole(image), glow), 400) << "no effects drawn";
}
