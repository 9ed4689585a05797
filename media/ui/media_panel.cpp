/*
 * Draws the side panel each frame and turns clicks and drops into changes of the scene's sky and
 * texture mappings. media_panel first passes the mouse to handle_texture_drop, even while the
 * panel is closed, then draws the tab row and the chosen tab. Both swatch grids go through
 * media_swatch, which sets texture_drag_id when a drag starts; the drop step reads that id in
 * later frames and clears it on release. The Textures tab edits whatever texture_target finds in
 * the selection, through a pointer into the model that must be fetched again after the lists
 * change.
 */
#include "media/ui/media_panel.h"

#include <algorithm>
#include <cmath>

#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "media/media.h"
#include "media/ui/audio_tab.h"
#include "media/ui/cameras_tab.h"
#include "media/ui/lighting_tab.h"
#include "media/model_textures.h"
#include "media/sky.h"
#include "platform/status_message.h"
#include "render/camera.h"
#include "render/mesh_passes.h"
#include "render/scene_pass.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

std::string texture_drag_id;

// Call it straight after the swatch and before PopID: the popup belongs to the last item, and
// "##ctx" tells items apart only through the pushed id. The name is given explicitly because a
// swatch ends as a group, which has no id of its own.
bool removal_popup() {
    bool chosen = false;
    if (ImGui::BeginPopupContextItem("##ctx")) {
        if (ImGui::MenuItem("Remove from library")) chosen = true;
        ImGui::EndPopup();
    }
    return chosen;
}

namespace {

ImU32 rgb8(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }
ImU32 rgbf(const glm::vec3& c) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, 1.0f));
}
ImTextureID texture_id(uint32_t texture) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)); }

// [SECTION] Painters

void paint_proc_sky_swatch(const BuiltinSky& sky, ImDrawList* dl, ImVec2 p0, ImVec2 p1) {
    // The sky without a name has no gradient: its swatch is black with a dark grey right half.
    // Only the right corners of that half are rounded, so the seam in the middle stays straight.
    if (sky.name.empty()) {
        dl->AddRectFilled(p0, p1, rgb8(0, 0, 0), 3.0f);
        dl->AddRectFilled(ImVec2((p0.x + p1.x) * 0.5f, p0.y), p1, rgb8(26, 26, 26), 3.0f, ImDrawFlags_RoundCornersRight);
        return;
    }
    // One rectangle blends only between its corner colours, so three colours need two: top to
    // horizon above the middle, horizon to bottom below it. Colours run clockwise from the upper
    // left corner.
    const float mid = (p0.y + p1.y) * 0.5f;
    dl->AddRectFilledMultiColor(p0, ImVec2(p1.x, mid), rgbf(sky.top), rgbf(sky.top), rgbf(sky.horizon),
                                rgbf(sky.horizon));
    dl->AddRectFilledMultiColor(ImVec2(p0.x, mid), p1, rgbf(sky.horizon), rgbf(sky.horizon), rgbf(sky.bottom),
                                rgbf(sky.bottom));
}

void paint_sky_image_swatch(const TextureCacheSlot& slot, ImDrawList* dl, ImVec2 p0, ImVec2 p1) {
    if (slot.texture != 0) dl->AddImage(texture_id(slot.texture), p0, p1, ImVec2(0, 0), ImVec2(1, 1));
    else dl->AddRectFilled(p0, p1, rgb8(60, 60, 64), 3.0f);
}

// The blue dot marks a wet texture. It is drawn after the image, since later draw calls cover
// earlier ones.
void paint_texture_swatch(const TextureCacheSlot& slot, const MediaItem& item, ImDrawList* dl, ImVec2 p0, ImVec2 p1) {
    paint_sky_image_swatch(slot, dl, p0, p1);
    if (!item.wet) return;
    const ImVec2 c(p1.x - 10.0f * ui_scale, p0.y + 10.0f * ui_scale);
    dl->AddCircleFilled(c, 5.0f * ui_scale, rgb8(60, 150, 230, 230), 12);
    dl->AddCircle(c, 5.0f * ui_scale, rgb8(255, 255, 255, 180), 12, 1.2f);
}

// A grid cell: same line as the previous swatch unless it starts a row.
void grid_cell(int index, int columns) {
    // With 3 columns, cells 0, 3 and 6 skip SameLine and so begin a new row.
    if (index % columns != 0) ImGui::SameLine(0.0f, 8.0f);
}

// [SECTION] Tab row

struct TabButton {
    const char* label;
    int32_t id;
};
constexpr TabButton kTabs[5] = {{"Lighting", kMediaTabLighting},
                                {"Skies", kMediaTabSky},
                                {"Textures", kMediaTabTextures},
                                {"Cameras", kMediaTabCameras},
                                {"Audio", kMediaTabAudio}};

// Any value that is none of the other four tabs counts as Audio, so one tab is highlighted and one
// body drawn whatever media_panel_tab holds.
int32_t shown_tab() {
    const int32_t t = media_panel_tab;
    return (t == kMediaTabSky || t == kMediaTabTextures || t == kMediaTabLighting || t == kMediaTabCameras) ? t
                                                                                                              : kMediaTabAudio;
}

// The width of the widest tab label with the tab's padding and a margin.
float tab_label_width() {
    float widest = 0.0f;
    for (const auto& t : kTabs) widest = std::max(widest, ImGui::CalcTextSize(t.label).x);
    // The 2 * 4 is the horizontal frame padding that draw_tab_row pushes; the two must change
    // together or labels get clipped.
    return widest + 2.0f * 4.0f + 6.0f;
}

// The panel is 300 wide at UI scale 1, wider when the tab labels need it.
float media_panel_width() {
    // The 16 is the four gaps of 4 px between five tabs. With a widest label of 50 px,
    // tab_label_width gives 50 + 8 + 6 = 64, so the row needs 5 * 64 + 16 = 336 plus the window
    // padding, which beats 300 at scale 1.
    return std::max(300.0f * ui_scale, 5.0f * tab_label_width() + 16.0f + 2.0f * ImGui::GetStyle().WindowPadding.x);
}

void draw_tab_row() {
    const bool dark = ui_theme == 1;
    const ImVec4 current_fill = dark ? ImVec4(1.0f, 1.0f, 1.0f, 0.07f) : ImVec4(0.314f, 0.325f, 0.353f, 0.10f);
    const ImVec4 current_text = dark ? ImVec4(0.910f, 0.914f, 0.922f, 1) : ImVec4(0.314f, 0.325f, 0.353f, 1);
    const ImVec4 other_fill = dark ? ImVec4(0.102f, 0.114f, 0.129f, 1) : ImVec4(0.867f, 0.839f, 0.816f, 1);
    const ImVec4 other_hover = dark ? ImVec4(0.137f, 0.149f, 0.169f, 1) : ImVec4(0.824f, 0.792f, 0.765f, 1);
    const ImVec4 other_active = dark ? ImVec4(0.055f, 0.059f, 0.067f, 1) : ImVec4(0.745f, 0.714f, 0.686f, 1);
    const ImVec4 other_text = dark ? ImVec4(0.545f, 0.565f, 0.592f, 1) : ImVec4(0.412f, 0.424f, 0.451f, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 5.0f));
    const float width = std::max((ImGui::GetContentRegionAvail().x - 16.0f) / 5.0f, tab_label_width());
    // Read once before the loop, so a click moves the highlight only in the next frame, while
    // media_panel asks shown_tab again after the row and draws the new tab's body at once.
    const int32_t current = shown_tab();
    for (int i = 0; i < 5; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, 4.0f);
        const bool is_current = kTabs[i].id == current;
        // The current tab has the same fill for all three button states, so it does not react to
        // hovering or pressing.
        ImGui::PushStyleColor(ImGuiCol_Button, is_current ? current_fill : other_fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, is_current ? current_fill : other_hover);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, is_current ? current_fill : other_active);
        ImGui::PushStyleColor(ImGuiCol_Text, is_current ? current_text : other_text);
        if (ImGui::Button(kTabs[i].label, ImVec2(width, 0.0f))) media_panel_tab = kTabs[i].id;
        ImGui::PopStyleColor(4);
    }
    ImGui::PopStyleVar(2);
}


// [SECTION] Textures tab target

struct TextureTarget {
    int32_t model = -1;
    int32_t part = -2;  // -2 the model-wide mapping
    // Points into the selected SceneMesh and is not owned. Null means that nothing which can take
    // a texture is selected.
    TextureMapping* mapping = nullptr;
    std::string name;
};

// A stale selection, a missing model or another kind of item gives the default target with a null
// mapping. A node number indexes both nodeTextures and hierarchy, so it is checked against both
// sizes.
TextureTarget texture_target() {
    TextureTarget t;
    if (!item_ref_is_valid(selection)) return t;
    SceneMesh* model = model_at(selection.object);
    if (!model) return t;
    if (selection.kind == ItemKind::model) {
        t.model = selection.object;
        t.mapping = &model->modelTexture;
        t.name = model->name;
    } else if (selection.kind == ItemKind::part && selection.node >= 0 &&
               size_t(selection.node) < model->nodeTextures.size() && size_t(selection.node) < model->hierarchy.size()) {
        t.model = selection.object;
        t.part = selection.node;
        t.mapping = &model->nodeTextures[size_t(selection.node)];
        t.name = model->hierarchy[size_t(selection.node)].name;
    }
    return t;
}

}  // namespace

// [SECTION] Swatch

bool media_swatch(const char* id_label, ImVec2 size, bool selected, const std::string& label,
                  const SwatchPainter& painter, const std::string* drag_id) {
    // The group joins swatch and label into one item, so a caller's IsItemHovered or removal_popup
    // right after the call covers both.
    ImGui::BeginGroup();
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    // The button comes first to reserve the space and take the mouse; the picture is painted over
    // it later. Its results are kept in variables because the items that follow replace it as the
    // last item.
    const bool clicked = ImGui::InvisibleButton(id_label, size);
    const bool hovered = ImGui::IsItemHovered();
    // A drag source attaches to the last item, so this must stay directly behind the button and
    // its hover query.
    if (drag_id && ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
        ImGui::SetDragDropPayload("KV_TEX", drag_id->c_str(), drag_id->size() + 1);
        ImGui::TextUnformatted(label.c_str());
        // Set again in each frame of the drag, since the 3D view is no UI drop target and reads
        // this global instead of the payload. Once the button is up no source begins, so the id
        // cleared by the drop step stays empty.
        texture_drag_id = *drag_id;
        ImGui::EndDragDropSource();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The painter runs before this function returns and is not kept, so callers may capture their
    // locals by reference.
    if (painter) painter(dl, p0, p1);
    if (selected)
        dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), rgb8(77, 158, 255), 4.0f, 0, 2.0f);
    else if (hovered)
        dl->AddRect(p0, p1, rgb8(255, 255, 255, 90), 3.0f, 0, 1.0f);
    // Wrapping at the swatch's width makes a long name grow downwards instead of pushing the next
    // cell aside.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + size.x);
    ImGui::TextWrapped("%s", label.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    return clicked;
}

// [SECTION] Skies tab

void draw_skies_tab() {
    // Based on 300 rather than the real panel width, so swatches keep their size when the panel
    // widens. At scale 1 a cell is (300 - 32) / 3, about 89 px wide, and half as high; the 32
    // includes the two 8 px gaps.
    const float w = (300.0f * ui_scale - 32.0f) / 3.0f;
    const ImVec2 size(w, w / 2.0f);
    int cell = 0;
    for (const BuiltinSky& sky : builtin_skies()) {
        grid_cell(cell++, 3);
        const std::string label(sky.label);
        // All swatches here share the id "##sky", so the pushed label or item id is what keeps
        // them apart.
        ImGui::PushID(label.c_str());
        // The swatch is drawn left of the &&, so it appears in every case; the comparison only
        // keeps a click on the current sky from marking the scene modified.
        if (media_swatch("##sky", size, sky_name == sky.name, label,
                         [&](ImDrawList* dl, ImVec2 p0, ImVec2 p1) { paint_proc_sky_swatch(sky, dl, p0, p1); },
                         nullptr) &&
            sky_name != sky.name) {
            sky_name = std::string(sky.name);
            scene_modified = true;
        }
        if (sky.name.empty() && ImGui::IsItemHovered())
            ImGui::SetTooltip("Black behind a scan, dark grey with CAD only");
        ImGui::PopID();
    }
    // Removal waits until the loop is over, as changing the list inside it could invalidate the
    // iterator and the item. The id is copied for the same reason.
    std::string marked;
    for (const MediaItem& item : media_library.skies) {
        grid_cell(cell++, 3);
        ImGui::PushID(item.id.c_str());
        const TextureCacheSlot& slot = request_texture(media_library, item.id, 256);
        if (media_swatch("##sky", size, sky_name == item.id, item.name,
                         [&](ImDrawList* dl, ImVec2 p0, ImVec2 p1) { paint_sky_image_swatch(slot, dl, p0, p1); },
                         nullptr) &&
            sky_name != item.id) {
            sky_name = item.id;
            scene_modified = true;
        }
        if (!item.builtin) {
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Your library (right-click to remove)");
            if (removal_popup()) marked = item.id;
        }
        ImGui::PopID();
    }
    if (!marked.empty()) {
        // The sky in use is reset before its item goes, so sky_name does not keep the id of a
        // removed image.
        if (sky_name == marked) {
            sky_name.clear();
            scene_modified = true;
        }
        remove_media_item(media_library, marked);
    }

    ImGui::Spacing();
    if (ImGui::Button("+ Add sky image...")) {
        const std::string path = open_image_dialog("Add a 360 panorama (2:1 equirectangular)");
        if (!path.empty()) {
            std::string error;
            // The second argument is 0 for a sky and 1 for a texture. An empty id means the import
            // failed, with the cause in error; an empty path from the dialog ends quietly without
            // a message.
            const std::string id = import_media_file(media_library, 0, path, error);
            if (!id.empty()) {
                sky_name = id;
                scene_modified = true;
            } else {
                post_toast("Could not add sky: " + error);
            }
        }
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("A 360-degree panorama, 2:1 equirectangular (JPG / PNG).\nIt is copied into your media library.");

    ImGui::Separator();
    // rfind with position 0 only tests the start of the name. A name beginning with "proc:" is
    // therefore no panorama and cannot be rotated, though its brightness can still be set.
    const bool panorama = !sky_name.empty() && sky_name.rfind("proc:", 0) != 0;
    ImGui::BeginDisabled(!panorama);
    ImGui::SetNextItemWidth(170.0f * ui_scale);
    if (ImGui::SliderFloat("Rotation", &sky_rotation, -180.0f, 180.0f, "%.0f deg")) scene_modified = true;
    ImGui::EndDisabled();
    ImGui::BeginDisabled(sky_name.empty());
    ImGui::SetNextItemWidth(170.0f * ui_scale);
    if (ImGui::SliderFloat("Brightness", &sky_brightness, 0.2f, 2.0f, "%.2f")) scene_modified = true;
    ImGui::EndDisabled();
    if (panorama && request_texture(media_library, sky_name, 0).failed)
        ui_text_colored(ImVec4(1.0f, 0.5f, 0.4f, 1.0f), "Image could not be loaded");
}

// [SECTION] Textures tab

void draw_textures_tab() {
    TextureTarget target = texture_target();
    if (target.mapping) {
        ImGui::TextUnformatted("Apply to:");
        ImGui::SameLine();
        ImGui::TextUnformatted(target.name.c_str());
    } else {
        ImGui::TextUnformatted("Select a CAD part or model, then click a\ntexture - or drag one onto a part.");
    }

    // At scale 1 a cell is (300 - 40) / 4 = 65 px square; four of them with three 8 px gaps take
    // 284 px.
    const float w = (300.0f * ui_scale - 40.0f) / 4.0f;
    std::string marked;
    // The click is noted and applied after the loop. Without a target a click does nothing, but a
    // drag can still start, because the drag id is passed in either case.
    std::string apply;
    int cell = 0;
    for (const MediaItem& item : media_library.textures) {
        grid_cell(cell++, 4);
        ImGui::PushID(item.id.c_str());
        const TextureCacheSlot& slot = request_texture(media_library, item.id, 128);
        const bool selected = target.mapping && target.mapping->ref == item.id;
        if (media_swatch("##tex", ImVec2(w, w), selected, item.name,
                         [&](ImDrawList* dl, ImVec2 p0, ImVec2 p1) { paint_texture_swatch(slot, item, dl, p0, p1); },
                         &item.id) &&
            target.mapping)
            apply = item.id;
        if (item.wet && ImGui::IsItemHovered()) ImGui::SetTooltip("Also shows a wet sheen (Weather), wherever it's applied");
        if (!item.builtin && removal_popup()) marked = item.id;
        ImGui::PopID();
    }
    if (!apply.empty())
        if (const MediaItem* entry = find_media_entry(media_library, apply)) assign_texture(target.model, target.part, *entry);
    if (!marked.empty()) remove_media_item(media_library, marked);

    ImGui::Spacing();
    if (ImGui::Button("+ Add texture...")) {
        const std::string path = open_image_dialog("Add a texture image (tiles seamlessly)");
        if (!path.empty()) {
            std::string error;
            const std::string id = import_media_file(media_library, 1, path, error);
            if (id.empty()) {
                post_toast("Could not add texture: " + error);
            } else if (target.mapping) {
                // A new texture goes straight onto the target; without one it only joins the
                // library. Only the model and part numbers are used here, so it does not matter if
                // the mapping pointer has gone stale.
                if (const MediaItem* entry = find_media_entry(media_library, id))
                    assign_texture(target.model, target.part, *entry);
            }
        }
    }

    target = texture_target();  // the lists may have changed above
    if (!target.mapping || target.mapping->ref.empty()) return;
    TextureMapping& m = *target.mapping;
    ImGui::Separator();
    ImGui::PushItemWidth(150.0f);
    bool changed = false;
    const char* const modes[2] = {"Box projection", "Model UVs"};
    // Any stored value other than 1 shows as box projection, so an odd number cannot index past
    // the two names.
    if (ImGui::BeginCombo("Mapping", modes[m.mapping == 1 ? 1 : 0])) {
        for (int32_t i = 0; i < 2; ++i)
            if (ImGui::Selectable(modes[i], m.mapping == i) && m.mapping != i) {
                m.mapping = i;
                changed = true;
            }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Box projection works on any part (no UVs needed)\nand stays fixed to the part as it moves.\nModel UVs "
            "follow the model's own texture layout\n(parts without UVs fall back to box projection).");
    // The |= does not short-circuit, so every widget is drawn even after an earlier one has
    // changed. The tile value is shared by both mappings and only its label differs.
    changed |= ImGui::DragFloat(m.mapping == 1 ? "UV scale" : "Tile size (m)", &m.tile, 0.01f, 0.01f, 100.0f, "%.2f");
    note_active_widget();
    changed |= ImGui::SliderFloat("Rotation##tex", &m.rotation, -180.0f, 180.0f, "%.0f deg");
    // ColorEdit3 writes three floats from this address on, which relies on the tint's components
    // lying next to each other.
    changed |= ImGui::ColorEdit3("Tint", &m.tint.x, ImGuiColorEditFlags_NoInputs);
    ImGui::PopItemWidth();
    // Written as a negation so that NaN is caught too: NaN >= 0.01 is false, and the tile becomes
    // 0.01. Typed input can also go past the limits of the drag widget.
    if (!(m.tile >= 0.01f)) m.tile = 0.01f;
    if (changed) {
        if (SceneMesh* model = model_at(target.model)) update_model_nodes(*model);
        scene_modified = true;
    }
    if (ImGui::Button("Remove texture")) {
        clear_texture_mapping(target.model, target.part);
        // Leave at once: m refers to the mapping just cleared, and the code below would read its
        // ref.
        return;
    }
    const MediaItem* entry = find_media_entry(media_library, m.ref);
    if (entry && !entry->builtin) {
        ImGui::SameLine();
        if (ImGui::Button("Save size as default")) set_media_default_tile(media_library, m.ref, m.tile);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Use this tile size whenever this texture is applied");
    }
}

// [SECTION] Drop and panel

void handle_texture_drop(float x, float y, int width, int height, bool over_ui, bool button_down) {
    // Runs every frame, and an empty id means no drag is pending. While the button is held it only
    // updates the hovered part; the texture is applied in the first frame with the button up.
    if (texture_drag_id.empty()) return;
    bool hit = false;
    int32_t model = -1, node = -1;
    if (!over_ui && width > 0 && height > 0 && !scene_models.empty()) {
        const ScreenRay ray = screen_ray(x, y, width, height);
        float distance = 0.0f;
        hit = pick_cad_part(ray.origin, ray.direction, distance, model, node, false);
        if (hit) {
            hovered_model = model;
            hovered_node = node;
        }
    }
    if (button_down) return;
    // The id is copied and cleared before any of the checks below, so a release over nothing also
    // ends the drag.
    const std::string id = texture_drag_id;
    texture_drag_id.clear();
    if (!hit) return;
    const MediaItem* entry = find_media_entry(media_library, id);
    SceneMesh* target = model_at(model);
    if (!entry || !target) return;
    // The part whose mesh instance was hit.
    int32_t part = -1;
    // The pick returns a mesh instance, while textures and selection use positions in the
    // hierarchy. If node is 5 and hierarchy[2].instance is 5, the part is 2; the first match wins.
    for (size_t i = 0; i < target->hierarchy.size() && part < 0; ++i)
        if (target->hierarchy[i].instance == node) part = int32_t(i);
    if (part < 0) return;
    assign_texture(model, part, *entry);
    selection = ItemRef{ItemKind::part, model, part, item_stamp};
    // The other selections are dropped, so the part that took the texture is the only thing
    // selected.
    multi_selection.clear();
    selected_light = selected_camera = selected_sound = -1;
    active_model_index = model;
    active_is_model = true;
    reveal_selection = true;
}

void media_panel(int width, int height) {
    const ImGuiIO& io = ImGui::GetIO();
    // During a drag the swatch is the active item, which would normally make the hover test fail.
    // Without the second flag, a release over the panel would texture the part behind it.
    const bool over_ui =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // Scales the mouse position to framebuffer pixels, the unit of width and height: at scale 2,
    // (400, 300) becomes (800, 600). It stands before the check for a closed panel, so a drag
    // under way still ends properly.
    handle_texture_drop(io.MousePos.x * io.DisplayFramebufferScale.x, io.MousePos.y * io.DisplayFramebufferScale.y,
                        width, height, over_ui, ImGui::IsMouseDown(ImGuiMouseButton_Left));
    if (!media_panel_open) return;

    ImGui::SetNextWindowPos(ImVec2(toolbar_right, 10.0f));
    // Leaves 10 px above and 10 scaled px below. At scale 1 a height of 260 allows 240, while a
    // height of 100 would give 80 and is raised to 120.
    const float max_height = std::max(float(height) - 10.0f - 10.0f * ui_scale, 120.0f * ui_scale);
    // A tab taller than the window scrolls, and its scroll bar takes its
    // width from the content: the panel widens by it, or the tab row and
    // the rows that fill the width would be cut off at the right.
    static bool scrolled = false;
    const float panel_width = media_panel_width() + (scrolled ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    media_panel_drawn_width = panel_width;
    // Equal minimum and maximum widths fix the width, while the height follows the content up to
    // the limit.
    ImGui::SetNextWindowSizeConstraints(ImVec2(panel_width, 0.0f), ImVec2(panel_width, max_height));
    ImGui::SetNextWindowBgAlpha(0.88f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##mediaPanel", nullptr, flags)) {
        // Known only after Begin, so the change in width takes effect in the next frame; this is
        // why the flag is static.
        scrolled = ImGui::GetScrollMaxY() > 0.0f;
        draw_tab_row();
        ImGui::Spacing();
        ImGui::Separator();
        switch (shown_tab()) {
            case kMediaTabSky: draw_skies_tab(); break;
            case kMediaTabTextures: draw_textures_tab(); break;
            case kMediaTabLighting: draw_lighting_tab(); break;
            case kMediaTabCameras: draw_cameras_tab(); break;
            default: draw_audio_tab(); break;
        }
    }
    // End must be called even when Begin returned false, so it stands outside the if.
    ImGui::End();
}
