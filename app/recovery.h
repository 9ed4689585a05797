#pragma once
// The single-instance lock, the autosave recovery offer and the autosave
// tick. The lock file "session.lock" in the data folder holds the id of the
// copy that owns it and a line end; a clean exit removes it. A copy that
// finds the lock held by a running copy stays out of the lock and out of the
// recovery. Batch runs take no part in any of this.
//
// Start-up:  take_single_instance_lock()  -> recovery_offers, recovery_prompt_open
// Each frame: autosave_tick(); draw_recovery_prompt()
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
// autosave (and any it restored) in every case. Offers still pending stay.
void release_single_instance_lock();

// The prompt's answers for one offer.
void restore_autosave(size_t offer);
void discard_autosave(size_t offer);
// Draws the modal prompt while recovery_prompt_open is set.
void draw_recovery_prompt(int width, int height);

// One frame's autosave of the open scene into this copy's own autosave file.
void autosave_tick();
