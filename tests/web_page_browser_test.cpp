// An exported page opened in headless Chromium from a file: it draws its
// splats and CAD, lists and steps through its views, opens an issue card
// from its pin, and reaches nothing beyond data: and blob: URLs. The
// screenshot stays in the build tree for a person to look at.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"
#include "web/page_writer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A dense red square of splats at the origin, seen from above.
void add_red_splats(WebPage& page) {
    // The 12 by 12 grid runs from 0 to 11 * 0.02 = 0.22 on x and y, so its middle is (0.11, 0.11),
    // the point the "Red scan" view targets. Moving or resizing the grid means moving that target
    // too.
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 12; ++y) {
            page.splatPositions.insert(page.splatPositions.end(), {x * 0.02f, y * 0.02f, 0.0f});
            // At 0.125 against a spacing of 0.02, neighbouring splats overlap heavily, which
            // leaves no gaps where the pixel is sampled.
            page.splatScales.insert(page.splatScales.end(), {-3072, -3072, -3072});  // 0.125
            page.splatRotations.insert(page.splatRotations.end(), {128, 128, 128, 255});
            page.splatColours.insert(page.splatColours.end(), {255, 0, 0, 255});
        }
}

// A unit cube centred at (5, 0, 0).
WebPageMesh cube() {
    WebPageMesh m;
    const float c[8][3] = {{4.5f, -.5f, -.5f}, {5.5f, -.5f, -.5f}, {5.5f, .5f, -.5f}, {4.5f, .5f, -.5f},
                           {4.5f, -.5f, .5f},  {5.5f, -.5f, .5f},  {5.5f, .5f, .5f},  {4.5f, .5f, .5f}};
    for (const auto& p : c) {
        m.positions.insert(m.positions.end(), {p[0], p[1], p[2]});
        // Corners are shared between faces, so each carries the same +z normal; the views here
        // look along -z and face the top of the cube.
        m.normals.insert(m.normals.end(), {0, 0, 127});
    }
    // Two triangles per face, wound counter-clockwise as seen from outside: 4, 5, 6 on the top
    // face turns towards +z, and 0, 2, 1 on the bottom towards -z.
    m.indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    return m;
}

WebPageView top_view(const std::string& name, std::array<float, 3> target, float dist) {
    WebPageView v;
    v.name = name;
    v.target = target;
    v.dir = {0, 0, -1};
    // The view looks straight down z, so up has to lie in the xy plane; a z-axis up would be
    // parallel to dir.
    v.up = {0, 1, 0};
    v.dist = dist;
    return v;
}

class PageInBrowser : public ::testing::Test {
protected:
    TempDir dir;
    std::string chromium = chromium_path();
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running at all.
        if (chromium.empty()) GTEST_SKIP() << "chromium is not installed; the page is not checked in a browser";
    }
    // Writes the page into the temporary directory, runs the Node script on it and returns the
    // JSON the script prints. GTEST_SKIP and the ASSERT macros return void and cannot be used
    // here, so a browser that fails to start is reported through skipped_, which callers must test
    // before reading the result.
    json check(const WebPage& page, const std::string& name, const std::string& shot) {
        const std::string path = dir.file(name);
        std::string error;
        EXPECT_TRUE(write_web_page_html(path, page, error)) << error;
        ChildResult r = run_child({NODE_EXE, PAGE_CHECK_SCRIPT, chromium, path, shot}, {}, 150.0);
        if (r.exit_code == 3) {
            skipped_ = true;
            return json::parse(r.out, nullptr, false);
        }
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // With exceptions turned off, malformed output gives a discarded value instead of
        // throwing, and the is_object check then fails with the script's output attached.
        json result = json::parse(r.out, nullptr, false);
        EXPECT_TRUE(result.is_object()) << r.out << r.err;
        return result;
    }
    bool skipped_ = false;
};

}  // namespace

TEST_F(PageInBrowser, SplatsCadViewsAndIssuePinsWorkOfflineFromAFile) {
    WebPage page;
    page.title = "Site <A>";
    page.camera = top_view("", {0, 0, 0}, 20);
    add_red_splats(page);
    page.meshes.push_back(cube());
    page.views = {top_view("Red scan", {0.11f, 0.11f, 0}, 1.0f), top_view("Cube", {5, 0, 0}, 4.0f)};
    WebPageIssue issue;
    issue.number = 7;
    issue.title = "Leaking valve";
    issue.pos = {5.0f, 0.0f, 0.5f};
    // Copies the "Cube" view, so page.views must be filled before this.
    issue.view = page.views[1];
    page.issues.push_back(issue);
    WebPageMeasure m;
    m.label = "1.00 m";
    // The ends are 5.5 - 4.5 = 1 apart, matching the label, and lie 0.1 beyond the cube's y = 0.5
    // edge at the height of its top face.
    m.pts = {{4.5f, 0.6f, 0.5f}, {5.5f, 0.6f, 0.5f}};
    page.measures.push_back(m);
    const json r = check(page, "site.html", KORVAN_WEB_SHOT);
    if (skipped_) GTEST_SKIP() << "chromium could not start: " << r.dump();
    EXPECT_EQ(r["errors"], json::array()) << r.dump();
    EXPECT_EQ(r["requests"], json::array()) << r.dump();
    EXPECT_EQ(r["rows"], json::array({"1. Red scan", "2. Cube"}));
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(r["views"].size(), 2u) << r.dump();
    EXPECT_EQ(r["views"][0]["current"], 0);
    EXPECT_EQ(r["views"][1]["current"], 1) << "ArrowRight highlights the next row";
    const json red = r["views"][0]["pixel"];
    EXPECT_GT(red[0].get<int>(), 150) << red;
    EXPECT_LT(red[1].get<int>(), 60) << red;
    EXPECT_LT(red[2].get<int>(), 60) << red;
    EXPECT_FALSE(is_page_background(r["views"][1]["pixel"])) << r["views"][1]["pixel"];
    EXPECT_TRUE(r["scanBox"].get<bool>());
    // The bytes c2 a0 are a UTF-8 no-break space between number and title; a missing card reads as
    // an empty string and fails the comparison.
    EXPECT_EQ(r.value("card", ""), "#7\xc2\xa0Leaking valve");
    std::cout << "screenshot: " << KORVAN_WEB_SHOT << "\n";
}

TEST_F(PageInBrowser, APageWithoutSplatsHasNoScanBox) {
    WebPage page;
    page.camera = top_view("", {5, 0, 0}, 4);
    page.meshes.push_back(cube());
    page.views = {top_view("Cube", {5, 0, 0}, 4.0f)};
    const json r = check(page, "cad.html", "");
    // The skip has to happen here in the test body, before any field of the result is read.
    if (skipped_) GTEST_SKIP() << "chromium could not start: " << r.dump();
    EXPECT_EQ(r["errors"], json::array()) << r.dump();
    EXPECT_FALSE(r["scanBox"].get<bool>());
    ASSERT_EQ(r["views"].size(), 1u);
    EXPECT_FALSE(is_page_background(r["views"][0]["pixel"]));
}
