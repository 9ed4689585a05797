#pragma once
// What the headset shows besides the scene and the desktop panel, rebuilt
// for each eye as effect geometry in tracking space: the pointer laser, the
// teleport arc and its landing mark, measurement lines with their labels,
// the two-hand frame, the selection brush, hand skeletons with pinch marks
// and fingertip trails, and the wrist menu.
//
//   vr_frame, per eye: draw_vr_hands (faint list, strong list, eye, t)
//     -> draw_vr_effects (faint list, gain 0.25), (strong list, gain 0.8)
// Main thread only.

#include <string>

#include <glm/glm.hpp>

#include "vr/vr_interaction.h"

struct ImFont;
struct VrFxList;

// Where a label goes and how it faces the eye.
struct VrLabelContext {
    const ImFont* font = nullptr;
    glm::vec3 eye{0.0f};
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    glm::vec3 fallback_right{1.0f, 0.0f, 0.0f};  // when the eye looks straight along up
    VrFxList* list = nullptr;
};

// A text facing the eye, centred 1.2 glyph sizes above the position, its
// glyph size 0.012 x the distance kept within 0.008 ... 0.25. Nothing
// without a font, with an empty text or with the eye on the position.
void draw_vr_label(const VrLabelContext& context, const glm::vec3& position, const std::string& text, float alpha);

// The UI font the headset writes with: the UI's first font; null without one.
const ImFont* vr_label_font();

// Empties both lists and fills them for an eye at `eye` (tracking space)
// from the given hands; t is the program clock modulo an hour, seconds.
void draw_vr_hands_for(const VrHands& hands, VrFxList& faint, VrFxList& strong, const glm::vec3& eye, float t,
                       const ImFont* font);
// The same with the session's hands and the UI font.
void draw_vr_hands(VrFxList& faint, VrFxList& strong, const glm::vec3& eye, float t);
