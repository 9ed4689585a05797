/*
 * Names the autosave files, finds those left by ended processes and decides frame by frame when
 * the next one is written. run_autosave asks autosave_step for the action and, when a write is
 * due, makes the folder and calls the given writer. orphaned_autosaves reads the process id back
 * out of each name with autosave_owner_pid, so the format built by autosave_file_name and its
 * parsing must change together. The caller keeps the AutosaveClock, which carries the schedule
 * from one frame to the next.
 */
#include "scene/autosave.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

const char* const kPrefix = "autosave-";
const char* const kSuffix = ".korvan";

int64_t modification_time(const fs::path& p) {
    struct stat st {};
    // The 0 for a file that cannot be queried sorts it last in orphaned_autosaves.
    return stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

}  // namespace

std::string autosave_dir() { return (fs::path(app_data_dir()) / "autosave").string(); }

std::string autosave_file_name(int pid, int64_t start_time) {
    return kPrefix + std::to_string(pid) + "-" + std::to_string(start_time) + kSuffix;
}

std::string own_autosave_path() {
    // Fixed at the first call, so every autosave of the run replaces one file.
    static const int64_t start_time = static_cast<int64_t>(std::time(nullptr));
    return (fs::path(autosave_dir()) / autosave_file_name(current_process_id(), start_time)).string();
}

int autosave_owner_pid(const std::string& name) {
    const std::string prefix = kPrefix, suffix = kSuffix;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    // "autosave-4711-1700000000.korvan" leaves "4711-1700000000", split at the first dash; a
    // further dash lands in the stamp and fails the digit test.
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size()) return -1;
    auto digits = [](const std::string& s) { return std::all_of(s.begin(), s.end(), ::isdigit); };
    std::string pid = middle.substr(0, dash), stamp = middle.substr(dash + 1);
    // At most nine digits keep the number within int, so std::stoi cannot throw for its size.
    if (!digits(pid) || !digits(stamp) || pid.size() > 9) return -1;
    return std::stoi(pid);
}

std::vector<std::string> orphaned_autosaves(const std::string& dir, const std::string& own_file, int own_pid,
                                            const std::function<bool(int)>& process_alive) {
    std::vector<std::pair<int64_t, std::string>> found;
    std::error_code ec;
    // A missing folder sets ec, so the loop never runs and the list is empty.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        if (name == own_file) continue;
        int pid = autosave_owner_pid(name);
        if (pid < 0) continue;
        // A file with this process's id but another name skips the question, because this process
        // being alive says nothing about it.
        if (pid != own_pid && process_alive(pid)) continue;  // another copy's work in progress
        found.emplace_back(modification_time(it->path()), it->path().string());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(std::move(f.second));
    return paths;
}

uint64_t edited_splat_count(const std::vector<SceneCloud>& clouds) {
    uint64_t n = 0;
    for (const SceneCloud& c : clouds)
        if (c.splatsTransformed) n += c.splatCount;
    return n;
}

// Blocked frames leave the clock alone, so an overdue autosave goes out on the first free frame:
// with the clock started at 0 and a drag from 290 to 310, it comes at 310, and the next at 610 at
// the earliest.
AutosaveAction autosave_step(AutosaveClock& clock, const AutosaveFacts& f, double now) {
    if (!clock.started) {
        clock.started = true;
        clock.last_attempt = now;
    }
    if (f.batch_run || !f.modified || f.dragging || f.importing || f.vr_on || f.scene_empty)
        return AutosaveAction::None;
    if (now - clock.last_attempt < kAutosaveIntervalSeconds) return AutosaveAction::None;
    // Moved before the outcome is known, so a skipped or failed write waits a full interval
    // instead of being tried again every frame.
    clock.last_attempt = now;
    if (f.edited_splats > kAutosaveMaxEditedSplats) return AutosaveAction::SkippedTooLarge;
    return AutosaveAction::Write;
}

AutosaveAction run_autosave(AutosaveClock& clock, const AutosaveFacts& facts, double now,
                            const std::string& path, const AutosaveWriter& write) {
    AutosaveAction action = autosave_step(clock, facts, now);
    if (action == AutosaveAction::SkippedTooLarge) {
        log_line("[autosave] skipped: " + std::to_string(facts.edited_splats) + " edited splats");
    } else if (action == AutosaveAction::Write) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        // A failed write is left to the writer's own log lines.
        if (write(path)) log_line("[autosave] " + path);
    }
    // Write means the write was attempted; it is returned even when the writer gave false.
    return action;
}
