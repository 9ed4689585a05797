#pragma once
// The media panel: the side window with the tab row "Lighting", "Skies",
// "Textures", "Cameras", "Audio" (media_panel_tab, media/media.h), the Skies
// and Textures tabs, the swatch both draw, and dropping a texture swatch
// onto a part in the 3D view. media_panel (declared in media/media.h) runs
// once per frame inside the UI frame; it handles a pending texture drop
// first, then draws the window while media_panel_open is set. Main thread.

#include <functional>
#include <string>

#include <imgui.h>

#include "media/media_library.h"

// The texture id being dragged from the Textures tab; empty when none.
extern std::string texture_drag_id;

using SwatchPainter = std::function<void(ImDrawList*, ImVec2, ImVec2)>;

// A clickable swatch of the size with the label below it; with a drag id a
// drag can start on it (payload "KV_TEX", sets texture_drag_id). True when
// clicked.
bool media_swatch(const char* id_label, ImVec2 size, bool selected, const std::string& label,
                  const SwatchPainter& painter, const std::string* drag_id);

// The "Remove from library" popup ("##ctx") of the item just drawn; true
// when chosen.
bool removal_popup();

void draw_skies_tab();
void draw_textures_tab();

// The drop step on its own: the part under the window point (x, y) of a
// framebuffer width x height, or none over a UI window; when released,
// applies texture_drag_id to that part and selects it. Empties
// texture_drag_id once released.
void handle_texture_drop(float x, float y, int width, int height, bool over_ui, bool button_down);
