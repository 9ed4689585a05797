#pragma once
// The single-instance lock, the autosave recovery offer and the autosave
// tick. The lock file "session.lock" in the data folder holds the id of the
// copy that owns it and a line end; a clean exit removes it. A copy that
// finds the lock held by a running copy stays out of the lock and out of the
// recovery. Batch runs take no part in any of this.
//
// Start-up:  take_single_instance_lock()  -> recovery_offers, recovery_prompt_open
// Each frame: autosave_tick(); follow_restored_autosave(); draw_recovery_prompt()
// Shutdown:  release_single_instance_lock()

#include <string>
#include <vector>

#include "app/ui/shell_state.h"  // recovery_prompt_open

// The orphaned autosaves the prompt offers, newest first.
extern std::vector<std::string> recovery_offers;

// "session.lock" in the data folder.
std::string lock_file_path();
// The process id in a lock file; -1 when the file is missing or holds no number.
int read_lock_pid(const std::string& path);

// Reads the lock; unless a running copy holds it, offers the autosaves of
// copies that ended without a clean exit and writes this process's lock.
void take_single_instance_lock();
// Removes the lock when this process owns it, and this process's own
// autosave in every case. An autosave it restored goes only when the user
// quit through the quit confirmation (the unsaved work was given up on
// purpose). Offers still pending stay.
void release_single_instance_lock();
// A stop by a signal: a scene with unsaved changes is written into this
// copy's own autosave now, and release_single_instance_lock() keeps that
// file, so the next start offers it back. Nothing when the scene has no
// unsaved changes or the run is a batch run.
void keep_autosave_for_recovery();

// The prompt's answers for one offer. "Restore it" reads the autosave as an
// unsaved scene without a file of its own (the next save asks for a name);
// the file stays on disk until that scene is saved or given up. An autosave
// that cannot be read is left where it is for the next start.
void restore_autosave(size_t offer);
void discard_autosave(size_t offer);
// Once a frame after the imports are taken over: says "Restored the
// autosave" again when the restored scene's imports have landed, and
// removes the restored autosave once the scene has been saved into a file.
void follow_restored_autosave();
// Draws the modal prompt while recovery_prompt_open is set.
void draw_recovery_prompt(int width, int height);

// One frame's autosave of the open scene into this copy's own autosave file.
void autosave_tick();
