#include "app/ui/file_browser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <utility>
#include <system_error>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/ui/key_taps.h"
#include "app/ui/nested_ui_context.h"
#include "platform/log.h"
#include "platform/main_window.h"
#include "render/gl_functions.h"

namespace fs = std::filesystem;

namespace {

bool glob(const char* n, const char* p) {
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            for (const char* rest = n;; ++rest) {
                if (glob(rest, p + 1)) return true;
                if (!*rest) return false;
            }
        }
        if (!*n) return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*n)))
            return false;
    }
    return !*n;
}

std::vector<std::string> current_patterns(const FileBrowser& b) {
    if (b.filter < 0 || b.filter >= int(b.spec.filters.size())) return {"*"};
    return b.spec.filters[size_t(b.filter)].second;
}

}  // namespace

bool matches_pattern(const std::string& name, const std::string& pattern) {
    if (pattern == "*.*") return true;
    return glob(name.c_str(), pattern.c_str());
}

bool matches_any_pattern(const std::string& name, const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return matches_pattern(name, p); });
}

std::vector<BrowserEntry> list_folder(const std::string& folder, const std::vector<std::string>& patterns) {
    std::vector<BrowserEntry> folders, files;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) folders.push_back({name, true});
        else if (matches_any_pattern(name, patterns)) files.push_back({name, false});
    }
    auto by_name = [](const BrowserEntry& a, const BrowserEntry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

FileBrowser make_file_browser(const FileDialogSpec& spec, const std::string& start_folder) {
    FileBrowser b;
    b.spec = spec;
    b.folder = start_folder;
    if (spec.save) b.name = spec.initial_name;
    browser_refresh(b);
    return b;
}

void browser_refresh(FileBrowser& b) { b.entries = list_folder(b.folder, current_patterns(b)); }

void browser_enter(FileBrowser& b, const std::string& folder_name) {
    fs::path next = folder_name == ".." ? fs::path(b.folder).parent_path() : fs::path(b.folder) / folder_name;
    if (next.empty()) return;
    b.folder = next.string();
    b.overwrite_asked = false;
    b.message.clear();
    browser_refresh(b);
}

bool browser_confirm(FileBrowser& b) {
    if (b.name.empty()) {
        b.message = "Type or pick a file name.";
        return false;
    }
    fs::path p = fs::path(b.name).is_absolute() ? fs::path(b.name) : fs::path(b.folder) / b.name;
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        b.folder = p.string();
        b.name.clear();
        browser_refresh(b);
        return false;
    }
    if (!b.spec.save) {
        if (!fs::is_regular_file(p, ec)) {
            b.message = "There is no such file here.";
            return false;
        }
    } else {
        if (!fs::is_directory(p.parent_path(), ec)) {
            b.message = "That folder does not exist.";
            return false;
        }
        if (fs::exists(p, ec) && !b.overwrite_asked) {
            b.overwrite_asked = true;
            b.message = "The file exists. Press OK again to replace it.";
            return false;
        }
    }
    b.result = p.string();
    b.done = true;
    return true;
}

void browser_cancel(FileBrowser& b) {
    b.result.clear();
    b.done = true;
}

void draw_file_browser(FileBrowser& b, int width, int height) {
    ImGui::SetNextWindowPos(ImVec2(width * 0.5f, height * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(std::min(640.0f, width - 20.0f), std::min(460.0f, height - 20.0f)));
    const char* title = b.spec.title.empty() ? (b.spec.save ? "Save" : "Open") : b.spec.title.c_str();
    ImGui::Begin((std::string(title) + "##fileBrowser").c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize);
    if (ImGui::Button("Up")) browser_enter(b, "..");
    ImGui::SameLine();
    ImGui::TextUnformatted(b.folder.c_str());
    float list_h = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() * 3.0f;
    ImGui::BeginChild("##entries", ImVec2(0, std::max(list_h, 60.0f)), true);
    std::string enter;
    for (const BrowserEntry& e : b.entries) {
        std::string label = (e.folder ? "[folder] " : "") + e.name;
        if (ImGui::Selectable(label.c_str(), !e.folder && e.name == b.name, ImGuiSelectableFlags_AllowDoubleClick)) {
            if (e.folder && ImGui::IsMouseDoubleClicked(0)) enter = e.name;
            else if (!e.folder) {
                b.name = e.name;
                b.overwrite_asked = false;
                if (ImGui::IsMouseDoubleClicked(0)) browser_confirm(b);
            }
        }
    }
    ImGui::EndChild();
    if (!enter.empty()) browser_enter(b, enter);

    char buffer[1024];
    size_t n = std::min(b.name.size(), sizeof buffer - 1);
    b.name.copy(buffer, n);
    buffer[n] = '\0';
    ImGui::SetNextItemWidth(-1.0f);
    // A click into the name selects it whole, as a save dialog's suggested
    // name is: what is typed then replaces it.
    if (ImGui::InputText("##name", buffer, sizeof buffer, ImGuiInputTextFlags_AutoSelectAll)) {
        b.name = buffer;
        b.overwrite_asked = false;
    }
    if (!b.spec.filters.empty()) {
        const FileFilter& current = b.spec.filters[size_t(std::clamp(b.filter, 0, int(b.spec.filters.size()) - 1))];
        ImGui::SetNextItemWidth(260.0f);
        if (ImGui::BeginCombo("##filter", current.first.c_str())) {
            for (size_t i = 0; i < b.spec.filters.size(); ++i)
                if (ImGui::Selectable(b.spec.filters[i].first.c_str(), int(i) == b.filter)) {
                    b.filter = int(i);
                    browser_refresh(b);
                }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
    }
    if (ImGui::Button("OK")) browser_confirm(b);  // Enter too, as run_file_browser reads it
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) browser_cancel(b);  // Escape too
    if (!b.message.empty()) {
        ImGui::SameLine();
        ImGui::TextUnformatted(b.message.c_str());
    }
    ImGui::End();
}

namespace {

// Enter and Escape as pressed while the browser is open. The UI library
// reads keys as held or not at each frame start, so a key pressed and let go
// between two frames (a quick tap, or a scripted one) would be missed; these
// keep the press until the next frame, and every other key is held for its
// frame (key_taps.h), so that a quick Ctrl+A still selects the name.
bool enter_pressed = false;
bool escape_pressed = false;
GLFWkeyfun key_callback_before_browser = nullptr;

void browser_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    note_key_tap(key, action);
    if (action == GLFW_PRESS) {
        if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) enter_pressed = true;
        if (key == GLFW_KEY_ESCAPE) escape_pressed = true;
    }
    if (key_callback_before_browser) key_callback_before_browser(window, key, scancode, action, mods);
}

}  // namespace

std::string run_file_browser(const FileDialogSpec& spec) {
    if (!main_window || !ImGui::GetCurrentContext()) return {};
    std::error_code ec;
    FileBrowser b = make_file_browser(spec, fs::current_path(ec).string());
    log_line("[dialog] file browser: " + (spec.title.empty() ? std::string(spec.save ? "Save" : "Open") : spec.title));
    NestedUiContext context;  // the browser can open from inside a frame of the program's context
    GLint outer_framebuffer = 0;
    gl_functions.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &outer_framebuffer);
    enter_pressed = escape_pressed = false;
    key_callback_before_browser = glfwSetKeyCallback(main_window, browser_key);
    std::string logged_message;
    while (!b.done) {
        glfwWaitEventsTimeout(0.05);
        if (glfwWindowShouldClose(main_window)) browser_cancel(b);  // the loop then closes the program
        // Characters typed before the key reach the name field in this
        // frame, so the key acts after it.
        const bool escape = std::exchange(escape_pressed, false);
        const bool enter = std::exchange(enter_pressed, false);
        int w = 0, h = 0;
        glfwGetFramebufferSize(main_window, &w, &h);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        hold_key_taps_for_frame(main_window);
        ImGui::NewFrame();
        draw_file_browser(b, w, h);
        if (!b.done && escape) browser_cancel(b);
        else if (!b.done && enter) browser_confirm(b);
        // What the browser answers a name it cannot take goes to the log
        // too, where a report of a failed save shows it.
        if (!b.done && b.message != logged_message) {
            logged_message = b.message;
            if (!logged_message.empty()) log_line("[dialog] file browser: " + logged_message + " (" + b.name + ")");
        }
        ImGui::Render();
        gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_functions.glViewport(0, 0, w, h);
        gl_functions.glClearColor(0.1f, 0.1f, 0.11f, 1.0f);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(main_window);
    }
    glfwSetKeyCallback(main_window, key_callback_before_browser);
    key_callback_before_browser = nullptr;
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(outer_framebuffer));
    log_line("[dialog] file browser closed: " + (b.result.empty() ? std::string("cancelled") : b.result));
    return b.result;
}
