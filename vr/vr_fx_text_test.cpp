// Labels in the headset: one quad per visible glyph of the UI font, laid
// out along any right and up axes.

#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "vr/vr_fx.h"

namespace {

// The UI library's built-in font, its atlas built (no GL needed).
class VrFxText : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        font = ImGui::GetIO().Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ASSERT_NE(font, nullptr);
        ASSERT_GT(font->FontSize, 0.0f);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    const ImFontGlyph& glyph(char c) const { return *font->FindGlyphNoFallback(static_cast<unsigned char>(c)); }
    // Sum of the advances of the characters' glyphs, in font pixels.
    float advances(const std::string& text) const {
        float total = 0.0f;
        for (char c : text) total += glyph(c).AdvanceX;
        return total;
    }

    ImFont* font = nullptr;
};

const glm::vec4 kColour(0.2f, 0.9f, 1.0f, 0.75f);

}  // namespace

TEST_F(VrFxText, OneQuadPerVisibleGlyphInTheFontsBoxes) {
    VrFxList list;
    const glm::vec3 origin(1.0f, 2.0f, 3.0f);
    const float height = 0.07f;
    vr_fx_add_text(list, font, "H i", origin, {1, 0, 0}, {0, 1, 0}, height, kColour, false);
    // The space has a glyph but nothing to draw: two quads of two triangles.
    ASSERT_EQ(list.vertices.size(), 12u);
    const float scale = height / (font->FontSize * 0.7f);
    const ImFontGlyph& h = glyph('H');
    const float half = font->FontSize / 2.0f;
    // Bottom-left, bottom-right, top-right, then bottom-left, top-right, top-left.
    const glm::vec3 bl = origin + glm::vec3(h.X0 * scale, (half - h.Y1) * scale, 0.0f);
    const glm::vec3 tr = origin + glm::vec3(h.X1 * scale, (half - h.Y0) * scale, 0.0f);
    for (int i : {0, 3}) {
        EXPECT_NEAR(list.vertices[i].pos.x, bl.x, 1e-6f);
        EXPECT_NEAR(list.vertices[i].pos.y, bl.y, 1e-6f);
        EXPECT_EQ(list.vertices[i].uv, glm::vec2(h.U0, h.V1));
    }
    EXPECT_NEAR(list.vertices[1].pos.x, tr.x, 1e-6f);
    EXPECT_NEAR(list.vertices[1].pos.y, bl.y, 1e-6f);
    EXPECT_EQ(list.vertices[1].uv, glm::vec2(h.U1, h.V1));
    for (int i : {2, 4}) {
        EXPECT_NEAR(list.vertices[i].pos.x, tr.x, 1e-6f);
        EXPECT_NEAR(list.vertices[i].pos.y, tr.y, 1e-6f);
        EXPECT_EQ(list.vertices[i].uv, glm::vec2(h.U1, h.V0));
    }
    EXPECT_NEAR(list.vertices[5].pos.x, bl.x, 1e-6f);
    EXPECT_NEAR(list.vertices[5].pos.y, tr.y, 1e-6f);
    EXPECT_EQ(list.vertices[5].uv, glm::vec2(h.U0, h.V0));
    // The text's middle line passes through the origin: a capital stands
    // across it, and it is about the asked height.
    EXPECT_LT(bl.y, origin.y);
    EXPECT_GT(tr.y, origin.y);
    EXPECT_GT(tr.y - bl.y, 0.5f * height);
    EXPECT_LT(tr.y - bl.y, 1.5f * height);
    // The pen moved past the "H" and the space before the "i" began.
    const ImFontGlyph& i = glyph('i');
    EXPECT_NEAR(list.vertices[6].pos.x, origin.x + (advances("H ") + i.X0) * scale, 1e-6f);
    for (const VrFxVertex& v : list.vertices) {
        EXPECT_EQ(v.prm, glm::vec4(kFxGlyph, 0, 0, 0));
        EXPECT_EQ(v.col, kColour);
        EXPECT_FLOAT_EQ(v.pos.z, origin.z);
    }
}

TEST_F(VrFxText, CentredTextIsSymmetricAboutTheOriginAlongTheRightAxis) {
    // Along tracking -z, up the y axis: the text lies in the x = 0 plane.
    const glm::vec3 right(0, 0, -1), up(0, 1, 0);
    const float height = 0.05f, scale = height / (font->FontSize * 0.7f);
    const std::string text = "Wall 12";
    VrFxList left, centred;
    vr_fx_add_text(left, font, text, {0, 0, 0}, right, up, height, kColour, false);
    vr_fx_add_text(centred, font, text, {0, 0, 0}, right, up, height, kColour, true);
    ASSERT_EQ(centred.vertices.size(), left.vertices.size());
    ASSERT_EQ(centred.vertices.size(), 6u * 6u);  // six visible glyphs
    // Centring moves every corner back by half the advances, so the pen
    // runs from -half to +half.
    const float shift = advances(text) * scale / 2.0f;
    for (size_t k = 0; k < left.vertices.size(); ++k) {
        EXPECT_FLOAT_EQ(centred.vertices[k].pos.x, 0.0f);
        EXPECT_NEAR(centred.vertices[k].pos.z, left.vertices[k].pos.z + shift, 1e-6f);
        EXPECT_FLOAT_EQ(centred.vertices[k].pos.y, left.vertices[k].pos.y);
    }
    const float first = -centred.vertices[0].pos.z;  // along the right axis
    EXPECT_NEAR(first, (-advances(text) / 2.0f + glyph('W').X0) * scale, 1e-6f);
}

TEST_F(VrFxText, NoFontOrNoGlyphsAddNothing) {
    VrFxList list;
    vr_fx_add_text(list, nullptr, "abc", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.05f, kColour, true);
    vr_fx_add_text(list, font, "", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.05f, kColour, true);
    vr_fx_add_text(list, font, "   ", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.05f, kColour, false);
    EXPECT_TRUE(list.vertices.empty());
    // A character the font lacks neither draws nor moves the pen, nor
    // counts in the centring.
    ASSERT_EQ(font->FindGlyphNoFallback(0x01), nullptr);
    VrFxList with, without;
    vr_fx_add_text(with, font, "A\x01" "B", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.05f, kColour, true);
    vr_fx_add_text(without, font, "AB", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.05f, kColour, true);
    ASSERT_EQ(with.vertices.size(), without.vertices.size());
    for (size_t k = 0; k < with.vertices.size(); ++k) EXPECT_EQ(with.vertices[k].pos, without.vertices[k].pos);
}
