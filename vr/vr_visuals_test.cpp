// The hands' effects: the pointer laser, measurement lines and labels that
// keep their apparent size, read back from the effect lists.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "analysis/measurement.h"
#include "scene/items.h"
#include "scene/test_support.h"
#include "vr/vr.h"
#include "vr/vr_fx.h"
#include "vr/vr_interaction.h"
#include "vr/vr_visuals.h"

namespace {

// Fixture for tests that draw hand effects into two lists and read the vertices back. It opens no
// window. The effects read globals such as vr_state and vr_pointer_hit, so SetUp and TearDown both
// reset them and no test inherits another's hover or hit.
struct VrVisuals : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        vr_state = VrState{};
        vr_pointer_hit = false;
        vr_pointer_end = glm::vec3(0.0f);
        ImGui::CreateContext();
        // Without an ini name ImGui neither loads nor writes a settings file, so a test run leaves
        // nothing on disk.
        ImGui::GetIO().IniFilename = nullptr;
        font = ImGui::GetIO().Fonts->AddFontDefault();
        // Asking for the pixels makes ImGui build the atlas; the pixels themselves are not used.
        // Label text needs the glyphs this produces.
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override {
        // Frees the font atlas as well, so `font` is dangling until the next SetUp.
        ImGui::DestroyContext();
        vr_state = VrState{};
        vr_pointer_hit = false;
        SceneTest::TearDown();
    }

    // The right controller at the origin pointing along -z.
    static VrHands right_controller() {
        VrHands hands;
        hands.input[1].aim_valid = true;
        return hands;
    }
    void draw(const VrHands& hands) { draw_vr_hands_for(hands, faint, strong, glm::vec3(0.0f, 0.1f, 0.0f), 0.0f, font); }

    // Picks the vertices of one effect. The style number travels as a float in prm.x, hence the
    // conversion to int before comparing.
    static std::vector<VrFxVertex> of_style(const VrFxList& list, int style) {
        std::vector<VrFxVertex> out;
        for (const VrFxVertex& v : list.vertices)
            if (int(v.prm.x) == style) out.push_back(v);
        return out;
    }

    ImFont* font = nullptr;
    VrFxList faint, strong;
};

}  // namespace

TEST_F(VrVisuals, AHoveredMenuItemHidesTheLaser) {
    draw(right_controller());
    EXPECT_FALSE(of_style(faint, kFxRibbon).empty()) << "no laser without a hovered item";
    // Drawing again with an item hovered must give a list without the earlier ribbon, so this also
    // relies on each draw emptying the lists.
    vr_state.menu_hover = 3;
    draw(right_controller());
    EXPECT_TRUE(of_style(faint, kFxRibbon).empty());
}

TEST_F(VrVisuals, AMissDrawsAThreeMetreLaserFadingOutAndNoDot) {
    draw(right_controller());
    const auto ribbon = of_style(faint, kFxRibbon);
    ASSERT_FALSE(ribbon.empty());
    // The laser points along -z, so the vertex with the largest -z is its far end.
    const auto far = std::max_element(ribbon.begin(), ribbon.end(),
                                      [](const VrFxVertex& a, const VrFxVertex& b) { return -a.pos.z < -b.pos.z; });
    EXPECT_NEAR(-far->pos.z, 3.0f, 0.01f);
    EXPECT_FLOAT_EQ(far->prm.y, 0.0f) << "the end of a miss is not faded out";
    EXPECT_TRUE(of_style(faint, kFxReticle).empty()) << "a miss drew a dot";

    // A hit ends the laser at the surface with a dot there.
    vr_pointer_hit = true;
    vr_pointer_end = glm::vec3(0.0f, 0.0f, -1.5f);  // the rig is the identity: world is tracking space
    draw(right_controller());
    const auto hit = of_style(faint, kFxRibbon);
    float farthest = 0.0f;
    for (const VrFxVertex& v : hit) farthest = std::max(farthest, -v.pos.z);
    EXPECT_NEAR(farthest, 1.5f, 0.01f);
    EXPECT_FALSE(of_style(faint, kFxReticle).empty());
}

TEST_F(VrVisuals, AClosedMeasurementReturnsToItsFirstPointAndAnOpenOneDoesNot) {
    const std::vector<glm::vec3> pts = {{0, 0, -1}, {1, 0, -1}, {1, 1, -1}};
    // The same three points are drawn in both modes, so the closing segment is what differs: area
    // ends back at (0, 0, -1), distance at (1, 1, -1).
    for (uint32_t mode : {uint32_t(MeasurementMode::area), uint32_t(MeasurementMode::distance)}) {
        measurements.clear();
        MeasResult m;
        m.mode = mode;
        m.pts = pts;
        measurements.push_back(m);
        draw(VrHands{});
        const auto ribbon = of_style(faint, kFxRibbon);
        // A segment is a quad of two triangles, six vertices. Having at least six keeps the size()
        // - 5 index below in range; the mean of the two vertices picked there lies on the
        // segment's centre line.
        ASSERT_GE(ribbon.size(), 6u);
        // The last segment's far end: the ribbon's last vertices.
        const glm::vec3 end = 0.5f * (ribbon[ribbon.size() - 5].pos + ribbon[ribbon.size() - 4].pos);
        const glm::vec3 expected = mode == uint32_t(MeasurementMode::area) ? pts.front() : pts.back();
        EXPECT_NEAR(glm::length(end - expected), 0.0f, 0.003f) << "mode " << mode;
        EXPECT_EQ(of_style(faint, kFxGlowDot).size(), 3u * 6u) << "one dot per point";
    }
}

TEST_F(VrVisuals, LabelsKeepTheirApparentSizeBetweenTheirLimits) {
    struct Case {
        float distance, size;
    };
    // The rule is 0.012 x distance, clamped: 0.5 m gives 0.006, raised to 0.008; 10 m gives 0.12
    // unchanged; 25 m gives 0.30, cut to 0.25.
    const Case cases[] = {{0.5f, 0.008f}, {10.0f, 0.12f}, {25.0f, 0.25f}};
    for (const Case& c : cases) {
        VrFxList got, want;
        got.eye = want.eye = glm::vec3(0.0f, 0.0f, c.distance);
        const VrLabelContext context{font, got.eye, glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), &got};
        draw_vr_label(context, glm::vec3(0.0f), "1.250 m", 0.95f);
        // Facing the eye along +z: right +x, up +y, lifted 1.2 sizes.
        vr_fx_add_text(want, font, "1.250 m", glm::vec3(0.0f, 1.2f * c.size, 0.0f), glm::vec3(1, 0, 0),
                       glm::vec3(0, 1, 0), c.size, glm::vec4(1.0f, 0.9f, 0.7f, 0.95f), true);
        ASSERT_EQ(got.vertices.size(), want.vertices.size());
        ASSERT_FALSE(got.vertices.empty());
        for (size_t i = 0; i < got.vertices.size(); ++i)
            ASSERT_NEAR(glm::length(got.vertices[i].pos - want.vertices[i].pos), 0.0f, 1e-5f) << c.distance << " m";
    }
    // A null font and an empty text must each leave the list untouched.
    VrFxList none;
    draw_vr_label({nullptr, glm::vec3(0, 0, 1), glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), &none}, glm::vec3(0.0f), "x", 1);
    draw_vr_label({font, glm::vec3(0, 0, 1), glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), &none}, glm::vec3(0.0f), "", 1);
    EXPECT_TRUE(none.vertices.empty());
}

TEST_F(VrVisuals, TrackedHandsDrawTheirSkeletonsAndTheMenuGoesToTheStrongList) {
    VrHands hands;
    hands.joints[0].valid = true;
    // Joints 1 cm apart along x, from 0 to 0.25 m, so no bone has zero length.
    for (int i = 0; i < 26; ++i) hands.joints[0].joint_pos[i] = glm::vec3(0.01f * float(i), 0.0f, -0.4f);
    draw(hands);
    // The thumb has 4 bones and the other four fingers 5 each: 24 quads, 144 vertices.
    EXPECT_EQ(of_style(strong, kFxRibbon).size(), (4u + 4u * 5u) * 6u) << "five chains from the wrist, 24 bones";
    // Joint 0, the palm, gets no dot, which leaves 25 x 6 = 150 vertices.
    EXPECT_EQ(of_style(strong, kFxGlowDot).size(), 25u * 6u) << "joints 1 to 25";
    EXPECT_TRUE(of_style(strong, kFxMenuRing).empty());
    vr_state.menu_open = 1.0f;
    draw(hands);
    // An open menu adds 15 ring quads, 90 vertices, and a single halo quad.
    EXPECT_EQ(of_style(strong, kFxMenuRing).size(), 15u * 6u);
    EXPECT_EQ(of_style(strong, kFxHalo).size(), 6u);
}
