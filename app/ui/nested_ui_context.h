#pragma once
// A UI context of its own for a loop that draws frames while the program's
// context may be inside one of its frames (a panel's button started it):
// the in-window file browser, the box of work that holds the main thread.
// It shares the program's fonts and style and takes the window's input
// through the callbacks the program's context installed, which feed the
// current context. Main thread, GL context current.

struct ImGuiContext;
struct ImFontAtlas;

class NestedUiContext {
public:
    // Creates the context and makes it the current one.
    NestedUiContext();
    // Makes the program's context current again; call with this one current.
    ~NestedUiContext();
    NestedUiContext(const NestedUiContext&) = delete;
    NestedUiContext& operator=(const NestedUiContext&) = delete;

    ImGuiContext* own() const { return own_; }
    ImGuiContext* outer() const { return outer_; }

private:
    ImGuiContext* outer_;
    ImGuiContext* own_ = nullptr;
    ImFontAtlas* fonts_ = nullptr;
    void* outer_font_texture_ = nullptr;
    bool outer_fonts_locked_ = false;
};
