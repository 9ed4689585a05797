#include "app/ui/nested_ui_context.h"

#include <algorithm>
#include <iterator>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "platform/main_window.h"

NestedUiContext::NestedUiContext() : outer_(ImGui::GetCurrentContext()) {
    ImGuiIO& outer_io = ImGui::GetIO();
    const ImGuiStyle style = ImGui::GetStyle();
    fonts_ = outer_io.Fonts;
    outer_font_texture_ = fonts_->TexID;
    outer_fonts_locked_ = fonts_->Locked;
    own_ = ImGui::CreateContext(fonts_);
    ImGui::SetCurrentContext(own_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.FontDefault = outer_io.FontDefault;
    io.FontGlobalScale = outer_io.FontGlobalScale;
    ImGui::GetStyle() = style;
    ImGui_ImplGlfw_InitForOpenGL(main_window, false);
    ImGui_ImplOpenGL3_Init("#version 330");
}

NestedUiContext::~NestedUiContext() {
    ImGui_ImplOpenGL3_Shutdown();  // deletes its own copy of the font texture
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(own_);
    fonts_->TexID = outer_font_texture_;
    fonts_->Locked = outer_fonts_locked_;
    ImGui::SetCurrentContext(outer_);
    // Keys pressed or let go while this context had the input are not
    // known to the program's context: none stays held.
    ImGuiIO& io = ImGui::GetIO();
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}
