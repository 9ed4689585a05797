#include "render/clip_sync.h"

#include <algorithm>

#include "render/render.h"
#include "render/scene_pass.h"
#include "render/splat_draw.h"
#include "render/splat_renderer.h"
#include "scene/scene.h"
#include "scene/transforms.h"

FrameClipStates build_frame_clip_states(bool point_edit_mode, const ClipToolInputs& tools, const PointMask* mask,
                                        uint32_t mask_generation) {
    ClipState c;
    c.mask = mask;
    c.mask_generation = mask_generation;

    const SectionClipInputs& section = tools.section;
    if (point_edit_mode) {
        // The Edit tool ghosts what lies outside its shapes; the section
        // waits until the tool is closed.
        const EditToolClipInputs& e = tools.edit;
        if (e.crop_on) {
            c.crop_on = true;
            c.crop_centre = e.crop_centre;
            c.crop_size = e.crop_size;
            c.crop_rotation = euler_degrees_to_matrix(e.crop_euler);
        }
        if (e.plane_on) {
            c.plane_on = true;
            c.plane_normal = e.plane_normal;
            c.plane_offset = e.plane_offset;
            c.plane_flipped = e.plane_flip;
            c.plane_natural_color = e.ghost_natural_colour;
            c.plane_ghost = e.ghost_opacity;
        }
        if (e.cylinder_on) {
            c.cylinder_on = true;
            c.cylinder_centre = e.cylinder_centre;
            c.cylinder_axis = e.cylinder_axis;
            c.cylinder_radius = e.cylinder_radius;
            c.cylinder_height = e.cylinder_height;
        }
    } else if (section.on) {
        c.cut_away = true;
        if (section.mode == 1) {
            c.crop_on = true;
            c.crop_centre = section.box_centre;
            c.crop_size = glm::max(section.box_size, glm::vec3(1e-6f));
            c.crop_rotation = euler_degrees_to_matrix(section.box_euler);
        } else {
            c.plane_on = true;
            c.plane_normal = section.normal;
            c.plane_offset = section.d;
            c.plane_flipped = false;
            c.plane_natural_color = false;
            c.plane_ghost = 0.0f;
        }
    }

    const MeasureSliceInputs& slice = tools.slice;
    if (slice.placed) {
        c.slice_on = true;
        c.slice_point = slice.point;
        c.slice_normal = slice.normal;
        c.slice_half_thickness = slice.half_thickness;
    }

    FrameClipStates out{c, c};
    // A section plane that slices the scans: the meshes are cut by the plane,
    // the splats keep only the band about it (cut away, so the rest vanishes).
    if (!point_edit_mode && section.on && section.mode != 1 && section.scan == 1 && !slice.placed) {
        ClipState& s = out.splats;
        s.plane_on = false;
        s.slice_on = true;
        s.slice_point = section.normal * section.d;
        s.slice_normal = section.normal;
        s.slice_half_thickness = std::max(1e-5f, section.slice_band);
    }
    return out;
}

MaskInEffect frame_point_mask() {
    if (point_masks_dirty || point_masks_generation != edit_generation) update_hidden_points_mask();
    if (hidden_mask_active) return {&hidden_point_mask, hidden_mask_generation};
    return {deleted_point_mask.any() ? &deleted_point_mask : nullptr, edit_generation};
}

void sync_clip_state(int, int) {
    const MaskInEffect mask = frame_point_mask();
    const FrameClipStates states = build_frame_clip_states(scene_pass_inputs.point_edit_mode,
                                                           scene_pass_inputs.clip_tools, mask.mask, mask.generation);
    clip_state_mirror = states.meshes;
    set_clip_state(main_splat_renderer, states.splats);
}
