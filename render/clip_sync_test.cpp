#include "render/clip_sync.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "scene/test_support.h"
#include "scene/transforms.h"

namespace {

void expect_same(const ClipState& got, const ClipState& want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.mask, want.mask);
    EXPECT_EQ(got.mask_generation, want.mask_generation);
    EXPECT_EQ(got.crop_on, want.crop_on);
    EXPECT_EQ(got.crop_centre, want.crop_centre);
    EXPECT_EQ(got.crop_size, want.crop_size);
    EXPECT_EQ(got.crop_rotation, want.crop_rotation);
    EXPECT_EQ(got.plane_on, want.plane_on);
    EXPECT_EQ(got.plane_normal, want.plane_normal);
    EXPECT_EQ(got.plane_offset, want.plane_offset);
    EXPECT_EQ(got.plane_flipped, want.plane_flipped);
    EXPECT_EQ(got.plane_natural_color, want.plane_natural_color);
    EXPECT_EQ(got.plane_ghost, want.plane_ghost);
    EXPECT_EQ(got.slice_on, want.slice_on);
    EXPECT_EQ(got.slice_point, want.slice_point);
    EXPECT_EQ(got.slice_normal, want.slice_normal);
    EXPECT_EQ(got.slice_half_thickness, want.slice_half_thickness);
    EXPECT_EQ(got.cylinder_on, want.cylinder_on);
    EXPECT_EQ(got.cylinder_centre, want.cylinder_centre);
    EXPECT_EQ(got.cylinder_axis, want.cylinder_axis);
    EXPECT_EQ(got.cylinder_radius, want.cylinder_radius);
    EXPECT_EQ(got.cylinder_height, want.cylinder_height);
    EXPECT_EQ(got.cut_away, want.cut_away);
}

// The Edit tool with all three shapes set up (each still needs its switch).
EditToolClipInputs edit_shapes() {
    EditToolClipInputs e;
    e.crop_centre = {1, 2, 3};
    e.crop_size = {4, 5, 6};
    e.crop_euler = {0, 0, 90};
    e.plane_normal = {0, 0, 2};
    e.plane_offset = 0.75f;
    e.plane_flip = true;
    e.ghost_natural_colour = true;
    e.ghost_opacity = 0.2f;
    e.cylinder_centre = {-1, 0, 0};
    e.cylinder_axis = {0, 0, 1};
    e.cylinder_radius = 0.3f;
    e.cylinder_height = 2.5f;
    return e;
}

SectionClipInputs section_plane(int32_t scan = 0) {
    SectionClipInputs s;
    s.on = true;
    s.normal = {1, 0, 0};
    s.d = 0.5f;
    s.scan = scan;
    s.slice_band = 0.0f;  // the splats' band is never thinner than 1e-5
    return s;
}

void with_section_plane(ClipState& c) {
    c.cut_away = true;
    c.plane_on = true;
    c.plane_normal = {1, 0, 0};
    c.plane_offset = 0.5f;
    c.plane_ghost = 0.0f;
}

// The splats of section_plane(1): only the thinnest band about the plane.
void with_scan_band(ClipState& c) {
    c.plane_on = false;
    c.slice_on = true;
    c.slice_point = {0.5f, 0, 0};
    c.slice_normal = {1, 0, 0};
    c.slice_half_thickness = 1e-5f;
}

void with_measure_slice(ClipState& c) {
    c.slice_on = true;
    c.slice_point = {0, 0, 2};
    c.slice_normal = {0, 0, 1};
    c.slice_half_thickness = 0.04f;
}

MeasureSliceInputs placed_slice() {
    MeasureSliceInputs m;
    m.placed = true;
    m.point = {0, 0, 2};
    m.normal = {0, 0, 1};
    m.half_thickness = 0.04f;
    return m;
}

}  // namespace

TEST(ClipSync, TheFrameClipStatesFollowTheTools) {
    PointMask mask;
    mask.resize(10);
    mask.set(3);
    using Change = std::function<void(ClipState&)>;
    struct Case {
        const char* what;
        bool edit_mode;
        std::function<void(ClipToolInputs&)> tools;
        Change meshes;  // from a default state with the mask
        Change splats;  // from the meshes' state
    };
    const Change none = [](ClipState&) {};
    const Case cases[] = {
        {"no tool", false, [](ClipToolInputs&) {}, none, none},
        {"shapes set up but switched off", false, [](ClipToolInputs& t) { t.edit = edit_shapes(); }, none, none},
        {"section plane cuts away", false, [](ClipToolInputs& t) { t.section = section_plane(); },
         with_section_plane, none},
        {"section box with a flat side", false,
         [](ClipToolInputs& t) {
             t.section.on = true;
             t.section.mode = 1;
             t.section.box_centre = {1, 1, 0};
             t.section.box_size = {0, 3, -1};
             t.section.box_euler = {0, 0, 90};
         },
         [](ClipState& c) {
             c.cut_away = true;
             c.crop_on = true;
             c.crop_centre = {1, 1, 0};
             c.crop_size = {1e-6f, 3, 1e-6f};
             c.crop_rotation = euler_degrees_to_matrix({0, 0, 90});
         },
         none},
        {"the Edit tool's shapes ghost and the section waits", true,
         [](ClipToolInputs& t) {
             t.edit = edit_shapes();
             t.edit.crop_on = t.edit.plane_on = t.edit.cylinder_on = true;
             t.section = section_plane(1);
         },
         [](ClipState& c) {
             c.crop_on = true;
             c.crop_centre = {1, 2, 3};
             c.crop_size = {4, 5, 6};
             c.crop_rotation = euler_degrees_to_matrix({0, 0, 90});
             c.plane_on = true;
             c.plane_normal = {0, 0, 2};
             c.plane_offset = 0.75f;
             c.plane_flipped = true;
             c.plane_natural_color = true;
             c.plane_ghost = 0.2f;
             c.cylinder_on = true;
             c.cylinder_centre = {-1, 0, 0};
             c.cylinder_axis = {0, 0, 1};
             c.cylinder_radius = 0.3f;
             c.cylinder_height = 2.5f;
         },
         none},
        {"only the Edit tool's plane", true,
         [](ClipToolInputs& t) {
             t.edit = edit_shapes();
             t.edit.plane_on = true;
         },
         [](ClipState& c) {
             c.plane_on = true;
             c.plane_normal = {0, 0, 2};
             c.plane_offset = 0.75f;
             c.plane_flipped = true;
             c.plane_natural_color = true;
             c.plane_ghost = 0.2f;
         },
         none},
        {"Edit tool open with nothing on: no section either", true,
         [](ClipToolInputs& t) { t.section = section_plane(); }, none, none},
        {"measurement slice", false, [](ClipToolInputs& t) { t.slice = placed_slice(); }, with_measure_slice, none},
        {"measurement slice in the Edit tool", true, [](ClipToolInputs& t) { t.slice = placed_slice(); },
         with_measure_slice, none},
        {"section plane slicing the scans: band for the splats, plane for the meshes", false,
         [](ClipToolInputs& t) { t.section = section_plane(1); }, with_section_plane,
         with_scan_band},
        {"the band is the section's", false,
         [](ClipToolInputs& t) {
             t.section = section_plane(1);
             t.section.slice_band = 0.3f;
         },
         with_section_plane,
         [](ClipState& c) {
             c.plane_on = false;
             c.slice_on = true;
             c.slice_point = {0.5f, 0, 0};
             c.slice_normal = {1, 0, 0};
             c.slice_half_thickness = 0.3f;
         }},
        {"a measurement slice keeps the section plane on the splats", false,
         [](ClipToolInputs& t) {
             t.section = section_plane(1);
             t.slice = placed_slice();
         },
         [&](ClipState& c) {
             with_section_plane(c);
             with_measure_slice(c);
         },
         none},
        {"a mode other than box slices like the plane", false,
         [](ClipToolInputs& t) {
             t.section = section_plane(1);
             t.section.mode = 5;
         },
         with_section_plane,
         with_scan_band},
        {"a section box ignores the slice option", false,
         [](ClipToolInputs& t) {
             t.section.on = true;
             t.section.mode = 1;
             t.section.scan = 1;
         },
         [](ClipState& c) {
             c.cut_away = true;
             c.crop_on = true;
         },
         none},
        {"a section that is off slices nothing", false,
         [](ClipToolInputs& t) {
             t.section = section_plane(1);
             t.section.on = false;
         },
         none, none},
    };
    for (const Case& c : cases) {
        ClipToolInputs tools;
        c.tools(tools);
        const FrameClipStates got = build_frame_clip_states(c.edit_mode, tools, &mask, 17);
        ClipState meshes;
        meshes.mask = &mask;
        meshes.mask_generation = 17;
        c.meshes(meshes);
        ClipState splats = meshes;
        c.splats(splats);
        expect_same(got.meshes, meshes, std::string(c.what) + ": meshes");
        expect_same(got.splats, splats, std::string(c.what) + ": splats");
    }
}

using ClipSyncMasks = SceneTest;

TEST_F(ClipSyncMasks, TheMaskInEffectIsRebuiltWhenDueAndStampedAfresh) {
    make_layers({4, 4});
    deleted_point_mask.resize(8);
    MaskInEffect m = frame_point_mask();
    EXPECT_EQ(m.mask, nullptr) << "nothing deleted or hidden";
    EXPECT_EQ(m.generation, edit_generation);

    deleted_point_mask.set(6);
    ++edit_generation;  // as the tools do when they delete
    m = frame_point_mask();
    EXPECT_EQ(m.mask, &deleted_point_mask);
    EXPECT_EQ(m.generation, edit_generation);

    // Hiding a layer only marks the masks dirty; the frame rebuilds them.
    scene_clouds[0].visible = false;
    point_masks_dirty = true;
    m = frame_point_mask();
    ASSERT_EQ(m.mask, &hidden_point_mask);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(m.mask->test(i), i < 4 || i == 6) << i;
    const uint32_t first = m.generation;
    EXPECT_NE(first, edit_generation);
    EXPECT_EQ(frame_point_mask().generation, first) << "no change, no rebuild";

    // Another layer hidden instead, with no edit in between: a new stamp,
    // or the renderer would keep drawing from its copy of the old mask.
    scene_clouds[0].visible = true;
    scene_clouds[1].visible = false;
    point_masks_dirty = true;
    m = frame_point_mask();
    ASSERT_EQ(m.mask, &hidden_point_mask);
    EXPECT_TRUE(m.mask->test(5) && !m.mask->test(1));
    EXPECT_NE(m.generation, first);
    const uint32_t second = m.generation;

    scene_clouds[1].visible = true;
    point_masks_dirty = true;
    m = frame_point_mask();
    EXPECT_EQ(m.mask, &deleted_point_mask);
    EXPECT_NE(m.generation, first);
    EXPECT_NE(m.generation, second);
}
