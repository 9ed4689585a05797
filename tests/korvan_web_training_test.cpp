// An exported page's training, explodes and parts list in headless
// Chromium: a part hidden in the scene is not drawn before the step that
// shows it and is drawn after; "#trtest" plays procedure 1 through and,
// served over http, posts one result with the share token; from a file
// nothing is posted; "#extest" and "#pltest" report the explode and the
// active label. Screenshots of the step card, the completion card and the
// explode dock stay in the build tree for a person to look at.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit/explode_test_scene.h"
#include "media/procedures.h"
#include "platform/uid.h"
#include "render/camera.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"
#include "web/page_writer.h"
#include "web/page_training_test_scene.h"
#include "web/web_export.h"

using nlohmann::json;

namespace {

// "pump": parts 1..3 at x = 0, 3, 6, part 3 hidden; labels 7 and 8 on
// parts 1 and 2, an explode lifting part 1 by 2. The camera looks down at
// part 3. Procedure "Service": 1 lifts part 1, 2 places part 2 and shows
// part 3, 3 asks a question.
struct WebTraining : ExplodeTest {
    TempDir dir;
    std::string chromium = chromium_path();
    void SetUp() override {
        if (chromium.empty()) GTEST_SKIP() << "chromium is not installed; the page is not checked in a browser";
        ExplodeTest::SetUp();
        procedures.clear();
        page_export_options = PageExportOptions{};
        scene_models.push_back(pump_in_a_row(3, 3.0f, {3}));
        for (int32_t n : {7, 8}) callouts.push_back(pump_callout(40 + n, n - 6, n));
        ExplodeState x = explode_of("pump", -1);
        x.name = "Lift";
        x.offsets[1] = {0, 0, 2};
        explodes.push_back(x);
        aim_main_camera({6, 0, 6}, {6, 0, -0.5f}, 800, 600);

        Procedure p;
        p.uid = new_uid();
        p.name = "Service";
        ProcedureStep s1 = posed_step("Lift", {pump_pose(1, {0, 1, 0}), pump_pose(3, {0, 0, 0}, true)}, {47});
        s1.text = "Lift the cover.";
        s1.duration = 0.3f;
        ProcedureStep s2 = placing_step(s1, "Place", 2, {pump_pose(2, {0, 1, 0}), pump_pose(3, {0, 0, 0})});
        ProcedureStep s3 = s2;
        s3.uid = new_uid();
        s3.title = "Check";
        s3.advance = kAdvanceQuestion;
        s3.question = "Which way?";
        s3.options = {"Left", "Right"};
        s3.correct = 1;
        p.steps = {s1, s2, s3};
        procedures.push_back(p);
    }
    void TearDown() override {
        procedures.clear();
        if (!chromium.empty()) ExplodeTest::TearDown();
    }
};

}  // namespace

TEST_F(WebTraining, TrainingExplodesAndPartsListPlayInTheBrowser) {
    WebPage page;
    PageExportCounts counts;
    build_web_page(page, counts);
    page.shareToken = "tok3n";
    const std::string path = dir.file("training.html");
    std::string error;
    ASSERT_TRUE(write_web_page_html(path, page, error)) << error;
    const json explode_doc = json::parse(page.explodes);

    ChildResult r = run_child({NODE_EXE, TRAINING_CHECK_SCRIPT, chromium, path, KORVAN_SHOT_DIR, "ABCD2345"}, {}, 150.0);
    if (r.exit_code == 3) GTEST_SKIP() << "chromium could not start: " << r.out;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const json c = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(c.is_object()) << r.out << r.err;
    EXPECT_EQ(c["errors"], json::array()) << c.dump();

    // Headless Chromium has no headset.
    const std::string xr = c.value("xrText", "");
    EXPECT_TRUE(xr == "No VR / AR headset found. On a headset browser, open this page over https." ||
                xr == "Open this page in a headset browser (e.g. Quest Browser); headsets need it served over https.")
        << xr;
    EXPECT_EQ(c["procButtons"], json::array({"Service \xc2\xb7 3 steps"}));

    // The hidden part 3 at the centre: not drawn in the first step, drawn in
    // the placing step that shows it.
    EXPECT_TRUE(is_page_background(c["step1Pixel"])) << c["step1Pixel"];
    EXPECT_FALSE(is_page_background(c["step2Pixel"])) << c["step2Pixel"];
    EXPECT_NE(c.value("step1Card", "").find("Step 1 of 3"), std::string::npos) << c["step1Card"];
    EXPECT_NE(c.value("step2Card", "").find("Drag the part into place (green ring)"), std::string::npos) << c["step2Card"];
    EXPECT_FALSE(c.value("stoppedCardShown", true));
    EXPECT_EQ(c["fileRequests"], json::array()) << "a page from a file never posts";

    // "#trtest" over http: finished, one post with the token.
    const json tr = c["logs"].value("TRTEST", json());
    ASSERT_TRUE(tr.is_object()) << c.dump();
    EXPECT_TRUE(tr["finished"].get<bool>());
    EXPECT_EQ(tr["groups"], 3);
    EXPECT_EQ(tr["res"]["stepsDone"], 3);
    EXPECT_EQ(tr["res"]["mistakes"], 1) << "the drop too far away";
    EXPECT_TRUE(tr["res"]["completed"].get<bool>());
    EXPECT_TRUE(tr["sent"].get<bool>());
    ASSERT_EQ(c["posts"].size(), 1u) << c["posts"].dump();
    const json& post = c["posts"][0];
    EXPECT_EQ(post["headers"]["content-type"], "application/json");
    EXPECT_EQ(post["headers"]["x-korvan-share"], "ABCD2345:tok3n");
    const json body = json::parse(post["body"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(body.is_object()) << post.dump();
    EXPECT_EQ(body["procedure"], "Service");
    ASSERT_EQ(body["steps"].size(), 3u);
    for (const json& s : body["steps"]) {
        EXPECT_EQ(s.size(), 3u) << s.dump();
        EXPECT_TRUE(s.contains("title") && s.contains("seconds") && s.contains("mistakes")) << s.dump();
    }
    EXPECT_EQ(body["steps"][1]["title"], "Place");
    EXPECT_EQ(body["steps"][1]["mistakes"], 1);
    EXPECT_NE(c.value("doneCard", "").find("Result sent to KORVAN."), std::string::npos) << c["doneCard"];
    EXPECT_NE(c.value("doneCard", "").find("Training complete: Service"), std::string::npos) << c["doneCard"];

    // "#extest": the first group's translation is the exported row at factor 1.
    const json ex = c["logs"].value("EXTEST", json());
    ASSERT_TRUE(ex.is_object()) << c.dump();
    EXPECT_EQ(ex["explodes"], 1);
    const json& row = explode_doc[0]["t"][0];
    ASSERT_TRUE(ex["t"].is_array()) << ex.dump();
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(ex["t"][a].get<double>(), row[4 + a].get<double>(), 1e-6) << ex.dump();
    EXPECT_EQ(row[6], 2);

    // "#pltest": label 8 active, its part glowing, the list open.
    const json pl = c["logs"].value("PLTEST", json());
    ASSERT_TRUE(pl.is_object()) << c.dump();
    EXPECT_EQ(pl["labels"], 2);
    EXPECT_EQ(pl["active"], 8);
    EXPECT_EQ(pl["glowGroups"], json::array({1}));
    EXPECT_TRUE(pl["shown"].get<bool>());
    ASSERT_EQ(c["dock"].size(), 2u) << c["dock"].dump();
    EXPECT_EQ(c["dock"][0]["text"], "Lift");
    EXPECT_EQ(c["dock"][0]["title"], "Explode / collapse");
    EXPECT_TRUE(c["dock"][0]["on"].get<bool>());
    EXPECT_EQ(c["dock"][1]["text"], "Parts list");
    std::cout << "screenshots: " << KORVAN_SHOT_DIR << "/web_training_step.png, web_training_done.png, web_explode_dock.png\n";
}
