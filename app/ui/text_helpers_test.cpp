/*
 * Checks the text helpers in two groups. The first works on the global scene lists and on plain
 * values: names, base64, thumbnails, identifiers and the time text. The second runs the row
 * widgets in a windowless UI context, feeding mouse state into the IO before each frame and
 * reading back results, item rectangles and the shared drag id. A click or drag has to be spread
 * over several frames, because the UI library compares each frame's input with the last.
 */
#include "app/ui/text_helpers.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "scene/scene.h"

namespace {

// The scene lists are globals, so they are emptied on both sides of a test; a leftover name would
// shift the numbers expected elsewhere.
struct TextHelpersTest : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        scene_clouds.clear();
        scene_models.clear();
    }
    static void add_cloud(const std::string& name) {
        scene_clouds.emplace_back();
        scene_clouds.back().name = name;
    }
    static void add_model(const std::string& name) {
        scene_models.emplace_back();
        scene_models.back().name = name;
    }
};

TEST_F(TextHelpersTest, UniqueNameSharesOneNameSpace) {
    add_cloud("scan");
    add_model("scan (2)");
    EXPECT_TRUE(name_in_use("scan"));
    EXPECT_FALSE(name_in_use("Scan"));
    // The cloud takes "scan" and the model takes "scan (2)", so 3 is the first free number.
    // Searching clouds alone would give "scan (2)".
    EXPECT_EQ(unique_name("scan"), "scan (3)");
    EXPECT_EQ(unique_name("pump"), "pump");
}

TEST_F(TextHelpersTest, UniqueCloudName) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Either slash ends the folder part and only the last dot starts an extension. A dot that
    // leads the name is kept, so ".hidden" stays whole while ".a.ply" loses just ".ply".
    for (const Case& c : {Case{"C:\\scans\\site.old.e57", "site.old"}, Case{"/data/site.old.e57", "site.old"},
                          Case{"plain", "plain"}, Case{".hidden", ".hidden"}, Case{"dir/.a.ply", ".a"},
                          Case{"a/b\\c.las", "c"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(unique_cloud_name(c.path), c.name);
    }
    add_model("site.old");  // models do not count here
    EXPECT_EQ(unique_cloud_name("site.old.e57"), "site.old");
    add_cloud("site.old");
    add_cloud("site.old (2)");
    EXPECT_EQ(unique_cloud_name("x/site.old.e57"), "site.old (3)");
}

TEST_F(TextHelpersTest, Base64DecodingSkipsEverythingOutsideTheAlphabet) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Each letter carries 6 bits and only whole bytes come out: "TWE=" has 18 bits for two bytes,
    // "TQ==" has 12 for one, and a lone "T" has too few for any.
    for (const Case& c : {Case{"TWFu", "Man"}, Case{"T W F u\n", "Man"}, Case{"TWE=", "Ma"}, Case{"TQ==", "M"},
                          Case{"TWF\r\nu", "Man"}, Case{"", ""}, Case{"T", ""}, Case{"!!==", ""}}) {
        SCOPED_TRACE(c.text);
        const std::vector<uint8_t> out = base64_decode(c.text);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
}

TEST_F(TextHelpersTest, Base64RoundTripsEveryLength) {
    std::vector<uint8_t> bytes;
    // The buffer grows at the end of each pass, so lengths 0 to 39 are tried, starting with the
    // empty input.
    for (int n = 0; n < 40; ++n) {
        const std::string text = base64_encode(bytes.data(), bytes.size());
        // Every started group of three bytes costs four characters: 3 bytes give 4, 4 bytes give
        // 8.
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(text), bytes);
        // The cast wraps modulo 256, giving 255, then 36, so high and low byte values are mixed.
        bytes.push_back(static_cast<uint8_t>(n * 37 + 255));
    }
    const uint8_t man[] = {'M', 'a', 'n', 'M'};
    EXPECT_EQ(base64_encode(man, 4), "TWFuTQ==");
}

TEST_F(TextHelpersTest, PngThumbnailsAsBase64) {
    EXPECT_EQ(encode_png_base64(ThumbnailBlock{}), "");
    ThumbnailBlock short_block;
    short_block.width = 4;
    short_block.height = 4;
    // A 4 x 4 picture at four bytes a pixel needs 64 bytes; with 10 the encoder must return an
    // empty text, not read past the end.
    short_block.pixels.resize(10);
    EXPECT_EQ(encode_png_base64(short_block), "");

    ThumbnailBlock block;
    block.width = 3;
    block.height = 2;
    block.pixels.assign(3 * 2 * 4, 200);
    const std::string text = encode_png_base64(block);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.size() % 4, 0u);
    const std::vector<uint8_t> png = base64_decode(text);
    // Guards the fixed offsets read below, the highest of which is 23.
    ASSERT_GT(png.size(), 24u);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    // IHDR width and height, big-endian.
    EXPECT_EQ(png[19], 3);
    EXPECT_EQ(png[23], 2);
}

TEST_F(TextHelpersTest, UidsAreNeverZeroAndVary) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t u = new_uid();
        EXPECT_NE(u, 0u);
        seen.insert(u);
    }
    // Random 32-bit values may repeat by chance, so up to nine repeats are tolerated.
    EXPECT_GT(seen.size(), 990u);
}

TEST_F(TextHelpersTest, CurrentTimeText) {
    // Only the shape is matched, since the time itself changes between runs.
    EXPECT_TRUE(std::regex_match(current_time_text(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")))
        << current_time_text();
}

}  // namespace

// ---- UI helpers, driven headless through the UI library's input fields ----

#include <imgui.h>

#include "present/navigation_input.h"

namespace {

struct UiFrame {
    UiFrame() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(400, 300);
        // Keeps the library from writing a settings file beside the tests.
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        // Fetching the pixels builds the font atlas, which must exist before the first NewFrame;
        // the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~UiFrame() { ImGui::DestroyContext(); }
    // One frame with the mouse at pos; returns what the toggle said.
    bool frame(ImVec2 pos, bool down, bool& flag, ImVec2* box = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = pos;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("rows");
        ImGui::TextUnformatted("Layer");
        const bool changed = visibility_toggle(flag);
        // Read before End, while the eye is still the last item.
        if (box) *box = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                               (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        ImGui::End();
        ImGui::Render();
        return changed;
    }
};

TEST(UiHelpers, TheEyeToggleSitsAtTheRightEdgeAndFlipsOnAClick) {
    UiFrame ui;
    bool visible = true;
    ImVec2 centre;
    EXPECT_FALSE(ui.frame(ImVec2(-100, -100), false, visible, &centre));
    // With the default 8 px window padding the content ends at 292, so the box starts at 274.
    EXPECT_GT(centre.x, 250.0f);  // 18 px left of the content region's right edge
    int changes = 0;
    // Hover, press, release: the check box flips once, on the release, and the sum would expose a
    // second flip.
    for (int i = 0; i < 3; ++i) changes += ui.frame(centre, i == 1, visible);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(visible);
}

TEST(UiHelpers, OnlyADraggedWidgetIsNotedForCursorWrap) {
    UiFrame ui;
    drag_wrap_item_id = 0;
    float value = 1.0f;
    ImVec2 centre(-100, -100);
    // Frame 0 finds the widget's place, 1 hovers, 2 presses and 3 drags one pixel further with the
    // button held.
    for (int i = 0; i < 4; ++i) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = i == 0 ? ImVec2(-100, -100) : ImVec2(centre.x + float(i), centre.y);
        io.MouseDown[0] = i >= 2;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("drag");
        ImGui::DragFloat("##v", &value);
        note_active_widget();
        centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                        (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        // Taken inside the window, because the id is hashed from the window's own id stack.
        const ImGuiID id = ImGui::GetID("##v");
        ImGui::End();
        ImGui::Render();
        if (i < 2) {
            EXPECT_EQ(drag_wrap_item_id, 0u) << i;
        } else if (i == 3) {
            EXPECT_EQ(drag_wrap_item_id, id);
        }
    }
    // The id is a global, so it is put back for whatever runs next.
    drag_wrap_item_id = 0;
}

}  // namespace
