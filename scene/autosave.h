#pragma once
// Autosave: while the scene has unsaved changes, a copy of the whole scene is
// written into the data folder every five minutes, without touching the
// user's file, title, modified flag or recent list. After a crash the copy is
// offered back at the next start; a clean exit removes it.
//
// Each running copy of the program writes its own file,
// "autosave-<process id>-<start time>.korvan", so two copies never overwrite
// or remove each other's work. A file whose process is gone is an orphan:
// the next start offers it back.
//
// autosave_tick (app) -> autosave_step() -> [write through the document writer]

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scene/scene.h"

inline constexpr double kAutosaveIntervalSeconds = 300.0;
// More edited splats than this make the synchronous write too slow to run
// in the middle of interaction: that autosave is skipped.
inline constexpr uint64_t kAutosaveMaxEditedSplats = 3000000;

// "autosave" in the data folder.
std::string autosave_dir();

// The file name of an autosave of the given process started at the given
// time (seconds since the epoch).
std::string autosave_file_name(int pid, int64_t start_time);
// This process's own autosave in autosave_dir().
std::string own_autosave_path();
// The process id an autosave file name carries; -1 when the name is not one
// of ours.
int autosave_owner_pid(const std::string& file_name);

// The autosaves in dir whose process has ended, newest first. own_file is
// this process's own file name (never an orphan); a file carrying this
// process's id but another start time is an orphan of an earlier process that
// had the same id.
std::vector<std::string> orphaned_autosaves(const std::string& dir, const std::string& own_file, int own_pid,
                                            const std::function<bool(int)>& process_alive);

// What the step looks at, gathered from the other subsystems by the caller.
struct AutosaveFacts {
    bool batch_run = false;
    bool modified = false;       // scene_modified
    bool dragging = false;       // a gizmo drag is under way
    bool importing = false;      // the import pipeline is not idle or has queued requests
    bool vr_on = false;
    bool scene_empty = true;     // no splats in the renderer and no CAD models
    uint64_t edited_splats = 0;  // see edited_splat_count
};

// The splats of every layer whose splats were changed in memory, which the
// document must then carry.
uint64_t edited_splat_count(const std::vector<SceneCloud>& clouds);

// The interval counts from the first tick of the run, not from the change.
struct AutosaveClock {
    bool started = false;
    double last_attempt = 0.0;  // window clock, seconds
};

enum class AutosaveAction { None, SkippedTooLarge, Write };

// Decides one frame's autosave and moves the clock on an attempt.
AutosaveAction autosave_step(AutosaveClock& clock, const AutosaveFacts& facts, double now);

// Writes a copy of the scene to the path and returns whether it worked.
using AutosaveWriter = std::function<bool(const std::string& path)>;

// One frame's autosave: the step, its log lines, the folder and the write.
// Returns the action taken.
AutosaveAction run_autosave(AutosaveClock& clock, const AutosaveFacts& facts, double now,
                            const std::string& path, const AutosaveWriter& write);
