#pragma once
// Small shared helpers that many panels and writers use: unique display
// names for new layers and models, the local time as text, base64 both ways
// with PNG thumbnails as base64, the eye toggle of list rows and the marking
// of a drag widget whose drag may wrap the cursor.
// Main thread only, except where said.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uid.h"
#include "render/thumbnail_block.h"  // ThumbnailBlock
#include "scene/layers.h"

// Some cloud or model is named exactly name (clouds are searched first).
bool name_in_use(const std::string& name);
// name, or "name (N)" for the first N = 2, 3, ... not in use among clouds
// and models together.
std::string unique_name(const std::string& name);
// unique_cloud_name, a new layer's name, lives with the layers in scene/layers.h.

// new_uid, a record's identifier, lives in platform/uid.h.

// The local time now as "YYYY-MM-DD HH:MM".
std::string current_time_text();

// base64_encode, base64_decode, append_to_byte_vector and encode_png_base64
// live with ThumbnailBlock in render/thumbnail_block.h.

// SameLine for the next small button with that label, or a new line when
// the button would run past the panel's edge.
void same_line_if_fits(const char* small_button_label);
// The same for the next item of that width in pixels.
void same_line_if_fits(float item_width);

// A small eye check box at the right edge of the current row; returns
// whether the user changed the flag.
bool visibility_toggle(bool& flag);
// Right after a row's own item, before its visibility_toggle: whether the
// pointer is on the place the eye takes in that row. The UI library gives a
// click there to the row drawn under the eye as well, so a row leaves such
// a click to its eye.
bool pointer_on_visibility_toggle();
// Right after a drag widget: while it is dragged (not typed into), its id
// goes to drag_wrap_item_id so the cursor may wrap at the window edges.
void note_active_widget();
