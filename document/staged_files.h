#pragma once
// All-or-nothing replacement of a group of files: a document and its
// sidecars are written to temporary names first and renamed into place only
// together, so a failed save never pairs an old document with new point data.

#include <string>
#include <vector>

struct StagedFile {
    std::string temp;    // fully written and closed
    std::string target;  // replaced by temp on commit
};

// Renames every temp over its target, in order. A target that is a folder
// fails the whole commit before anything is renamed. On a failure every target
// renamed so far gets its old file back (a target that did not exist is
// removed again), the temporary files are removed, error holds the system's
// message and the result is false.
bool commit_staged_files(const std::vector<StagedFile>& files, std::string& error);

// Removes the temporary files (after a failed write).
void discard_staged_files(const std::vector<StagedFile>& files);
