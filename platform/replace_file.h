#pragma once
// A file written under a temporary name beside its target and renamed over
// the target only when every byte is out and the close succeeded, so a full
// disk or a failed write never leaves a half-written file where a good one
// was.
//
//   ReplacingFile out;
//   if (!open_replacing_file(out, path, error)) ...;
//   std::fwrite(..., out.file);
//   if (!commit_replacing_file(out, error)) ...;   // old file kept on failure

#include <cstdio>
#include <string>

struct ReplacingFile {
    std::FILE* file = nullptr;
    std::string target;  // the path asked for
    std::string temp;    // "<target>.<pid>.<n>.tmp", created exclusively
    bool write_failed = false;

    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // An uncommitted temporary file is closed and removed.
    ~ReplacingFile();
};

// Creates the temporary file (binary). False with `error` ("cannot create
// <temp>: <reason>") when the folder does not take it.
bool open_replacing_file(ReplacingFile& out, const std::string& path, std::string& error);

// Writes n bytes; a failure is remembered for the commit. Returns whether
// everything so far was written.
bool write_replacing_file(ReplacingFile& out, const void* data, size_t n);

// Closes the temporary file and renames it over the target. False with
// `error` (the write, close or rename failure and "; <target> was left as it
// was") when anything failed; the temporary file is then removed.
bool commit_replacing_file(ReplacingFile& out, std::string& error);
