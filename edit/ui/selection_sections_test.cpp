// The size, pivot and bounding-box sections: sizes in the display unit,
// their number formats, the preset factors, scaling to a typed size about
// the pivot or the base, the override box, and the pivot buttons without
// bounds.

#include <cstdio>
#include <string>

#include "edit/edit_test_scene.h"
#include "edit/ui/selection_sections.h"
#include "scene/bounds.h"
#include "scene/selection_box.h"

namespace {

struct SelectionSections : EditTest {
    void SetUp() override {
        EditTest::SetUp();
        size_unit = 0;
        scale_about = kScaleAboutPivot;
    }
    void TearDown() override {
        size_unit = 0;
        scale_about = kScaleAboutPivot;
        EditTest::TearDown();
    }
    // A model 2 long in x, 1 in y and z, standing on z = 3.
    static void add_long_model() {
        SceneMesh m = cube_at({0.0f, 0.0f, 3.5f});
        m.baseXf = m.baseXf * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 1.0f, 1.0f));
        update_model_nodes(m);
        update_model_bounds(m, false);
        scene_models.push_back(m);
        select_only(ItemKind::model, 0, -1);
    }
    static glm::vec3 box_size() {
        glm::vec3 lo, hi;
        glm::mat3 r;
        EXPECT_TRUE(selection_box(lo, hi, r));
        return hi - lo;
    }
    static void world_box(glm::vec3& lo, glm::vec3& hi) { EXPECT_TRUE(selection_world_bounds(lo, hi)); }
};

TEST_F(SelectionSections, LengthsInTheDisplayUnit) {
    struct Case {
        float metres_per_unit, length;
        int32_t unit;
        float shown;
    };
    const Case cases[] = {
        {1.0f, 2.0f, 1, 200.0f},       // 2 m in cm
        {1.0f, 2.0f, 2, 2000.0f},      // in mm
        {1.0f, 0.3048f, 3, 1.0f},      // one foot
        {1.0f, 0.0254f, 4, 1.0f},      // one inch
        {0.5f, 2.0f, 0, 1.0f},         // half a metre per unit
        {0.0f, 2.0f, 0, 2e-6f},        // 0 metres per unit computes with 1e-6
        {-3.0f, 1.0f, 1, 1e-4f},
    };
    for (const Case& c : cases) {
        metres_per_unit = c.metres_per_unit;
        EXPECT_NEAR(length_in_unit(c.length, c.unit), c.shown, c.shown * 1e-5f) << c.metres_per_unit << " " << c.unit;
    }
}

TEST_F(SelectionSections, SizeFieldsFormatBelowAndFromTen) {
    char text[32];
    std::snprintf(text, sizeof text, size_field_format(9.876f), 9.876f);
    EXPECT_STREQ(text, "9.876");
    std::snprintf(text, sizeof text, size_field_format(12.345f), 12.345f);
    EXPECT_STREQ(text, "12.345");
    EXPECT_STREQ(size_field_format(10.0f), "%.5g");
}

TEST_F(SelectionSections, PresetLabelsAndTooltips) {
    EXPECT_EQ(scale_preset_label(10.0f), "x10");
    EXPECT_EQ(scale_preset_label(1000.0f), "x1000");
    EXPECT_EQ(scale_preset_label(0.1f), "/10");
    EXPECT_EQ(scale_preset_label(0.001f), "/1000");
    EXPECT_EQ(scale_preset_tooltip(100.0f), "x100 (e.g. imported in the wrong unit)");
    EXPECT_EQ(scale_preset_tooltip(0.001f), "1/1000 of the size");
}

TEST_F(SelectionSections, TypingAHalfSizeScalesAboutThePivotOrTheBase) {
    add_long_model();
    size_unit = 1;
    EXPECT_NEAR(length_in_unit(box_size().x, size_unit), 200.0f, 1e-3f);
    glm::vec3 lo, hi;
    world_box(lo, hi);
    const glm::vec3 centre = 0.5f * (lo + hi);
    ASSERT_TRUE(scale_selection(100.0f / 200.0f, true));  // what typing 100 does
    EXPECT_NEAR(length_in_unit(box_size().x, size_unit), 100.0f, 1e-3f);
    glm::vec3 lo2, hi2;
    world_box(lo2, hi2);
    expect_vec_near(0.5f * (lo2 + hi2), centre, 1e-4f);  // the pivot is the box centre

    undo();
    scale_about = kScaleAboutBase;
    ASSERT_TRUE(scale_selection(0.5f, true));
    world_box(lo2, hi2);
    EXPECT_NEAR(lo2.z, lo.z, 1e-4f);  // still standing on the floor
    EXPECT_NEAR(hi2.z - lo2.z, 0.5f, 1e-4f);
}

TEST_F(SelectionSections, TheOverrideStartsFromTheComputedBoxAndKeepsWhatWasTyped) {
    add_long_model();
    SceneMesh& m = scene_models[0];
    ASSERT_TRUE(m.boundsValid);
    set_bbox_override(m, true);
    EXPECT_TRUE(m.bboxOverrideOn);
    expect_vec_near(m.bboxLo, m.boundsMin, 1e-6f);
    expect_vec_near(m.bboxHi, m.boundsMax, 1e-6f);
    EXPECT_TRUE(scene_modified);

    m.bboxLo = glm::vec3(-5.0f);
    m.bboxHi = glm::vec3(5.0f);
    set_bbox_override(m, false);
    set_bbox_override(m, true);
    expect_vec_near(m.bboxLo, glm::vec3(-5.0f), 0.0f);
    expect_vec_near(m.bboxHi, glm::vec3(5.0f), 0.0f);
    // The sizes follow the override box.
    expect_vec_near(box_size(), glm::vec3(20.0f, 10.0f, 10.0f), 1e-3f);

    reset_bbox_override(m);
    expect_vec_near(m.bboxLo, m.boundsMin, 1e-6f);
}

TEST_F(SelectionSections, BaseWithoutBoundsRecordsNothing) {
    scene_models.push_back(make_model({-1}, {false}));  // a group without geometry
    select_only(ItemKind::part, 0, 0);
    pivot_to_box_face(false);
    EXPECT_TRUE(undo_stack.empty());

    scene_models.push_back(cube_at({0.0f, 0.0f, 2.0f}));
    select_only(ItemKind::model, 1, -1);
    pivot_to_box_face(false);
    EXPECT_EQ(undo_stack.size(), 1u);
    glm::mat4 g, parent;
    glm::vec3 pivot;
    ASSERT_TRUE(item_gizmo_frame(selection, g, parent, pivot));
    expect_vec_near(glm::vec3(g[3]), glm::vec3(0.0f, 0.0f, 1.5f), 1e-5f);
}

}  // namespace
