#include "app/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/command_line.h"
#include "app/ui/shell_state.h"
#include "app/ui/start_page.h"
#include "app/ui/theme.h"
#include "app/ui/toast.h"
#include "document/document.h"
#include "document/scene_reader.h"
#include "edit/edit.h"
#include "import/import.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/run_mode.h"
#include "render/splat_renderer.h"
#include "scene/autosave.h"
#include "scene/scene.h"
#include "vr/vr.h"

namespace fs = std::filesystem;

std::vector<std::string> recovery_offers;

namespace {

const char* const restored_message = "Restored the autosave - Save it to keep it";

// Autosaves this run restored. Each stays on disk until the restored scene
// is saved into a file (or the user opens another document over it), or
// the user quits without saving it; otherwise the next start offers it again.
std::vector<std::string> restored_autosaves;
// The restored document's clouds and models are still being imported.
bool restore_awaiting_imports = false;
AutosaveClock autosave_clock;
// This copy's autosave outlives the run (a stop by a signal with unsaved work).
bool keep_own_autosave = false;

// The document writer's status message must not show for an autosave.
bool write_autosave(const std::string& path) {
    std::string text = toast_text;
    double time = toast_time;
    bool ok = save_scene_file(path, true);
    toast_text = text;
    toast_time = time;
    return ok;
}

void remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Removes the autosave folder once nothing is left in it.
void remove_autosave_dir_if_empty() {
    std::error_code ec;
    if (fs::is_empty(autosave_dir(), ec) && !ec) fs::remove(autosave_dir(), ec);
}

void remove_restored_autosaves() {
    for (const std::string& path : restored_autosaves) {
        remove_file(path);
        log_line("[recovery] removed the restored autosave " + path);
    }
    restored_autosaves.clear();
}

// The restore's status message with the load's problems, worded as the
// document reader words them.
std::string restored_message_with_problems() {
    std::string msg = restored_message;
    const size_t n = load_messages.size();
    if (n >= 1) msg += "  (" + std::to_string(n) + " problem" + (n >= 2 ? "s" : "") + ": " + load_messages[0] + ")";
    return msg;
}

bool write_lock(const std::string& path, int pid) {
    std::string tmp = path + "." + std::to_string(pid) + ".tmp";
    std::string text = std::to_string(pid) + "\n";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (close(fd) == 0) && ok;
    std::error_code ec;
    if (ok) fs::rename(tmp, path, ec);
    if (!ok || ec) {
        remove_file(tmp);
        return false;
    }
    return true;
}

std::string autosave_time_text(const std::string& path) {
    struct stat st {};
    std::tm tm{};
    if (stat(path.c_str(), &st) != 0 || !localtime_r(&st.st_mtime, &tm)) return "earlier";
    char text[64];
    std::strftime(text, sizeof text, "%d %b %Y, %H:%M", &tm);
    return text;
}

}  // namespace

std::string lock_file_path() { return (fs::path(app_data_dir()) / "session.lock").string(); }

int read_lock_pid(const std::string& path) {
    std::ifstream in(path);
    long long pid = -1;
    if (!(in >> pid) || pid <= 0 || pid > 0x7fffffff) return -1;
    return static_cast<int>(pid);
}

void take_single_instance_lock() {
    int own = current_process_id();
    int holder = read_lock_pid(lock_file_path());
    // A lock naming this very id was left by an ended process that had it.
    // Ids are reused after a crash or a reboot: only a process that runs
    // this program holds the lock.
    bool live = holder > 0 && holder != own && process_runs_this_program(holder);
    if (live) {
        log_line("[recovery] another copy (process " + std::to_string(holder) + ") holds the lock");
        return;
    }
    if (holder > 0 && holder != own && process_is_alive(holder))
        log_line("[recovery] the lock names process " + std::to_string(holder) +
                 ", which is not a copy of KORVAN: the lock is taken over");
    recovery_offers = orphaned_autosaves(autosave_dir(), fs::path(own_autosave_path()).filename().string(), own,
                                         process_runs_this_program);
    recovery_prompt_open = !recovery_offers.empty();
    for (const std::string& offer : recovery_offers) log_line("[recovery] offering autosave: " + offer);
    std::error_code ec;
    fs::create_directories(app_data_dir(), ec);
    if (!write_lock(lock_file_path(), own)) log_line("[recovery] could not write " + lock_file_path());
}

void release_single_instance_lock() {
    if (read_lock_pid(lock_file_path()) == current_process_id()) remove_file(lock_file_path());
    if (!keep_own_autosave) remove_file(own_autosave_path());
    // Quitting through the quit confirmation gives the unsaved work up; any
    // other end (the quit timer, a script) leaves the restored autosave to
    // be offered again.
    if (quit_confirmed) remove_restored_autosaves();
    restored_autosaves.clear();
    remove_autosave_dir_if_empty();
}

void restore_autosave(size_t offer) {
    if (offer >= recovery_offers.size()) return;
    std::string path = recovery_offers[offer];
    recovery_prompt_open = false;
    recovery_offers.clear();
    show_start_page = false;  // a restore opens a scene like any other open
    // The reader gives the scene the document's path once it has accepted
    // the document; a path still empty after the call means it refused it
    // and said why, with the open scene untouched.
    const std::string previous_path = scene_path;
    scene_path.clear();
    load_scene_file(path);
    if (scene_path.empty()) {
        scene_path = previous_path;
        log_line("[recovery] the autosave could not be restored; it is offered again at the next start: " + path);
        return;
    }
    restored_autosaves.push_back(path);
    scene_path.clear();  // the restored scene has no file of its own: the next save asks for one
    scene_modified = true;
    // Without a path the reader leaves the scene modified when the imports
    // land, and the message is posted again then.
    restore_awaiting_imports = pending_scene_item_count > 0;
    post_toast(restored_message);
}

void follow_restored_autosave() {
    if (restore_awaiting_imports && (!scene_path.empty() || pending_scene_item_count == 0)) {
        restore_awaiting_imports = false;
        // Unless another document was opened meanwhile, the restored scene is complete now.
        if (scene_path.empty()) post_toast(restored_message_with_problems());
    }
    // A real save gives the scene a path and clears its modified flag; so
    // does a document opened over it through the replace prompt.
    if (!restored_autosaves.empty() && !scene_path.empty() && !scene_modified) remove_restored_autosaves();
}

void discard_autosave(size_t offer) {
    if (offer >= recovery_offers.size()) return;
    remove_file(recovery_offers[offer]);
    recovery_offers.erase(recovery_offers.begin() + static_cast<std::ptrdiff_t>(offer));
    if (recovery_offers.empty()) {
        recovery_prompt_open = false;
        remove_autosave_dir_if_empty();
    }
}

void draw_recovery_prompt(int width, int height) {
    if (!recovery_prompt_open) return;
    if (!ImGui::IsPopupOpen("##recover")) ImGui::OpenPopup("##recover");
    ImGui::SetNextWindowPos(ImVec2(width * 0.5f, height * 0.4f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("##recover", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                    ImGuiWindowFlags_NoSavedSettings))
        return;
    ui_text_colored(palette(kPalTextDimmed), "KORVAN didn't close properly last time.");
    // Each copy that ended uncleanly left its own autosave: one row each.
    for (size_t i = 0; i < recovery_offers.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::Text("There is an autosave of your work from %s.", autosave_time_text(recovery_offers[i]).c_str());
        ImGui::Dummy(ImVec2(0.0f, 4.0f * ui_scale));
        bool restore = ImGui::Button("Restore it");
        ImGui::SameLine();
        bool discard = ImGui::Button("Discard");
        ImGui::PopID();
        if (restore) {
            ImGui::CloseCurrentPopup();
            restore_autosave(i);
            break;
        }
        if (discard) {
            discard_autosave(i);
            if (!recovery_prompt_open) ImGui::CloseCurrentPopup();
            break;
        }
    }
    ImGui::EndPopup();
}

void autosave_tick() {
    AutosaveFacts f;
    f.batch_run = batch_mode;
    f.modified = scene_modified;
    f.dragging = drag_in_progress;
    f.importing = import_manager.state != ImportState::Idle || import_manager.queued != 0;
    f.vr_on = vr_state.on;
    f.scene_empty = main_splat_renderer.splat_count == 0 && scene_models.empty();
    f.edited_splats = edited_splat_count(scene_clouds);
    run_autosave(autosave_clock, f, glfwGetTime(), own_autosave_path(), write_autosave);
}

void keep_autosave_for_recovery() {
    if (batch_mode || !scene_has_unsaved_changes()) return;
    const std::string path = own_autosave_path();
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (!write_autosave(path)) {
        log_line("[recovery] the unsaved scene could not be written to " + path);
        return;
    }
    keep_own_autosave = true;
    log_line("[recovery] kept the unsaved scene for the next start: " + path);
}
