/*
 * Checks how feature names count on, and how finishing, hiding, erasing and leaving the tool
 * change the shared digitize state. The name cases go through a buffer of the real size, so the
 * length limits are the ones the tool meets. The other tests set the globals directly, with no
 * picks or viewport, and look at the lists and scene_modified afterwards.
 */
#include "analysis/digitize.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "scene/scene.h"
#include "scene/test_support.h"

namespace {

std::string advanced(const std::string& name) {
    // The zeroed buffer and the copy of at most size - 1 characters guarantee a terminator, which
    // strncpy alone does not add to a name that fills its limit.
    char buffer[kDigitizeNameSize] = {};
    std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
    advance_feature_name(buffer, sizeof buffer);
    return buffer;
}

TEST(DigitizeName, CountsOnTheDigitsOrAppendsTwo) {
    struct Case {
        std::string name, next;
    };
    // These lie on both sides of the length limit: 60 characters still get " 2", while 61 stay as
    // they are, although 63 and a terminator would fit into the 64 bytes.
    const std::string sixty_one(61, 'a'), sixty(60, 'a');
    const std::string nines_at_end = std::string(62, 'a') + "9";  // 63: no room for another digit
    const Case cases[] = {
        {"Feature 1", "Feature 2"},
        {"Feature 99", "Feature 100"},
        {"Edge9", "Edge10"},
        {"Kerb", "Kerb 2"},
        {"", " 2"},
        {"Kerb 2x", "Kerb 2x 2"},
        {"Run 0199", "Run 0200"},
        {sixty, sixty + " 2"},
        {sixty_one, sixty_one},
        {"Feature 99999999999", "Feature 100000000000"},
        {"Feature 123456789012345678901234567890", "Feature 123456789012345678901234567891"},
        {nines_at_end, nines_at_end},
    };
    for (const Case& c : cases) EXPECT_EQ(advanced(c.name), c.next) << c.name;
}

struct Digitize : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    // The name and layer must go back to their starting texts, because finishing a feature moves
    // the name on and the next test expects "Feature 1".
    static void reset() {
        digitize_paths.clear();
        digitize_points.clear();
        digitize_screen_points.clear();
        digitize_selected_point = digitize_edit_feature = -1;
        std::strcpy(digitize_name_buffer, "Feature 1");
        std::strcpy(digitize_layer_buffer, "Layer 0");
        digitize_mode = false;
    }
};

TEST_F(Digitize, FinishingKeepsTheFeatureAndMovesTheNameOn) {
    digitize_mode = true;
    digitize_points = {glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(1, 1, 0)};
    // The positions are arbitrary, one per vertex; they only need to be there so that emptying
    // them can be seen.
    digitize_screen_points.assign(3, glm::vec2(5));
    std::strcpy(digitize_layer_buffer, "Kerbs");
    finish_digitize_feature(true);
    ASSERT_EQ(digitize_paths.size(), 1u);
    const DigitizeFeature& f = digitize_paths[0];
    EXPECT_EQ(f.name, "Feature 1");
    EXPECT_EQ(f.layer, "Kerbs");
    EXPECT_EQ(f.pts.size(), 3u);
    EXPECT_TRUE(f.closed);
    EXPECT_TRUE(f.visible);
    EXPECT_TRUE(digitize_points.empty());
    EXPECT_TRUE(digitize_screen_points.empty());
    EXPECT_STREQ(digitize_name_buffer, "Feature 2");
    EXPECT_TRUE(scene_modified);
}

TEST_F(Digitize, HidingAndDeletingMarkTheSceneModified) {
    digitize_paths = {DigitizeFeature{"a", "L", {glm::vec3(0), glm::vec3(1)}, false, true},
                      DigitizeFeature{"b", "L", {glm::vec3(0), glm::vec3(2)}, false, true}};
    // Setting the state a feature already has must not mark the scene, so this call comes first,
    // while the flag is still false.
    set_digitize_feature_visible(0, true);
    EXPECT_FALSE(scene_modified);
    set_digitize_feature_visible(0, false);
    EXPECT_TRUE(scene_modified);
    EXPECT_FALSE(digitize_paths[0].visible);
    // Cleared by hand, so that the check below sees the mark made by erasing and not the one left
    // by hiding.
    scene_modified = false;
    erase_digitize_feature(0);
    EXPECT_TRUE(scene_modified);
    ASSERT_EQ(digitize_paths.size(), 1u);
    EXPECT_EQ(digitize_paths[0].name, "b");
}

TEST_F(Digitize, EscapeDropsTheTracedVerticesAndKeepsFinishedFeatures) {
    digitize_mode = true;
    digitize_points = {glm::vec3(0), glm::vec3(1)};
    finish_digitize_feature(false);
    // Finishing emptied the traced list, so this vertex starts a second feature, and it is the one
    // that leaving the tool has to drop.
    digitize_points = {glm::vec3(3)};
    leave_digitize_mode();
    EXPECT_FALSE(digitize_mode);
    EXPECT_TRUE(digitize_points.empty());
    ASSERT_EQ(digitize_paths.size(), 1u);
    EXPECT_FALSE(digitize_paths[0].closed);
}

}  // namespace
