#include "app/scene_wiring.h"

#include <GLFW/glfw3.h>
#include <glm/glm.hpp>

#include "analysis/analysis.h"
#include "analysis/anchors.h"
#include "app/job_bodies.h"
#include "collab/collab.h"
#include "edit/selection_work.h"
#include "import/import_handover.h"
#include "import/import_jobs.h"
#include "import/triangle_tree.h"
#include "media/procedure_player.h"
#include "present/camera_glide.h"
#include "present/presentation.h"
#include "present/present.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "document/document.h"
#include "document/scene_frame.h"
#include "review/issues.h"
#include "review/review.h"
#include "scene/bounds.h"
#include "scene/picking.h"
#include "scene/scene_hooks.h"
#include "scene/ui/hierarchy_rows.h"
#include "web/share_server.h"

void wire_scene_hooks() {
    scene_hooks.splats_replaced = [] { upload_splat_store(main_splat_renderer); };
    scene_hooks.bounds_changed = [](const BoundsBox& box) {
        set_camera_zoom_limits(main_camera, glm::length(box.max - box.min));
    };
    scene_hooks.clear_deviation_colouring = clear_deviation_colouring;
    scene_hooks.clear_sketch_strokes = clear_sketch_strokes;
    scene_hooks.reset_point_edit_scope = reset_point_edit_scope;
    scene_hooks.remove_issue_pin_references = remove_issue_pin_references;
    scene_hooks.selection_lock_owner = selection_lock_owner;
    scene_origin_moving = move_scene_to_origin;
    // The frame loop, when it waits for events, wakes as soon as an import
    // needs its next step.
    import_reader_event = [] { glfwPostEmptyEvent(); };

    pick_services.splat = [](const glm::vec3& origin, const glm::vec3& direction, glm::vec3& position,
                             uint32_t& index) {
        return pick_splat_on_ray(main_splat_renderer, origin, direction, position, index);
    };
    using MeshPick = bool (*)(const MeshModel&, const glm::vec3&, const glm::vec3&, float&, int32_t&,
                              const std::vector<glm::mat4>&, const std::vector<uint8_t>&);
    pick_services.mesh = static_cast<MeshPick>(pick_mesh_model);
    pick_services.section_keeps = section_keeps_point;

    collide_grid_build_job = start_collide_grid_build;

    for_each_issue_pin = visit_issue_pins;
    review_hooks.scene_path = [] { return scene_path; };
    // A new group opens its name for editing in the Hierarchy.
    open_node_rename = begin_node_rename;

    // The procedure player flies the main camera and runs training full screen;
    // results posted to the LAN share join the stored ones.
    procedure_hooks.fly_camera = [](const glm::vec3& target, const glm::vec3& direction, const glm::vec3& up,
                                    float distance) { start_camera_flight(target, direction, up, distance); };
    procedure_hooks.enter_presentation = enter_presentation_mode;
    procedure_hooks.exit_presentation = exit_presentation_mode;
    procedure_hooks.presentation_on = [] { return presentation.on; };
    take_posted_training_results = take_posted_results;
}
