#pragma once
// The "Joint" section of the selection panel and the joint lines in the 3D
// view. Main thread only.
//
//   selection panel, one part selected -> draw_joint_section ()
//       buttons -> create_joint / the joint edits and picks (edit/joints.h)
//   scene pass, overlay stage          -> draw_joint_overlays (w, h)
//       the selected part's joint axis (and a hinge's ring), the last sweep's tracks

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// Draws the section for the primary selection when it is one CAD part: the
// three create buttons for a part without a joint, else the joint's name,
// type, parent, attach pick, axis buttons and picks, value, limits, zero and
// home, sweep and its result, the drag switch and "Remove joint". Needs a UI
// frame inside a window.
void draw_joint_section();

// What draw_joint_overlays draws, as segments (two world points each):
// the selected part's own hinge or slider axis, L = max(0.05 m, 0.6 x the
// selection's box diagonal) each way from its origin, with a 32-segment
// ring of radius L / 4 for a hinge; and every sweep track of two or more
// points.
struct JointOverlaySegments {
    std::vector<glm::vec3> axis;
    std::vector<glm::vec3> tracks;
};
JointOverlaySegments joint_overlay_segments();

inline constexpr glm::vec4 kJointAxisColour{1.0f, 0.6f, 0.15f, 0.9f};
inline constexpr glm::vec4 kJointTrackColour{0.55f, 0.75f, 1.0f, 0.45f};

// Draws those segments on top of everything through the main splat
// renderer's lines; nothing for an empty view or while a still or video
// frame is rendered.
void draw_joint_overlays(int width, int height);
