// The scene-to-page export: which splats a page keeps and how they are
// encoded, how CAD models become page meshes, and the page head.

#include "web/web_export.h"

#include <cmath>

#include <gtest/gtest.h>

#include <filesystem>

#include "document/document.h"
#include "review/records.h"
#include "scene/references.h"
#include "scene/test_support.h"
#include "web/page_writer.h"
#include "web/web.h"

namespace {

SplatRecord splat(float opacity, glm::vec3 scale = glm::vec3(1.0f)) {
    SplatRecord r;
    r.opacity = opacity;
    r.scale = scale;
    return r;
}

// One model of one primitive per entry, all with material 0 (red).
SceneMesh triangle_model(const std::vector<glm::mat4>& node_matrices, int32_t primitives_per_node = 1) {
    auto g = std::make_shared<MeshModel>();
    // No normals, so the export has to compute them: (0, 0, 1) for this triangle.
    MeshPrimitive p;
    p.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    p.indices = {0, 1, 2};
    p.material = 0;
    for (int32_t i = 0; i < primitives_per_node; ++i) g->primitives.push_back(p);
    std::vector<int32_t> all;
    for (int32_t i = 0; i < primitives_per_node; ++i) all.push_back(i);
    g->groupPrimitives.push_back(all);
    MeshMaterial red;
    red.baseColor = {1, 0, 0, 1};
    g->materials.push_back(red);
    for (const glm::mat4& m : node_matrices) {
        MeshNode n;
        // Nodes share group 0, so the model has nodes x primitives_per_node triangles.
        n.group = 0;
        n.matrix = m;
        g->nodes.push_back(n);
    }
    SceneMesh s;
    s.model = g;
    return s;
}

// Options and scene_path are globals that outlive a test; a leftover path would decide the page
// title.
struct WebExport : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        page_export_options = PageExportOptions{};
        scene_path.clear();
    }
};

}  // namespace

TEST(PageSplats, SelectionTable) {
    struct Case {
        const char* name;
        std::vector<SplatRecord> store;
        int32_t max_splats;
        size_t kept, candidates;
    };
    // The comparison is strict, so of these three only the last, a hair above 1/255, is a
    // candidate.
    std::vector<SplatRecord> low_opacity = {splat(1.0f / 255.0f), splat(0.0f), splat(1.0f / 255.0f + 1e-6f)};
    // Identical splats leave importance no say, so these cases check counts alone.
    std::vector<SplatRecord> many(1500, splat(0.5f));
    std::vector<SplatRecord> few(999, splat(0.5f));
    const std::vector<Case> cases = {
        {"opacity exactly 1/255 is dropped", low_opacity, 10000, 1, 1},
        {"max 500 keeps 1000", many, 500, 1000, 1500},
        {"999 candidates under a limit of 10000", few, 10000, 999, 999},
        {"limit 1000 keeps 1000", many, 1000, 1000, 1500},
        {"limit 1200 keeps 1200", many, 1200, 1200, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageSplatSelection s = select_page_splats(c.store, PointMask{}, c.max_splats);
        EXPECT_EQ(s.kept.size(), c.kept);
        EXPECT_EQ(s.candidates, c.candidates);
        EXPECT_TRUE(std::is_sorted(s.kept.begin(), s.kept.end())) << "store order";
    }
}

// Indices 0, 3, 6 and so on are the 1000 big splats. Masking index 0 leaves 999 big and 2000
// small, 2999 candidates; the limit of 999 is raised to 1000, so the 999 big ones all fit and one
// small one joins them.
TEST(PageSplats, TheMostImportantAreKeptAndMaskedOnesNeverAre) {
    std::vector<SplatRecord> store(3000, splat(0.5f, glm::vec3(0.01f)));
    for (size_t i = 0; i < store.size(); i += 3) store[i].scale = glm::vec3(1.0f);  // 1000 big ones
    PointMask mask;
    mask.resize(10);  // indices past the mask's end count as unmarked
    mask.set(0);
    const PageSplatSelection s = select_page_splats(store, mask, 999);
    EXPECT_EQ(s.candidates, 2999u);
    ASSERT_EQ(s.kept.size(), 1000u);
    EXPECT_NE(s.kept.front(), 0u) << "the masked big one is out; one small one fills its place";
    size_t big = 0;
    for (uint32_t i : s.kept) big += i % 3 == 0;
    EXPECT_EQ(big, 999u);
}

TEST(PageSplats, EncodingTable) {
    struct Case {
        const char* name;
        SplatRecord record;
        std::array<int16_t, 3> scale;
        std::array<uint8_t, 4> rotation, colour;
    };
    // Where any scale at or below the 1e-9 floor ends up; the fixed number further down catches a
    // slip in this formula.
    const int16_t tiny = static_cast<int16_t>(std::lround(1024.0 * std::log2(1e-9)));
    SplatRecord zero_q;
    zero_q.rotation = glm::vec4(0.0f);
    // log2 of 1 is 0 and of 2 is 1, so the last two encode as 0 and 1024.
    zero_q.scale = glm::vec3(0.0f, 1.0f, 2.0f);
    zero_q.color = glm::vec3(0.0f);
    zero_q.opacity = 1.0f;
    SplatRecord turned;
    turned.rotation = glm::vec4(0.0f, 0.0f, 2.0f, 0.0f);  // not unit: normalised first
    // 0.5 gives -1024, 1e30 gives about 102000 and hits the 32767 clamp, and 1e-30 is lifted to
    // the floor.
    turned.scale = glm::vec3(0.5f, 1e30f, 1e-30f);
    // 10 and -10 leave the 0 to 1 range and clamp to 255 and 0; 1 gives 0.782 and so 199.
    turned.color = glm::vec3(10.0f, -10.0f, 1.0f);
    turned.opacity = 0.2f;
    const std::vector<Case> cases = {
        {"zero quaternion, a scale of 0", zero_q, {tiny, 0, 1024}, {128, 128, 128, 255}, {128, 128, 128, 255}},
        {"clamped scales and colours", turned, {-1024, 32767, tiny}, {128, 128, 255, 128}, {255, 0, 199, 51}},
    };
    EXPECT_EQ(tiny, -30615);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebPage page;
        encode_page_splats({c.record}, {0}, page);
        ASSERT_EQ(page.splatScales.size(), 3u);
        EXPECT_EQ((std::array<int16_t, 3>{page.splatScales[0], page.splatScales[1], page.splatScales[2]}), c.scale);
        EXPECT_EQ((std::array<uint8_t, 4>{page.splatRotations[0], page.splatRotations[1], page.splatRotations[2],
                                          page.splatRotations[3]}), c.rotation);
        EXPECT_EQ((std::array<uint8_t, 4>{page.splatColours[0], page.splatColours[1], page.splatColours[2],
                                          page.splatColours[3]}), c.colour);
    }
}

// The scale of -1 negates all three axes, so the determinant is negative and the export must swap
// two corners of the second model's triangle.
TEST_F(WebExport, AMirroredModelWritesItsTrianglesReversed) {
    scene_models.push_back(triangle_model({glm::mat4(1.0f)}));
    scene_models.push_back(triangle_model({glm::mat4(1.0f)}));
    scene_models[1].trsScale = -1.0f;  // a mirror through the pivot
    WebPage page;
    EXPECT_EQ(add_page_meshes(page, true), 2u);
    ASSERT_EQ(page.meshes.size(), 2u);
    EXPECT_EQ(page.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(page.meshes[1].indices, (std::vector<uint32_t>{0, 2, 1}));
    // Normals computed from the triangle, then turned by the mirror: outward stays outward.
    EXPECT_EQ(page.meshes[0].normals, (std::vector<int8_t>{0, 0, 127, 0, 0, 127, 0, 0, 127}));
    // The inverse transpose of the mirror turns (0, 0, 1) into (0, 0, -1), the side the reversed
    // corners face as well.
    EXPECT_EQ(page.meshes[1].normals[2], -127);
}

// Two nodes with two primitives each make 4 triangles, and the second model adds 1. The first
// model's 4 share one mesh with 12 indices and 12 vertices, or 36 floats; the second model has the
// same material index but gets its own mesh.
TEST_F(WebExport, TwoModelsNeverShareAMeshAndOneModelsPrimitivesOfOneMaterialDo) {
    glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0));
    scene_models.push_back(triangle_model({glm::mat4(1.0f), moved}, 2));
    scene_models.push_back(triangle_model({glm::mat4(1.0f)}));
    scene_models[1].opacity = 0.5f;
    WebPage page;
    EXPECT_EQ(add_page_meshes(page, true), 5u);
    ASSERT_EQ(page.meshes.size(), 2u);
    EXPECT_EQ(page.meshes[0].indices.size(), 12u);
    EXPECT_EQ(page.meshes[0].positions.size(), 36u);
    EXPECT_EQ(page.meshes[0].indices[3], 3u) << "the second primitive's indices follow the first one's vertices";
    // The first node fills 2 primitives x 3 vertices x 3 floats = 18 values, so 18 is the x of the
    // second node's first vertex.
    EXPECT_FLOAT_EQ(page.meshes[0].positions[18], 5.0f) << "the second node as placed";
    EXPECT_EQ(page.meshes[0].colour, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(page.meshes[1].colour, (std::array<float, 4>{1, 0, 0, 0.5f}));
    EXPECT_EQ(page.meshes[0].group, -1);
}

// Of three nodes one is hidden by itself and one through its model. One mesh is expected, as
// nothing may be created for a hidden node that has no group.
TEST_F(WebExport, HiddenPartsAndHiddenModelsAreLeftOut) {
    scene_models.push_back(triangle_model({glm::mat4(1.0f), glm::mat4(1.0f)}));
    scene_models[0].instanceHidden = {1, 0};
    scene_models.push_back(triangle_model({glm::mat4(1.0f)}));
    scene_models[1].visible = false;
    WebPage page;
    EXPECT_EQ(add_page_meshes(page, true), 1u);
    ASSERT_EQ(page.meshes.size(), 1u);
    EXPECT_EQ(page.meshes[0].indices.size(), 3u);
}

TEST_F(WebExport, TitleFromTheDocumentElseTheScanElseTheDefault) {
    EXPECT_EQ(page_title("", ""), "KORVAN scene");
    EXPECT_EQ(page_title("", "/data/scans/yard.ply"), "yard");
    EXPECT_EQ(page_title("/work/site.v2.korvan", "/data/yard.ply"), "site.v2");
}

// With the scan off the selection does not run, so the candidates stay 0 too and the text says 0
// of 0, not 0 of 20.
TEST_F(WebExport, ScanOffGivesNoSplatsAndZeroOfZero) {
    replace_scene_splats(line_of_splats(20));
    page_export_options.scan = false;
    WebPage page;
    PageExportCounts counts;
    build_web_page(page, counts);
    EXPECT_TRUE(page.splatPositions.empty());
    EXPECT_EQ(page_summary(0, counts, 0, 0), "0.0 MB: 0 of 0 splats, 0 triangles, 0 views, 0 issues");
    page_export_options.scan = true;
    // A second page and counts, since a build appends to what it is given.
    WebPage with;
    PageExportCounts on;
    build_web_page(with, on);
    EXPECT_EQ(with.splatPositions.size(), 60u);
    // 1572864 bytes are 1.5 times 1048576. The 2 views and 1 issue are made-up arguments, not
    // counted from the page.
    EXPECT_EQ(page_summary(3 * 1048576 / 2, on, 2, 1), "1.5 MB: 20 of 20 splats, 0 triangles, 2 views, 1 issues");
    EXPECT_EQ(with.title, "KORVAN scene");
    EXPECT_FALSE(with.logo.empty());
}

TEST(PageTexture, LargeImagesAreHalvedAndAlphaChoosesPng) {
    MeshImage opaque;
    opaque.width = 2050;
    opaque.height = 4;
    // Every byte is 255, alpha included, so JPEG is expected; its data starts with ff d8.
    opaque.pixels.assign(size_t(2050) * 4 * 4, 255);
    WebPageTexture t = encode_page_texture(opaque);
    EXPECT_EQ(t.mime, "image/jpeg");
    ASSERT_GT(t.data.size(), 4u);
    EXPECT_EQ(t.data[0], 0xff);
    EXPECT_EQ(t.data[1], 0xd8);
    MeshImage clear = opaque;
    // 249 is just under the limit of 250 and survives the halving, as the mean of equal values is
    // the same value.
    for (size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 249;
    t = encode_page_texture(clear);
    EXPECT_EQ(t.mime, "image/png");
    // 2050 x 4 -> 1025 x 2 -> 512 x 1: the width is in the PNG header.
    ASSERT_GT(t.data.size(), 24u);
    // A PNG stores its width big-endian in bytes 16 to 19 and its height in 20 to 23; the low two
    // bytes of each are enough here.
    EXPECT_EQ((t.data[18] << 8) | t.data[19], 512);
    EXPECT_EQ((t.data[22] << 8) | t.data[23], 1);
}

// Every issue goes into the page with the comments people wrote, what it is
// on and its view; the summary counts them. With issues off, none.
TEST_F(WebExport, ReviewIssuesGoIntoThePage) {
    scene_models.push_back(triangle_model({glm::mat4(1.0f)}));
    scene_models[0].name = "pump";
    ReviewIssue issue;
    issue.uid = 5;
    issue.number = 3;
    issue.title = "Valve clash";
    issue.status = 1;
    issue.priority = 2;
    issue.author = "ann";
    issue.date = "2026-03-01 10:00";
    issue.pos = glm::vec3(1.0f, 2.0f, 3.0f);
    issue.anchor = MeasAnchor{2, 0, 0, glm::vec3(0.0f)};
    const auto comment = [](uint32_t uid, const char* author, const char* body, bool system) {
        IssueComment c;
        c.uid = uid;
        c.author = author;
        c.body = body;
        c.system = system;
        return c;
    };
    // The program's own comment sits between the two written ones, so skipping it must leave a
    // single blank line between them.
    issue.comments = {comment(1, "ann", "Moves 20 mm", false), comment(2, "", "Reopened", true),
                      comment(3, "bo", "Agreed", false)};
    issue.view.name = "Issue 3";
    issue.view.distance = 7.0f;
    review_issues = {issue};
    WebPage page;
    PageExportCounts counts;
    build_web_page(page, counts);
    ASSERT_EQ(page.issues.size(), 1u);
    const WebPageIssue& w = page.issues[0];
    EXPECT_EQ(w.number, 3);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.priority, 2);
    EXPECT_EQ(w.title, "Valve clash");
    EXPECT_EQ(w.comment, "Moves 20 mm\n\nAgreed");
    EXPECT_EQ(w.author, "ann");
    EXPECT_EQ(w.date, "2026-03-01 10:00");
    EXPECT_EQ(w.on, ref_display_name(2, 0, 0));
    // The line above would also pass with two empty names.
    EXPECT_FALSE(w.on.empty());
    EXPECT_EQ(w.pos, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(w.view.name, "Issue 3");
    EXPECT_EQ(w.view.dist, 7.0f);

    const std::string path = (std::filesystem::temp_directory_path() / "korvan_web_issues_test.html").string();
    std::string message;
    ASSERT_TRUE(export_web_page(path, message)) << message;
    EXPECT_NE(message.find(", 1 issues"), std::string::npos) << message;
    std::filesystem::remove(path);

    page_export_options.issues = false;
    WebPage without;
    // A new page again, or the issue from the first build would still be in it.
    build_web_page(without, counts);
    EXPECT_TRUE(without.issues.empty());
    review_issues.clear();
}
