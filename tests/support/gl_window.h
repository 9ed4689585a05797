#pragma once
// A hidden window with an OpenGL 4.3 core context and the UI library, for
// tests that draw and read back pixels. Tests run under Xvfb with Mesa.

#include <cstdint>
#include <vector>

struct GLFWwindow;

class GlTestWindow {
public:
    GlTestWindow(int width = 320, int height = 240, bool with_ui = false);
    ~GlTestWindow();
    GlTestWindow(const GlTestWindow&) = delete;
    GlTestWindow& operator=(const GlTestWindow&) = delete;

    bool ok() const { return window_ != nullptr; }
    GLFWwindow* window() const { return window_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Starts and finishes one UI frame (only with_ui).
    void begin_ui_frame();
    void end_ui_frame();

    // RGBA8 pixels of the back buffer, bottom row first.
    std::vector<uint8_t> read_pixels() const;

private:
    GLFWwindow* window_ = nullptr;
    int width_, height_;
    bool ui_ = false;
};
