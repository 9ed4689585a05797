#pragma once
// The media panel's Audio tab and the sound tools of the 3D view: the list
// of sound sources with their clip, volume, loop and range, the two ways to
// add a source, the clip library with preview, import and removal; the
// markers of the sources (drawn only while the Audio tab is open), picking
// one with the mouse, and the translate handle of the selected source.
// Main thread, inside the UI frame (markers in the scene pass).
//
// Row edits mark the scene modified without an undo step; adding and
// removing a source, and each handle drag, push one.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// Window positions (y down) of the sound markers, one per source, written
// while they are drawn; (-9999, -9999) for a source that does not project.
// Emptied at the start of every marker pass.
extern std::vector<glm::vec2> sound_marker_screen_positions;
// The sound handle was dragged in the previous frame.
extern bool sound_gizmo_in_use;

void draw_audio_tab();

// A circle of 24 segments (48 points, two per segment) around centre in the
// plane of the axes a and b.
void append_circle_lines(const glm::vec3& centre, const glm::vec3& a, const glm::vec3& b, float radius,
                         std::vector<glm::vec3>& lines);
