#pragma once
// The point-cloud Edit tool: its scope, its brush strokes, its crop box,
// crop plane and crop cylinder, and the counts and removals they make.
// Removing never deletes a point: it sets the point's bit in
// deleted_point_mask and moves edit_generation once, so the view, the
// measurements and the exports drop it at once and Cancel can bring every
// point back (commit and cancel: analysis/point_edit_commit.h). Main thread
// only.
//
// Every count and removal walks the edit range (edit_point_range) in index
// order and passes over the points set in the mask in effect
// (active_point_mask: removed points and, while a layer is hidden, that
// layer's points), so hidden layers are never counted and never removed.
//
// point_edit_mode (the tool is open) and point_brush_on (the brush is
// chosen) are declared with the shell's flags in analysis/analysis.h; the
// crop box's rotation crop_box_euler and crop_box_rotation live with the
// section (analysis/section.h). The frame loop copies the crop shapes into
// the renderer's clip inputs each frame, and saved views keep them.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// Which points the tool acts on.
enum class EditScope : int32_t {
    All = 0,          // every point of the store
    ActiveCloud = 1,  // the points of active_cloud_index
};
extern EditScope edit_scope;

extern float brush_radius_px;        // window pixels, 5 to 200
extern bool brush_stroke_active;     // a press of the brush is in progress
// Indices deleted by the press in progress, in the order of deletion.
extern std::vector<uint32_t> current_brush_stroke;
// Finished strokes, oldest first.
extern std::vector<std::vector<uint32_t>> brush_strokes;

// The crop shapes; at most one of the three switches and the brush is on.
extern bool crop_box_on;
extern glm::vec3 crop_box_center;    // scene units
extern glm::vec3 crop_box_size;      // full edge lengths along the box's axes
extern bool crop_plane_on;
extern glm::vec3 crop_plane_normal;  // need not be unit; no length acts as (0, 1, 0)
extern float crop_plane_offset;      // along the unit normal
extern bool crop_plane_flip;         // remove the positive side instead of the negative one
extern bool ghost_natural_colour;    // the removed side keeps its colours when drawn
extern float ghost_opacity;          // opacity factor of the removed side when drawn
extern bool crop_cyl_on;
extern glm::vec3 crop_cyl_center;    // middle of the axis
extern glm::vec3 crop_cyl_axis;      // need not be unit
extern float crop_cyl_radius;
extern float crop_cyl_height;        // full length along the axis

// The end of a press: a stroke that deleted something joins brush_strokes;
// current_brush_stroke is empty afterwards either way.
void finish_brush_stroke();

// [first, end) of the store the edit tools act on: the active cloud's records
// in Active cloud scope when that cloud exists, else the whole store of
// store_size records.
void edit_point_range(uint32_t store_size, uint32_t& first, uint32_t& end);

// The shape tests, for a point in scene units.
// Outside the crop box: some |R^T (p - centre)|_i / max(size_i, 1e-6) > 0.5.
bool outside_crop_box(const glm::vec3& p);
// On the removed side of the crop plane: n . p - offset below 0 (above 0
// when flipped), n the unit normal; a point on the plane is never removed.
bool on_removed_side_of_crop_plane(const glm::vec3& p);
// Outside the crop cylinder: beyond half its height along the axis or
// beyond its radius from the axis.
bool outside_crop_cylinder(const glm::vec3& p);
// The cylinder has an axis to test with: |crop_cyl_axis| >= 1e-6. Until it
// has, its count is 0 and its removals remove nothing.
bool crop_cylinder_axis_usable();

// The points of the edit range, not masked, that the Remove button of each
// tool would take; 0 while the store is empty or the tool is off.
int32_t crop_box_outside_count();
int32_t crop_plane_removed_count();
int32_t crop_cyl_outside_count();

// The Remove buttons: set the deleted bits of the points that meet the
// test (outside, or inside when outside is false) and move edit_generation
// once, also when nothing was removed. They do not look at the tool
// switches. A cylinder without an axis removes nothing.
void remove_crop_box_points(bool outside);
void remove_crop_plane_side();
void remove_crop_cylinder_points(bool outside);

// "Undo Stroke": brings back the points of the last finished stroke and
// moves edit_generation; nothing when there is no stroke.
void undo_last_brush_stroke();

// Fits the box, or the cylinder (axis Y, radius half the larger of the z
// and x extents, height the y extent), to the scene bounds.
void reset_crop_box();
void reset_crop_cylinder();

// The tool row: every tool switch off, then the chosen one to the opposite
// of what it was; a stroke in progress ends.
enum class EditTool : int32_t { Brush = 0, CropBox = 1, CropPlane = 2, CropCylinder = 3 };
void toggle_edit_tool(EditTool tool);
bool edit_tool_on(EditTool tool);
