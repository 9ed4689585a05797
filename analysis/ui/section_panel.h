#pragma once
// The Section panel beside the toolbar while section_panel_open is set: the
// section on and off, plane or box, placing it with buttons, the offset
// slider, drag fields and a manipulator in the view, caps, outline and how
// scans are cut, a camera glide to the section and the DXF export of its
// outline. Every change it or its manipulator makes to section_state marks
// the scene modified (the section is saved with the scene); none takes an
// undo step. Main thread, inside the UI frame.
//
// draw_section_panel and export_section_dxf are declared in
// analysis/analysis.h; the actions below are what its controls call.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "analysis/section.h"

extern bool section_gizmo_on;  // the "Gizmo" checkbox: the manipulator is shown

// The "On" checkbox turned on: a plane never placed (offset 0 and plane
// point at the origin) is put through the middle of the scene first.
void section_turn_on();
// "X", "Y", "Z", "View": the plane along that direction through the middle
// of the scene, and the section on.
void section_place_plane(const glm::vec3& direction);
// "Flip": the other side of the same plane survives.
void section_flip();
// The offset slider's range: the lowest and highest normal . c over the
// corners c of the scene bounds; -10 to 10 for an empty scene.
void section_offset_range(float& lo, float& hi);
// The offset slider moved to d: the plane point moves along the normal with it.
void section_set_offset(float d);
// "Box": box mode; an untouched box (size exactly 2, 2, 2) is fitted first
// to 0.6 of the selection's world bounds, or of the scene's without a
// selection, at their middle. Without bounds the box stays.
void section_choose_box();
// "Fit selection" (extent x 1.02 + 0.001) and "Fit scene" (extent x 1.02):
// the box about those bounds, unturned; nothing without bounds.
void section_fit_selection();
void section_fit_scene();
// "Look at section": a glide to the plane point (the box centre) looking
// along the normal (against the box's third axis).
void section_look_at();
// "Export DXF..." is offered: plane mode and some CAD model loaded.
bool section_export_enabled();
// The status line after an export of count outlines.
std::string section_export_message(bool ok, int32_t count);

// The manipulator's matrix and its result. Plane: columns u, v, normal and
// the plane point (u, v from plane_basis). Box: compose_trs_degrees of the
// box, decomposed back with each size at least 0.0001.
glm::mat4 section_gizmo_matrix();
void section_apply_gizmo_matrix(const glm::mat4& m);

// True when the two states differ in any field.
bool section_states_differ(const SectionState& a, const SectionState& b);
