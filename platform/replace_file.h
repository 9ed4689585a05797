#pragma once
// The one way korvan saves a file for the user (documents, sidecars,
// settings, exports, screenshots): written under a temporary name beside its
// target and renamed over the target only when every byte is on disk, so at
// every instant the old or the new file is there under the name, never a
// half-written one, and never anything written through a planted link.
//
//   ReplacingFile out;
//   if (!open_replacing_file(out, path, error)) ...;   // exclusive new temp
//   write_replacing_file(out, data, n);
//   if (!commit_replacing_file(out, error)) ...;       // old file kept on failure
//
// open    a new "<target>.<16 random hex digits>.tmp", created with O_EXCL |
//         O_NOFOLLOW: a file or link already there (planted or left over) is
//         never opened or written through; another name is tried.
// finish  flush, fsync, close: the temporary file holds the whole file.
// commit  finish, one rename over the target, then the folder is synced so
//         the rename itself survives a power cut.
//
// A group of files that must appear together (a document and its sidecars)
// finishes every file first and then commits them one by one, the file that
// names the others last (document/staged_files.h).

#include <cstdint>
#include <cstdio>
#include <string>

struct ReplacingFile {
    std::FILE* file = nullptr;
    std::string target;  // the path asked for
    std::string temp;    // the temporary file while it exists
    bool write_failed = false;
    bool finished = false;  // temp is complete and closed

    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // An uncommitted temporary file is closed and removed.
    ~ReplacingFile();
};

// Creates the temporary file (binary) with the permission bits `mode` (less
// the umask) from its first instant, so a secret's file (0600) is never
// readable by others, not even while it is being written. False with `error`
// ("cannot create <temp>: <reason>", or "cannot write <path>: the folder
// <folder> does not exist") when the folder does not take it.
bool open_replacing_file(ReplacingFile& out, const std::string& path, std::string& error, unsigned mode = 0666);

// Writes n bytes; a failure is remembered for the commit. Returns whether
// everything so far was written.
bool write_replacing_file(ReplacingFile& out, const void* data, size_t n);

// Overwrites n bytes at `offset` of what was written so far (a length field
// filled in once the data it counts is out); writing then carries on at the
// end. The range must lie within the bytes written. A failure is remembered
// for the commit, as a failed write is. Returns whether everything so far
// was written.
bool patch_replacing_file(ReplacingFile& out, uint64_t offset, const void* data, size_t n);

// Flushes, syncs and closes the temporary file without renaming it. False
// with `error` (the write or close failure and "; <target> was left as it
// was") when anything failed; the temporary file is then removed.
bool finish_replacing_file(ReplacingFile& out, std::string& error);

// Finishes the file when that has not been done, renames it over the target
// and syncs the target's folder. False with `error` when anything failed; the
// temporary file is then removed and the target is as it was.
bool commit_replacing_file(ReplacingFile& out, std::string& error);

// Test seam: when set, called before each attempt to create a temporary
// name and before each rename, with the temporary and target paths. A test
// plants a link at the name about to be created, makes a step fail (return
// false: the step fails as if the system had refused it) or ends the process
// at a rename. Null in the program.
enum class ReplaceStep { create, rename };
using ReplaceStepHook = bool (*)(ReplaceStep step, const std::string& temp, const std::string& target);
extern ReplaceStepHook replace_step_hook;
