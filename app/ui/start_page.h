#pragma once
// The start page: the card over the empty scene with the logo and version,
// three action tiles (open a file, try the sample, controls), the recent
// files as picture cards and a footer ("Show at startup", the graphics
// preset, links to Help). Drawn every frame from the UI pass while
// show_start_page is set and nothing else claims the view.
//
// draw_start_page -> start_page_frame -> draw_start_tile x3
//                                     -> draw_recent_card x (at most 8)
//                                     -> footer, sample caption

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

// The page is wanted: set at start-up from start_page_at_startup and by the
// toolbar's "Start page"; cleared by "Close", by the page's own opens, and
// when the empty scene it greets receives its first layer or model (a file
// dropped, opened from the toolbar or the keyboard), so it does not come back
// over the loaded scene once the import is done.
extern bool show_start_page;

// media / samples / "QTS.korvan" under the program folder.
std::string sample_scene_path();

// The entrance animation: each new appearance replays it.
struct StartPageState {
    bool was_visible = false;
    double shown_at = 0.0;  // window clock
    bool scene_was_empty = true;  // no splats and no models at the previous frame
};
extern StartPageState start_page_state;

// The page is drawn only while it is wanted, the import pipeline is idle
// with an empty queue and no recovery prompt is up.
bool start_page_visible();

// Where the page window goes. x is its left edge; center_y its vertical
// centre (already lowered while it rises into place).
struct StartPageLayout {
    float x = 0.0f;
    float center_y = 0.0f;
    float width = 0.0f;
    bool wide = false;  // aspect above 1.25: the page sits left of the backdrop
};
StartPageLayout start_page_layout(int width, int height, float toolbar_right, float scale, float page_ease);

// The easing of the page's fades: 1 - (1 - clamp(u, 0, 1))^3.
float start_page_ease(float u);

// The footer's graphics line: the preset in force, whether the setting is
// automatic, and what the graphics card detection noted.
struct StartPageGraphics {
    std::string preset_name;
    bool automatic = false;
    std::string gpu_note;
};
StartPageGraphics start_page_graphics();

// The recent card's look for a file, worked out before drawing.
enum class CardGlyph { Scene, Scan, File };
CardGlyph recent_card_glyph(const std::string& path);  // by extension, any letter case
std::string recent_card_name(const std::string& path);  // after the last '/' or '\'

// What the page's clicks do. The defaults act on the program (dialog through
// the pending shell action, guarded open, the desktop's folder opener, the
// thumbnail cache); tests put their own.
struct StartPageActions {
    std::function<void()> open_dialog;                           // "Open a file"
    std::function<void(const std::string&)> open_path;           // a card or the sample, replacing the scene
    std::function<void(const std::string&)> show_in_folder;      // a card's "Show in folder"
    std::function<uint32_t(const std::string&)> thumbnail;       // texture of a recent file's picture, 0 none
    std::function<bool(const std::string&)> file_exists;
};
StartPageActions default_start_page_actions();

// What one frame drew, in screen pixels, for callers that need to know
// (tests aim their clicks with it).
struct StartPageCard {
    std::string path;
    bool exists = false;
    float alpha = 1.0f;  // 1, or 0.45 for a file that was moved or deleted
    ImVec2 min, max;
};
struct StartPageFrame {
    bool drawn = false;
    StartPageLayout layout;
    ImVec2 tile_min[3], tile_max[3];
    bool sample_enabled = false;
    std::vector<StartPageCard> cards;
    bool caption_drawn = false;
};

// One frame of the page at time now (window clock) inside a UI frame.
StartPageFrame start_page_frame(int width, int height, double now, const StartPageActions& actions);

// The UI pass's call: start_page_frame with the program's own actions.
void draw_start_page(int width, int height);

// A tile: an invisible button with a lifted, glowing body, a glyph and a
// label; true when clicked while enabled.
bool draw_start_tile(const char* id, const char* glyph, const char* label, ImVec2 size, bool enabled);

// A recent card; true when clicked while the file exists. remove is set
// when its menu asks to take the entry off the list.
bool draw_recent_card(int index, const std::string& path, ImVec2 size, bool& remove,
                      const StartPageActions& actions);
