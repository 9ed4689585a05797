#pragma once
// The panel of several selected items, the size, pivot and bounding-box
// sections of the selection panels, and the two overlays about the selection
// at the bottom of the view: the move hints and the name strip. Main thread
// only; everything here runs inside a UI frame.
//
//   selection_panel, several items -> multi_selection_panel (w, h)
//   selection panel sections:         size_section () [-> bbox_override_section], pivot_section (p)
//   main loop, after the panels:      move_hints_overlay (w, h)       (edit/edit.h)
//   main loop, after the 3D frame:    part_name_tag (w, h)            (edit/edit.h)

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

struct SceneMesh;

// ---- Size -------------------------------------------------------------------

// The unit the sizes are shown in (index into the table: m, cm, mm, ft, in).
extern int32_t size_unit;
// The free factor of "Scale by".
extern float scale_by_factor;

struct SizeUnit {
    const char* name;
    float metres;
};
inline constexpr SizeUnit kSizeUnits[5] = {{"m", 1.0f}, {"cm", 0.01f}, {"mm", 0.001f}, {"ft", 0.3048f}, {"in", 0.0254f}};

// A length in scene units in the display unit: length x mpu / unit metres,
// with mpu = max(1e-6, metres_per_unit).
float length_in_unit(float scene_length, int32_t unit);
// The number format of a size field: "%.5g" from 10 up, "%.4g" below.
const char* size_field_format(float value);
// A preset's label and tooltip: "x10" / "x10 (e.g. imported in the wrong
// unit)" above 1, "/1000" / "1/1000 of the size" otherwise.
std::string scale_preset_label(float factor);
std::string scale_preset_tooltip(float factor);

// The size section for the current selection (single or several items).
void size_section();
// The bounding-box override of one CAD model (at the end of the size section).
void bbox_override_section(int32_t model, float mpu, float unit_metres);
// Switches a model's override on or off; switching on with an empty stored
// box fills it from the computed box (or the geometry's own).
void set_bbox_override(SceneMesh& model, bool on);
// The computed local box into the override box.
void reset_bbox_override(SceneMesh& model);

// ---- Pivot ------------------------------------------------------------------

// The pivot section of the single-item panel; p is the pivot's world position.
void pivot_section(const glm::vec3& pivot);
// "Base" (top false) and "Top": the pivot to the bottom or top centre of the
// selection's bounds, one undo step; nothing without bounds.
void pivot_to_box_face(bool top);

// ---- Several items ------------------------------------------------------------

// The gizmo and panel of a selection of several items.
void multi_selection_panel(int width, int height);

// Begins the selection panel's window at the top right, one or several items
// alike; false (the window already ended) when it is not drawn this frame.
bool begin_selection_panel_window();

// The text a separator line carries, drawn as a label followed by a rule.
void separator_text(const char* label);
