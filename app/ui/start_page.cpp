#include "app/ui/start_page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/graphics_presets.h"
#include "app/ui/help_window.h"
#include "app/ui/icons.h"
#include "app/ui/recent_files.h"
#include "app/ui/shell_settings.h"
#include "app/ui/shell_state.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "document/document.h"
#include "import/import.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "render/render.h"
#include "render/splat_renderer.h"
#include "scene/scene.h"

bool show_start_page = false;
StartPageState start_page_state;

std::string sample_scene_path() {
    return (std::filesystem::path(program_dir()) / "media" / "samples" / "QTS.korvan").string();
}

bool start_page_visible() {
    return show_start_page && import_manager.state == ImportState::Idle && import_manager.queued == 0 &&
           !recovery_prompt_open;
}

StartPageGraphics start_page_graphics() {
    StartPageGraphics g;
    g.preset_name = graphics_presets[std::clamp(graphics_preset, 0, 2)].name;
    g.automatic = graphics_setting < 0;
    g.gpu_note = gpu_name;
    return g;
}

float start_page_ease(float u) {
    const float v = 1.0f - std::clamp(u, 0.0f, 1.0f);
    return 1.0f - v * v * v;
}

StartPageLayout start_page_layout(int width, int height, float toolbar_right, float s, float page_ease) {
    StartPageLayout l;
    l.width = std::min(float(width) - toolbar_right - 24.0f * s, 620.0f * s);
    const float aspect = float(width) / float(std::max(height, 1));
    l.wide = aspect > 1.25f;
    if (l.wide) {
        l.x = std::max(0.27f * float(width) - l.width / 2.0f, toolbar_right + 28.0f * s);
        l.center_y = 0.5f * float(height);
    } else {
        l.x = 0.5f * float(width) - l.width / 2.0f;
        l.center_y = 0.68f * float(height);
    }
    l.center_y += 28.0f * s * (1.0f - page_ease);  // it rises into place
    return l;
}

CardGlyph recent_card_glyph(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".korvan") return CardGlyph::Scene;
    for (const char* scan : {".e57", ".las", ".laz", ".pts", ".xyz", ".ply", ".csv"})
        if (ext == scan) return CardGlyph::Scan;
    return CardGlyph::File;
}

std::string recent_card_name(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

StartPageActions default_start_page_actions() {
    StartPageActions a;
    // The dialog may run an event loop of its own, so it runs after the
    // frame, as the keyboard's Open does.
    a.open_dialog = [] {
        pending_shell_action = [] {
            const std::string path = open_any_dialog();
            if (path.empty()) return;
            show_start_page = false;
            request_open_file(path);
        };
    };
    a.open_path = [](const std::string& path) {
        show_start_page = false;
        request_open_file(path);
    };
    a.show_in_folder = [](const std::string& path) {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        open_in_shell(folder.empty() ? "." : folder);
    };
    a.thumbnail = recent_thumbnail_texture;
    a.file_exists = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    return a;
}

namespace {

ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}
ImVec4 with_alpha(ImVec4 c, float alpha) {
    c.w = alpha;
    return c;
}
// Colours through the style's alpha, so the page's fades reach what the
// draw lists paint.
ImU32 col(const ImVec4& c) { return ImGui::GetColorU32(c); }
ImU32 col(int r, int g, int b, float alpha) { return ImGui::GetColorU32(ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, alpha)); }

// The lifted body, shadow and border shared by tiles and cards.
void draw_lifted_frame(ImDrawList* dl, ImVec2 min, ImVec2 max, float h, float rounding, const ImVec4& fill) {
    const float s = ui_scale;
    if (h > 0.0f)
        dl->AddRectFilled(ImVec2(min.x + 2.0f, min.y + 5.0f * s), ImVec2(max.x - 2.0f, max.y + 5.0f * s),
                          col(0, 0, 0, 0.1f * h), rounding);
    dl->AddRectFilled(min, max, col(fill), rounding);
}

void draw_lifted_border(ImDrawList* dl, ImVec2 min, ImVec2 max, float h, float rounding) {
    const ImVec4 border = palette(kPalBorder);
    ImVec4 c = mix(border, palette(kPalAccent), h);
    c.w = border.w + (0.9f - border.w) * h;
    dl->AddRect(min, max, col(c), rounding, 0, 1.0f + h);
}

const char* card_glyph_text(CardGlyph g) {
    switch (g) {
        case CardGlyph::Scene: return icon_text(Icon::Scene);
        case CardGlyph::Scan: return icon_text(Icon::PointCloud);
        case CardGlyph::File: break;
    }
    return icon_text(Icon::File);
}

void draw_rule(float e_accent) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + 1.0f), col(palette(kPalBorder)));
    if (e_accent > 0.0f) dl->AddRectFilled(p, ImVec2(p.x + w * e_accent, p.y + 2.0f), col(palette(kPalAccent)));
    ImGui::Dummy(ImVec2(w, 2.0f));
}

// "v1.7.0": the window title's text after its last space.
std::string version_word() {
    const std::string title = korvan_version;
    const size_t cut = title.find_last_of(' ');
    return cut == std::string::npos ? title : title.substr(cut + 1);
}

void draw_header(float t) {
    const float s = ui_scale;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 line_top = ImGui::GetCursorScreenPos();
    const float logo_e = start_page_ease(t / 0.8f);
    if (logo_texture.id != 0) {
        const float h = 40.0f * s * (0.92f + 0.08f * logo_e);
        const float w = h * float(logo_texture.width) / float(std::max(logo_texture.height, 1));
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(logo_texture.id)), ImVec2(w, h),
                     ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, logo_e));
    } else {
        ImGui::Dummy(ImVec2(1.0f, 40.0f * s));  // keeps the header's height without a logo
    }
    const std::string version = version_word() + "   ";
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float text_w = ImGui::CalcTextSize(version.c_str()).x;
    dl->AddText(ImVec2(right - text_w, line_top.y + 6.0f * s), col(palette(kPalTextDimmed)), version.c_str());
    ImGui::TextDisabled("Scans, CAD and gaussian splats  -  review, measure, present");
    draw_rule(start_page_ease((t - 0.15f) / 0.7f));
    ImGui::Dummy(ImVec2(0.0f, 14.0f * s));
}

void draw_footer() {
    const float s = ui_scale;
    ImGui::Dummy(ImVec2(0.0f, 6.0f * s));
    draw_rule(0.0f);
    ImGui::Dummy(ImVec2(0.0f, 6.0f * s));
    if (ImGui::Checkbox("Show at startup", &start_page_at_startup)) save_setting("startPage", start_page_at_startup);
    ImGui::SameLine();
    const StartPageGraphics g = start_page_graphics();
    ImGui::TextDisabled("Graphics: %s%s", g.preset_name.c_str(), g.automatic ? " (auto)" : "");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s\nChange it in the Performance panel (bottom left).",
                          g.gpu_note.empty() ? "Chosen preset" : g.gpu_note.c_str());
    ImGui::SameLine(0.0f, 18.0f * s);
    if (ImGui::SmallButton("What's new")) {
        show_help = true;
        help_tab = 1;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("About")) {
        show_help = true;
        help_tab = 2;
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 52.0f * s);
    if (ImGui::SmallButton("Close")) show_start_page = false;
}

}  // namespace

bool draw_start_tile(const char* id, const char* glyph, const char* label, ImVec2 size, bool enabled) {
    const float s = ui_scale;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton(id, size);
    const bool hovered = ImGui::IsItemHovered();
    const float h = enabled ? hover_fade(ImGui::GetItemID(), hovered) : 0.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 min(pos.x, pos.y - 3.0f * s * h), max(pos.x + size.x, pos.y + size.y - 3.0f * s * h);
    draw_lifted_frame(dl, min, max, h, 9.0f * s, with_alpha(mix(palette(kPalButton), palette(kPalAccent), h), 0.55f - 0.39f * h));
    draw_lifted_border(dl, min, max, h, 9.0f * s);
    const ImVec4 text = palette(enabled ? kPalText : kPalTextDimmed);
    draw_icon_glyph(dl, glyph, ImVec2((min.x + max.x) / 2.0f, min.y + 0.40f * size.y), 30.0f * s,
                    col(mix(text, palette(kPalAccent), h)));
    const ImVec2 ls = ImGui::CalcTextSize(label);
    dl->AddText(ImVec2((min.x + max.x - ls.x) / 2.0f, min.y + 0.72f * size.y - ls.y / 2.0f), col(text), label);
    return pressed && enabled;
}

bool draw_recent_card(int index, const std::string& path, ImVec2 size, bool& remove, const StartPageActions& actions) {
    const float s = ui_scale;
    const bool exists = actions.file_exists && actions.file_exists(path);
    const float a = exists ? 1.0f : 0.45f;
    ImGui::PushID(index);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("##card", size);
    const bool hovered = ImGui::IsItemHovered();
    const float fade = hover_fade(ImGui::GetItemID(), hovered && exists);
    const float h = exists ? fade : 0.0f;
    if (ImGui::BeginPopupContextItem("##cm")) {
        if (ImGui::MenuItem("Remove from Recent")) remove = true;
        if (exists && ImGui::MenuItem("Show in folder") && actions.show_in_folder) actions.show_in_folder(path);
        ImGui::EndPopup();
    }
    if (hovered) ImGui::SetTooltip("%s%s", path.c_str(), exists ? "" : "\n(moved or deleted)");

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float lift = 3.0f * s * h, rounding = 8.0f * s;
    const ImVec2 min(pos.x, pos.y - lift), max(pos.x + size.x, pos.y + size.y - lift);
    draw_lifted_frame(dl, min, max, h, rounding, with_alpha(palette(kPalFrame), 0.9f * a));
    const float picture_h = size.x * 9.0f / 16.0f;
    const ImVec2 pmax(max.x, min.y + picture_h);
    const uint32_t texture = exists && actions.thumbnail ? actions.thumbnail(path) : 0;
    if (texture != 0) {
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), min, pmax, ImVec2(0, 0),
                            ImVec2(1, 1), col(255, 255, 255, 1.0f), rounding, ImDrawFlags_RoundCornersTop);
    } else {
        dl->AddRectFilledMultiColor(min, pmax, col(58, 62, 70, a), col(58, 62, 70, a), col(30, 32, 37, a),
                                    col(30, 32, 37, a));
        draw_icon_glyph(dl, card_glyph_text(recent_card_glyph(path)),
                        ImVec2((min.x + max.x) / 2.0f, min.y + picture_h / 2.0f), 26.0f * s,
                        col(200, 204, 212, 170.0f * a / 255.0f));
    }
    draw_lifted_border(dl, min, max, h, rounding);

    dl->PushClipRect(ImVec2(min.x + 7.0f * s, min.y), ImVec2(max.x - 7.0f * s, max.y), true);
    const float font = ImGui::GetFontSize();
    const float tx = min.x + 7.0f * s, ty = pmax.y + 5.0f * s;
    const std::string name = recent_card_name(path);
    dl->AddText(ImVec2(tx, ty), col(with_alpha(palette(kPalText), palette(kPalText).w * a)), name.c_str());
    const std::string second = exists ? relative_time_text(path) : "moved or deleted";
    dl->AddText(ImVec2(tx, ty + font + 1.0f * s), col(with_alpha(palette(kPalTextDimmed), palette(kPalTextDimmed).w * a)),
                second.c_str());
    dl->PopClipRect();
    ImGui::PopID();
    return pressed && exists;
}

StartPageFrame start_page_frame(int width, int height, double now, const StartPageActions& actions) {
    StartPageFrame frame;
    const bool scene_empty = main_splat_renderer.splat_count == 0 && scene_models.empty();
    if (start_page_state.scene_was_empty && !scene_empty) show_start_page = false;
    start_page_state.scene_was_empty = scene_empty;
    if (!start_page_visible()) {
        start_page_state.was_visible = false;  // the next appearance replays the entrance
        return frame;
    }
    if (!start_page_state.was_visible) {
        start_page_state.was_visible = true;
        start_page_state.shown_at = now;
    }
    const float s = ui_scale;
    const float t = float(now - start_page_state.shown_at);
    const float page = start_page_ease(t / 0.6f);
    frame.drawn = true;
    frame.layout = start_page_layout(width, height, toolbar_right, s, page);

    ImGui::SetNextWindowPos(ImVec2(frame.layout.x, frame.layout.center_y), ImGuiCond_Always, ImVec2(0.0f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(frame.layout.width, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.88f);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, page);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f * s, 20.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::Begin("##start", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    draw_header(t);

    // Tiles and cards share one grid of four columns.
    const float gap = 12.0f * s;
    const float tw = (ImGui::GetContentRegionAvail().x - 3.0f * gap) / 4.0f;
    struct Tile { const char* id; Icon icon; const char* label; };
    const Tile tiles[3] = {{"open", Icon::OpenFolder, "Open a file"},
                           {"sample", Icon::PointCloud, "Try the sample"},
                           {"help", Icon::Help, "Controls  F1"}};
    const std::string sample = sample_scene_path();
    frame.sample_enabled = actions.file_exists && actions.file_exists(sample);
    for (int k = 0; k < 3; ++k) {
        if (k > 0) ImGui::SameLine(0.0f, gap);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, start_page_ease((t - 0.12f - 0.07f * float(k)) / 0.45f) * page);
        frame.tile_min[k] = ImGui::GetCursorScreenPos();
        frame.tile_max[k] = ImVec2(frame.tile_min[k].x + tw, frame.tile_min[k].y + 96.0f * s);
        const bool enabled = k != 1 || frame.sample_enabled;
        const bool clicked = draw_start_tile(tiles[k].id, icon_text(tiles[k].icon), tiles[k].label,
                                             ImVec2(tw, 96.0f * s), enabled);
        if (k == 0 && ImGui::IsItemHovered())
            ImGui::SetTooltip("Scans (E57, LAS, LAZ, PLY, PTS), CAD (STEP, FBX, OBJ, STL, glTF)\nor a .korvan scene");
        ImGui::PopStyleVar();
        if (!clicked) continue;
        if (k == 0 && actions.open_dialog) actions.open_dialog();
        if (k == 1 && actions.open_path) actions.open_path(sample);
        if (k == 2) {
            show_help = true;
            help_tab = 0;
        }
    }

    ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
    ImGui::TextUnformatted("Recent");
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::TextDisabled(" or drop files anywhere in the window");
    const size_t shown = std::min<size_t>(recent_files.size(), 8);
    const ImVec2 card(tw, 2.0f * ImGui::GetFontSize() + tw * 9.0f / 16.0f + 12.0f * s);
    int remove_index = -1;
    std::string open_path;
    for (size_t i = 0; i < shown; ++i) {
        if (i % 4 != 0) ImGui::SameLine(0.0f, gap);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, start_page_ease((t - 0.3f - 0.05f * float(i)) / 0.45f) * page);
        StartPageCard c;
        c.path = recent_files[i];
        c.exists = actions.file_exists && actions.file_exists(c.path);
        c.alpha = c.exists ? 1.0f : 0.45f;
        c.min = ImGui::GetCursorScreenPos();
        c.max = ImVec2(c.min.x + card.x, c.min.y + card.y);
        bool remove = false;
        if (draw_recent_card(int(i), c.path, card, remove, actions)) open_path = c.path;
        if (remove) remove_index = int(i);
        ImGui::PopStyleVar();
        frame.cards.push_back(std::move(c));
    }
    // The list changes only after the loop that walks it.
    if (remove_index >= 0) remove_recent_file(size_t(remove_index));
    if (!open_path.empty() && actions.open_path) actions.open_path(open_path);
    if (shown == 0) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
        ImGui::TextDisabled("Files you open appear here, with a picture of each.");
    }
    draw_footer();
    ImGui::End();
    ImGui::PopStyleVar(4);

    if (backdrop_state.shown && (backdrop_splat_renderers[0] || backdrop_splat_renderers[1]) && frame.layout.wide) {
        const char* caption = "Sample: a Gaussian splat scan of a turned vase on a plinth, made with Tarnwick";
        const float alpha = 110.0f / 255.0f * start_page_ease((t - 0.8f) / 0.8f) * page * backdrop_state.fade;
        const ImVec2 size = ImGui::CalcTextSize(caption);
        ImGui::GetBackgroundDrawList()->AddText(ImVec2(0.735f * float(width) - size.x / 2.0f, 0.78f * float(height)),
                                                IM_COL32(200, 205, 215, int(std::lround(alpha * 255.0f))), caption);
        frame.caption_drawn = true;
    }
    return frame;
}

void draw_start_page(int width, int height) {
    static const StartPageActions actions = default_start_page_actions();
    start_page_frame(width, height, glfwGetTime(), actions);
}
