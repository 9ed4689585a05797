#pragma once
// Test helpers for the toolbar, Help and import box tests: a UI context
// without a window system, driven through its input state as the backends
// would drive it, and a fresh data folder so that settings writes land in
// the test's own file.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/theme.h"

struct HeadlessUi {
    explicit HeadlessUi(float width = 1280.0f, float height = 800.0f) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.IniFilename = nullptr;
        // Long frames: two clicks a few frames apart are never a double click.
        io.DeltaTime = 0.25f;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        forget_ui_scale_base();
    }
    ~HeadlessUi() { ImGui::DestroyContext(); }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    template <typename Draw>
    void frame(Draw draw) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
    // Move there, press, release: the UI library reports the click on the
    // release frame. Windows take hover from the frame before, and a new
    // auto-sized window first shows a frame later, hence two frames before
    // the press; one more after lets popups opened by the click appear.
    template <typename Draw>
    void click(ImVec2 at, Draw draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        frame(draw);
        io.MouseDown[0] = true;
        frame(draw);
        io.MouseDown[0] = false;
        frame(draw);
        frame(draw);
    }
};

// A window drawn in the last frame.
inline ImGuiWindow* shown_window(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active ? w : nullptr;  // Active lasts until the next frame starts
}

// Points the data folder at a fresh folder for one test.
struct TempDataFolder {
    std::filesystem::path dir;
    std::string old;
    bool had_old = false;
    TempDataFolder() {
        dir = std::filesystem::temp_directory_path() / ("korvan_toolbar_test_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const char* o = std::getenv("LOCALAPPDATA");
        had_old = o != nullptr;
        if (o) old = o;
        setenv("LOCALAPPDATA", dir.c_str(), 1);
    }
    ~TempDataFolder() {
        if (had_old) setenv("LOCALAPPDATA", old.c_str(), 1);
        else unsetenv("LOCALAPPDATA");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;
};
