#pragma once
// Drawing one SplatRenderer into the bound framebuffer: takes over a
// finished depth sort and requests the next, thins the list and lowers the
// resolution while the view moves, and draws through one of three paths
// (round points, the compute pre-pass, or the vertex path), blended back to
// front with premultiplied colour.
//
// Main thread only.

#include <cstdint>

#include "render/clip_state.h"

struct SplatRenderer;
struct ViewportCamera;

// Draws the renderer for the camera into a target of width x height pixels.
// Nothing when the list is empty, the splat program is missing or the size
// is not positive. A reduced-resolution frame (while moving) is resolved
// into the framebuffer that was bound when the call began.
void draw_splats(SplatRenderer& renderer, const ViewportCamera& camera, int32_t width, int32_t height);

// The draw path ("[renderer] drawing splats via ...") is logged once per
// process, at the first draw of each path; this forgets that it was, so the
// next draw logs it again (a test that reads the line).
void forget_logged_splat_draw_paths();

// Takes the frame's clip settings; a new mask or mask generation asks for a
// new sort (the mask decides which splats the sort keeps).
void set_clip_state(SplatRenderer& renderer, const ClipState& state);

// Index-buffer entries for a draw order of front_count entries at stride k:
// entries 0, k, 2k, ... (the ceiling of front_count / k).
int32_t decimated_count(int32_t front_count, int32_t stride);
