/*
 * Draws the lighting controls and edits the shared lighting settings and spotlight list directly,
 * frame by frame. Each section but the weather reports whether it changed something, and
 * draw_lighting_tab turns that into the custom preset and the modified flag; the weather keeps its
 * own custom mark. In the 3D view, draw_spotlight_markers draws the cones and records where each
 * light falls on screen, and pick_spot_marker searches those positions, so picking depends on the
 * last marker pass. spotlight_gizmo moves the selected light through point_handle, which also
 * handles undo. The small helpers at the top serve other media tabs too.
 */
#include "media/ui/lighting_tab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "analysis/section.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "edit/edit.h"
#include "edit/manipulator.h"
#include "edit/selection_gizmo.h"
#include "media/lighting.h"
#include "media/media.h"
#include "platform/uid.h"
#include "present/presentation.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/undo.h"

std::vector<glm::vec2> spot_marker_screen_positions;
bool spot_gizmo_in_use = false;

// [SECTION] Shared by the media tabs

void separator_title(const char* title) {
    // The title goes through "%s", so a percent sign in it is shown as text instead of being read
    // as a format.
    ImGui::Spacing();
    ImGui::TextDisabled("%s", title);
    ImGui::Separator();
}

int32_t nearest_marker(const std::vector<glm::vec2>& positions, float x, float y) {
    int32_t best = -1;
    // Starting the best distance at the pick radius lets one comparison do both jobs: a marker at
    // 13 pixels or more never wins, and with the strict test a later marker must be closer, not
    // equal, to replace an earlier one.
    float best_d = 13.0f;
    for (size_t i = 0; i < positions.size(); ++i) {
        const glm::vec2 p = positions[i];
        if (p.x < -9000.0f) continue;
        const float d = glm::length(p - glm::vec2(x, y));
        if (d < best_d) {
            best_d = d;
            best = int32_t(i);
        }
    }
    return best;
}

glm::vec4 marker_accent_colour() {
    const ImVec4& a = palette(kPalAccent);
    return glm::vec4(a.x, a.y, a.z, 0.95f);
}

void add_item_buttons(int32_t (*add)(int32_t model, int32_t node), const char* eye_line_tooltip,
                      const char* attach_tooltip) {
    // Two equal buttons with one gap between them: with 204 pixels available at scale 1, each is
    // 100 wide.
    const float w = (ImGui::GetContentRegionAvail().x - 4.0f * ui_scale) * 0.5f;
    if (ImGui::Button("+ At eye-line", ImVec2(w, 0.0f))) add(-1, -1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", eye_line_tooltip);
    ImGui::SameLine(0.0f, 4.0f * ui_scale);
    const bool can_attach = selection.kind == ItemKind::part && item_ref_is_valid(selection);
    ImGui::BeginDisabled(!can_attach);
    if (ImGui::Button("+ Attach to part", ImVec2(w, 0.0f)) && can_attach) {
        // The selection is copied first because clear_selection runs before add, and the part's
        // model and node must outlive it.
        const ItemRef part = selection;
        clear_selection();
        add(part.object, part.node);
    }
    ImGui::EndDisabled();
    // A disabled item normally reports no hover; this flag lets the tooltip explain why the button
    // is greyed out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", can_attach ? attach_tooltip : "Select a CAD part first");
}

// Builds a translation matrix from the point, lets the gizmo edit it, and reads the point back
// from the last column. The height must not be zero, because the aspect ratio divides by it;
// spotlight_gizmo checks this before calling.
bool point_handle(int id, glm::vec3& point, int width, int height, bool& was_in_use, void (*push_undo)()) {
    const float aspect = float(width) / float(height);
    const glm::mat4 view = camera_view(main_camera);
    const glm::mat4 projection = camera_projection(main_camera, aspect);
    glm::mat4 m = glm::translate(glm::mat4(1.0f), point);
    const ImGuiIO& io = ImGui::GetIO();
    const float snap[3] = {0.1f, 0.1f, 0.1f};
    gizmo::SetOrthographic(false);
    // The background list is drawn behind the UI windows, so open panels cover the handle instead
    // of being drawn over.
    gizmo::SetDrawlist(ImGui::GetBackgroundDrawList());
    gizmo::SetRect(0.0f, 0.0f, io.DisplaySize.x, io.DisplaySize.y);
    gizmo::SetID(id);
    const bool moved = gizmo::Manipulate(glm::value_ptr(view), glm::value_ptr(projection), gizmo::TRANSLATE,
                                         gizmo::WORLD, glm::value_ptr(m), nullptr,
                                         gizmo_snap || io.KeyCtrl ? snap : nullptr);
    const bool using_now = gizmo::IsUsing();
    // One drag is one undo step: the list as it was before the drag's first
    // move (the caller writes the point back).
    if (using_now && !was_in_use) push_undo();
    was_in_use = using_now;
    // Must stay after push_undo: point can refer straight into the list being saved, as it does
    // for spotlights, and writing it earlier would put the moved position into the undo step.
    if (moved) point = glm::vec3(m[3]);
    return moved;
}

// [SECTION] Months

namespace {

// Days that precede each month, so a day of the year is the month's entry plus a day of the month
// counted from 1. March has 59, which makes March 1 day 60.
constexpr int32_t kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Keeps the last month whose start lies strictly below the day. Day 59 passes 31 but not 59, so it
// is February 28; day 60 passes 59 and is March 1. A day of 0 or less falls back to January.
int32_t month_of_day(int32_t day) {
    int32_t m = 0;
    for (int32_t i = 0; i < 12; ++i)
        if (kMonthStart[i] < day) m = i;
    return m;
}

const char* month_name(int32_t month) { return kMonthNames[std::clamp(month, 0, 11)]; }

// The cap at 28 makes the result fit every month, February included. Day 90 is March 31; choosing
// April gives 90 + 28 = 118, which is April 28.
int32_t day_after_month_choice(int32_t day, int32_t month) {
    const int32_t of_month = day - kMonthStart[month_of_day(day)];
    return kMonthStart[std::clamp(month, 0, 11)] + std::min(of_month, 28);
}

// The month is taken from the current day and the new day of the month is not capped. In February,
// choosing 30 gives 31 + 30 = 61, which month_of_day then reads as March 2.
int32_t day_after_day_choice(int32_t day, int32_t day_of_month) {
    return kMonthStart[month_of_day(day)] + day_of_month;
}

// [SECTION] Compass

bool draw_compass(float& bearing, float size, bool north_label, float north) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##compass", ImVec2(size, size));
    const ImVec2 c(p0.x + size * 0.5f, p0.y + size * 0.5f);
    // The 6 pixel margin leaves room for the knob of radius 6 drawn at the tip of the hand, so it
    // stays inside the square.
    const float r = size * 0.5f - 6.0f;
    bool changed = false;
    if (ImGui::IsItemActive()) {
        const ImVec2 m = ImGui::GetIO().MousePos;
        const float dx = m.x - c.x, dy = m.y - c.y;
        // Within 2 pixels of the centre the direction would jump with the slightest movement, so
        // the bearing is left alone there. Further out, every frame the dial is held counts as a
        // change, even with the mouse still.
        if (dx * dx + dy * dy > 4.0f) {
            // Swapping the arguments and negating y, which grows downwards on screen, measures
            // clockwise from the top. A mouse to the right gives atan2(1, 0) = 90; to the left
            // gives -90, which the next step turns into 270.
            float a = glm::degrees(std::atan2(dx, -dy));
            if (a < 0.0f) a += 360.0f;
            bearing = std::round(a);
            changed = true;
        }
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 disc = ImGui::GetColorU32(palette(kPalFrame));
    const ImU32 line = ImGui::GetColorU32(palette(kPalTextDimmed));
    const ImU32 hand = ImGui::GetColorU32(palette(kPalAccent));
    const ImU32 text = ImGui::GetColorU32(palette(kPalText));
    dl->AddCircleFilled(c, r + 4.0f, disc, 48);
    dl->AddCircle(c, r, line, 48, 1.0f);
    for (int k = 0; k < 8; ++k) {
        const float a = glm::radians(45.0f * float(k));
        // The ticks at 0, 90, 180 and 270 degrees start further in and so are longer than the
        // diagonal ones.
        const float inner = (k % 2 == 0 ? 0.8f : 0.88f) * r;
        const ImVec2 d(std::sin(a), -std::cos(a));
        dl->AddLine(ImVec2(c.x + d.x * inner, c.y + d.y * inner), ImVec2(c.x + d.x * r, c.y + d.y * r), line, 1.0f);
    }
    // With +Y pointing to the compass bearing north, true north lies at
    // -north from the top, where the hand points for a sun azimuth of -north.
    const char* label = north_label ? "N" : "+Y";
    // For example, a north of 90 means +Y points east, so the label is placed at -90, on the left
    // of the dial.
    const float la = north_label ? glm::radians(-north) : 0.0f;
    const ImVec2 ts = ImGui::CalcTextSize(label);
    dl->AddText(ImVec2(c.x + std::sin(la) * 0.55f * r - ts.x * 0.5f, c.y - std::cos(la) * 0.55f * r - ts.y * 0.5f), text,
                label);
    const float a = glm::radians(bearing);
    const ImVec2 tip(c.x + std::sin(a) * r, c.y - std::cos(a) * r);
    dl->AddLine(c, tip, hand, 2.0f);
    dl->AddCircleFilled(tip, 6.0f, hand, 20);
    dl->AddCircleFilled(c, 2.5f, hand, 12);
    return changed;
}

// [SECTION] Tab

namespace {

// Pushes four colours, and pop_accent removes four, so both must get the same flag around a button
// or the style stack goes out of balance. Hover and press use the same fill, so the highlighted
// button keeps one look.
void push_accent(bool on) {
    if (!on) return;
    const ImVec4 fill = ui_theme == 0 ? ImVec4(0.878f, 0.471f, 0.118f, 1.0f) : ImVec4(0.373f, 0.702f, 0.769f, 1.0f);
    const ImVec4 text = ui_theme == 0 ? ImVec4(1.0f, 1.0f, 1.0f, 1.0f) : ImVec4(0.055f, 0.059f, 0.067f, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleColor(ImGuiCol_Text, text);
}
void pop_accent(bool on) {
    if (on) ImGui::PopStyleColor(4);
}

// Four buttons 28 high sharing the row; returns the one clicked, -1 none.
int32_t button_row(const char* const labels[4], int32_t current, const char* const tooltips[4]) {
    const float gap = 4.0f * ui_scale;
    const float w = (ImGui::GetContentRegionAvail().x - 3.0f * gap) / 4.0f;
    int32_t clicked = -1;
    for (int32_t i = 0; i < 4; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, gap);
        // Taken once before the button is drawn, so push and pop agree. A current value outside 0
        // to 3, such as -1 for custom, highlights no button.
        const bool on = current == i;
        push_accent(on);
        if (ImGui::Button(labels[i], ImVec2(w, 28.0f * ui_scale))) clicked = i;
        pop_accent(on);
        if (tooltips && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltips[i]);
    }
    return clicked;
}

// A spotlight at the camera's eye, aimed at what lies ahead of it.
void add_eye_line_spotlight() {
    SpotLight l;
    l.uid = new_uid();
    l.pos = main_camera.eye;
    const glm::vec3 eye = main_camera.eye, dir = glm::normalize(main_camera.direction);
    glm::vec3 splat_hit;
    uint32_t splat_index = 0;
    // A splat hit that fails the section test counts as no hit at all; the ray is not continued to
    // look for another splat behind it.
    bool has_splat = pick_splat_on_ray(main_splat_renderer, eye, dir, splat_hit, splat_index) &&
                     section_keeps_point(splat_hit);
    float t = 0.0f;
    int32_t model = -1, node = -1;
    const bool has_cad = !scene_models.empty() && pick_cad_part(eye, dir, t, model, node, false);
    // The CAD pick returns a distance along the ray and the splat pick a point, so the point is
    // projected onto the unit direction to compare them. With CAD at 4 and a splat at 3, the splat
    // becomes the aim.
    if (has_cad && (!has_splat || t < glm::dot(splat_hit - eye, dir))) l.aim = eye + dir * t;
    else if (has_splat) l.aim = splat_hit;
    else l.aim = eye + dir * scene_radius();
    spotlights.push_back(l);
    lighting.preset = kLightPresetCustom;
    clear_selection();
    selected_light = int32_t(spotlights.size()) - 1;
    // The other media selections are dropped so that the new light is the one selected among
    // lights, cameras and sounds.
    selected_camera = selected_sound = -1;
    scene_modified = true;
}

// Results are gathered with |= and not ||, here and in the other sections, because || would skip
// drawing the remaining widgets once one had changed.
bool draw_sun_section() {
    bool changed = false;
    LightingSettings& L = lighting;
    changed |= ImGui::Checkbox("Sun light", &L.sun);
    ImGui::BeginDisabled(!L.sun);
    ImGui::SameLine();
    changed |= ImGui::Checkbox("From date and time", &L.useTime);
    ImGui::BeginGroup();
    if (!L.useTime) {
        changed |= draw_compass(L.azimuth, 92.0f * ui_scale, false, L.north);
    } else {
        float elevation = 0.0f, azimuth = 0.0f;
        sun_direction_at(L.latitude, L.day, L.hour, L.north, elevation, azimuth);
        ImGui::BeginDisabled(true);
        // Here the dial is a display: it is disabled and works on a local azimuth computed from
        // the date and time, so the azimuth set by hand is kept for when this mode is switched
        // off.
        draw_compass(azimuth, 92.0f * ui_scale, true, L.north);
        ImGui::EndDisabled();
    }
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    // A negative width makes each widget stop that far from the right edge, which leaves room for
    // its label.
    ImGui::PushItemWidth(-70.0f * ui_scale);
    if (!L.useTime) {
        changed |= ImGui::SliderFloat("Elevation", &L.elevation, 2.0f, 90.0f, "%.0f deg");
        changed |= ImGui::SliderFloat("Azimuth", &L.azimuth, 0.0f, 360.0f, "%.0f deg");
    } else {
        const int32_t month = month_of_day(L.day);
        if (ImGui::BeginCombo("Month", month_name(month))) {
            for (int32_t m = 0; m < 12; ++m)
                if (ImGui::Selectable(month_name(m), m == month) && m != month) {
                    L.day = day_after_month_choice(L.day, m);
                    changed = true;
                }
            ImGui::EndCombo();
        }
        // The slider works on the day within the month: day 172 less June's 151 shows 21.
        int32_t of_month = L.day - kMonthStart[month];
        if (ImGui::SliderInt("Day", &of_month, 1, 31, "%d")) {
            L.day = day_after_day_choice(L.day, of_month);
            changed = true;
        }
        changed |= ImGui::SliderFloat("Time", &L.hour, 4.0f, 22.0f, "%.1f h");
        changed |= ImGui::SliderFloat("Latitude", &L.latitude, -66.0f, 66.0f, "%.1f deg");
        changed |= ImGui::SliderFloat("North", &L.north, 0.0f, 360.0f, "%.0f deg");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Compass bearing the scene's +Y axis points to");
    }
    changed |= ImGui::SliderFloat("Strength", &L.sunIntensity, 0.0f, 2.5f, "%.2f");
    changed |= ImGui::ColorEdit3("Colour", glm::value_ptr(L.sunColor), ImGuiColorEditFlags_NoInputs);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::EndDisabled();
    return changed;
}

// The sliders of an option are drawn beside its checkbox while it is on; switching it off hides
// them and leaves their values untouched.
bool draw_shadow_section() {
    bool changed = false;
    LightingSettings& L = lighting;
    separator_title("Shadows and depth");
    changed |= ImGui::Checkbox("Sun shadows", &L.shadows);
    if (L.shadows) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        changed |= ImGui::SliderFloat("##soft", &L.softness, 0.5f, 6.0f, "softness %.1f");
    }
    changed |= ImGui::Checkbox("Ground shadow catcher", &L.ground);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("An invisible floor under the model that only shows shadows\nand spotlight pools");
    if (L.ground) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        changed |= ImGui::SliderFloat("##gstr", &L.groundStrength, 0.1f, 1.0f, "strength %.2f");
    }
    changed |= ImGui::Checkbox("Ambient occlusion", &L.ao);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Soft shading in corners and crevices (CAD)");
    if (L.ao) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90.0f * ui_scale);
        changed |= ImGui::SliderFloat("##aos", &L.aoStrength, 0.2f, 1.6f, "%.2f");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        changed |= ImGui::SliderFloat("##aoz", &L.aoSize, 0.2f, 4.0f, "size %.1f");
    }
    return changed;
}

bool draw_spotlight_section() {
    bool changed = false;
    separator_title("Spotlights");
    // Removal waits until the loop has ended, because erasing inside it would shift the list under
    // the reference and index still in use.
    int32_t remove = -1;
    for (size_t n = 0; n < spotlights.size(); ++n) {
        const int32_t i = int32_t(n);
        SpotLight& l = spotlights[n];
        // Every row uses the same widget labels, so each needs its own ID scope for ImGui to tell
        // them apart.
        ImGui::PushID(int(l.uid + 1000u * uint32_t(i)));
        changed |= ImGui::Checkbox("##on", &l.on);
        ImGui::SameLine();
        changed |= ImGui::ColorEdit3("##c", glm::value_ptr(l.color), ImGuiColorEditFlags_NoInputs);
        ImGui::SameLine();
        ImGui::Text("Spot %d", i + 1);
        ImGui::SameLine();
        if (ImGui::SmallButton(light_place_mode == i + 2 ? "click a surface..." : "Aim"))
            light_place_mode = light_place_mode == i + 2 ? 0 : i + 2;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click where it should shine");
        ImGui::SameLine();
        if (ImGui::SmallButton("From view")) {
            l.pos = main_camera.eye;
            // Uses the camera's target point as it is, without the surface picking that
            // add_eye_line_spotlight does.
            l.aim = main_camera.target;
            changed = true;
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Put the light at the camera, shining where you look");
        ImGui::SameLine();
        if (ImGui::SmallButton("x")) remove = i;
        const float gap = 4.0f * ui_scale;
        const float w = (ImGui::GetContentRegionAvail().x - 8.0f * ui_scale) / 3.0f;
        ImGui::SetNextItemWidth(w);
        changed |= ImGui::SliderFloat("##a", &l.angle, 5.0f, 80.0f, "cone %.0f deg");
        ImGui::SameLine(0.0f, gap);
        ImGui::SetNextItemWidth(w);
        changed |= ImGui::SliderFloat("##i", &l.intensity, 0.0f, 8.0f, "bright %.1f");
        ImGui::SameLine(0.0f, gap);
        ImGui::SetNextItemWidth(w);
        changed |= ImGui::SliderFloat("##s", &l.soft, 0.0f, 1.0f, "soft %.2f");
        changed |= ImGui::Checkbox("Casts shadows", &l.shadows);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        // The drag speed follows the scene size, so a radius of 20 moves 0.1 units per pixel.
        // Equal minimum and maximum mean no limits.
        changed |= ImGui::DragFloat3("##p", glm::value_ptr(l.pos), 0.005f * scene_radius(), 0.0f, 0.0f, "%.3f");
        note_active_widget();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Light position");
        ImGui::PopID();
    }
    if (remove >= 0) {
        erase_spotlight(remove);
        changed = true;
        // The mode holds a list index, which may name another light, or none, once an entry has
        // been erased.
        light_place_mode = 0;
    }
    // At the limit the add buttons are not drawn, which is what keeps this tab from exceeding it.
    if (spotlights.size() < kMaxSceneSpotLights) {
        if (light_place_mode == 1) {
            if (ImGui::Button("Click where the light should shine...", ImVec2(-1.0f, 0.0f))) light_place_mode = 0;
        } else {
            const float gap = 4.0f * ui_scale;
            const float w = (ImGui::GetContentRegionAvail().x - gap) / 2.0f;
            // No light is created here and nothing counts as changed yet; the button just switches
            // to waiting for a click in the view.
            if (ImGui::Button("+ Add spotlight", ImVec2(w, 0.0f))) light_place_mode = 1;
            ImGui::SameLine(0.0f, gap);
            if (ImGui::Button("+ At eye-line", ImVec2(w, 0.0f))) {
                add_eye_line_spotlight();
                changed = true;
            }
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Add a spotlight where the camera is, aimed where you're looking.\n"
                                  "Position and orient yourself first, then click.");
        }
    }
    ImGui::TextDisabled("Scans keep the light they were captured in:\nthey take shadows and spotlight light only.");
    return changed;
}

// Returns nothing, unlike the other sections, so that a weather edit does not turn the lighting
// preset to custom.
void draw_weather_section() {
    LightingSettings& L = lighting;
    separator_title("Weather");
    const char* names[4] = {weather_preset_name(0), weather_preset_name(1), weather_preset_name(2), weather_preset_name(3)};
    const char* tips[4] = {weather_preset_tooltip(0), weather_preset_tooltip(1), weather_preset_tooltip(2),
                           weather_preset_tooltip(3)};
    const int32_t w = button_row(names, L.weather, tips);
    // Applied before the widgets below are drawn, so they already work on the preset's values in
    // this frame.
    if (w >= 0) weather_preset(w);
    bool changed = false;
    ImGui::PushItemWidth(-70.0f * ui_scale);
    if (L.visibility > 0.0f) {
        // The logarithmic scale gives short distances a useful share of a slider that spans 5 to
        // 1000.
        changed |= ImGui::SliderFloat("Visibility", &L.visibility, 5.0f, 1000.0f, "%.0f m", ImGuiSliderFlags_Logarithmic);
        changed |= ImGui::ColorEdit3("Fog colour", glm::value_ptr(L.fogColor), ImGuiColorEditFlags_NoInputs);
    }
    changed |= ImGui::SliderFloat("Wetness", &L.wetness, 0.0f, 1.0f, "%.2f");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("A sheen on upward-facing CAD surfaces (puddles) - not a water simulation.\nCAD only, not scans.");
    ImGui::PopItemWidth();
    if (changed) {
        L.weather = -1;
        scene_modified = true;
    }
    ImGui::PushTextWrapPos(0.0f);  // the panel is narrower than the first line
    ImGui::TextDisabled("Visibility = distance at which the scene fades to the fog colour.\n"
                        "Affects the viewport, stills and video; not web share yet.");
    ImGui::PopTextWrapPos();
}

}  // namespace

void draw_lighting_tab() {
    LightingSettings& L = lighting;
    bool changed = false;
    const char* presets[4] = {"Headlight", "Sun", "Studio", "Night"};
    const int32_t p = button_row(presets, L.preset, nullptr);
    // Choosing a preset is not recorded in changed; otherwise the end of this function would mark
    // it as custom straight away.
    if (p >= 0) apply_lighting_preset(p);
    // The blank text keeps the line's height, so the sections below do not move when the preset
    // changes.
    ImGui::TextDisabled("%s", L.preset == -1 ? "Custom" : L.preset == 0 ? "Light from the camera (the classic look)" : " ");
    separator_title("Sun");
    changed |= draw_sun_section();
    ImGui::SetNextItemWidth(-70.0f * ui_scale);
    changed |= ImGui::SliderFloat("Sky fill", &L.ambient, 0.0f, 1.2f, "%.2f");
    changed |= draw_shadow_section();
    changed |= draw_spotlight_section();
    draw_weather_section();
    if (changed) {
        L.preset = kLightPresetCustom;
        scene_modified = true;
    }
}

// [SECTION] Spotlight handle

void spotlight_gizmo(int width, int height) {
    // An index outside the list is cleared along with the drag flag, so a later selection starts
    // its first drag with an undo step.
    if (selected_light < 0 || size_t(selected_light) >= spotlights.size()) {
        selected_light = -1;
        spot_gizmo_in_use = false;
        return;
    }
    if (!no_modal_tool_active() || width <= 0 || height <= 0) return;
    SpotLight& l = spotlights[size_t(selected_light)];
    // A reference into the list, so point_handle moves the light itself: its aim when the
    // operation is 1, otherwise its position.
    glm::vec3& point = gizmo_operation == 1 ? l.aim : l.pos;
    // The id includes the light's index, so that the gizmo treats the handles of different lights
    // as separate.
    if (point_handle(0x5107 + selected_light, point, width, height, spot_gizmo_in_use, push_undo_lights)) {
        lighting.preset = kLightPresetCustom;
        scene_modified = true;
    }
}

// [SECTION] Markers

void draw_spotlight_markers(int width, int height) {
    // Cleared before the early return, so lights whose markers are hidden cannot be picked:
    // pick_spot_marker then searches an empty list and returns -1.
    spot_marker_screen_positions.clear();
    const bool clean = hide_overlays != 0 || video_job.active || presentation.on;
    if (!media_panel_open || media_panel_tab != kMediaTabLighting || clean || spotlights.empty()) return;
    spot_marker_screen_positions.assign(spotlights.size(), glm::vec2(-9999.0f, -9999.0f));
    for (size_t i = 0; i < spotlights.size(); ++i)
        spot_marker_screen_positions[i] = world_to_screen(spotlights[i].pos, width, height);
    for (const SpotLight& l : spotlights) {
        const glm::vec3 d = l.aim - l.pos;
        const float length = glm::length(d);
        // A light that sits on its aim has no direction to normalise, so no cone is drawn, but its
        // recorded position can still be picked.
        if (length < 1e-6f) continue;
        const glm::vec3 dn = d / length;
        // u and v span the ring at the aim. The cross product with Z shrinks to nothing as the
        // beam nears vertical, so the X axis is used from 0.9 on.
        const glm::vec3 u = std::fabs(dn.z) < 0.9f ? glm::normalize(glm::cross(d, glm::vec3(0.0f, 0.0f, 1.0f)))
                                                   : glm::vec3(1.0f, 0.0f, 0.0f);
        const glm::vec3 v = glm::cross(dn, u);
        // The angle is measured from the axis to the cone's edge: 45 degrees over a length of 2
        // gives a ring radius of 2. The clamp keeps the tangent from growing without bound near
        // 90.
        const float rho = std::tan(glm::radians(std::clamp(l.angle, 1.0f, 85.0f))) * length;
        std::vector<glm::vec3> seg;
        auto ring = [&](int k) {
            const float t = glm::radians(float(k) * 360.0f / 24.0f);
            return l.aim + (std::cos(t) * u + std::sin(t) * v) * rho;
        };
        // Points are added in pairs, one pair per line. The ring has 24 lines of 15 degrees each,
        // and ring(24) meets ring(0) to close it; four edges and the axis make 29 lines in total.
        for (int k = 0; k < 24; ++k) {
            seg.push_back(ring(k));
            seg.push_back(ring(k + 1));
        }
        for (int k : {0, 6, 12, 18}) {
            seg.push_back(l.pos);
            seg.push_back(ring(k));
        }
        seg.push_back(l.pos);
        seg.push_back(l.aim);
        // Colour components are capped at 1 for the marker, and a light that is switched off gets
        // a faint grey cone instead of its own colour.
        const glm::vec4 colour = l.on ? glm::vec4(glm::min(l.color, glm::vec3(1.0f)), 0.9f) : glm::vec4(0.5f, 0.5f, 0.5f, 0.4f);
        draw_lines(main_splat_renderer, seg, colour, main_camera, width, height, false);
    }
}

int32_t pick_spot_marker(float x, float y) { return nearest_marker(spot_marker_screen_positions, x, y); }
