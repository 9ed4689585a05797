#pragma once
// The desktop's open and save dialog through zenity, started with an
// argument vector (never a shell line). Paths are UTF-8 throughout.

#include <string>
#include <utility>
#include <vector>

// One filter: a label and its patterns ("*.ply"); "*.*" means every file.
using FileFilter = std::pair<std::string, std::vector<std::string>>;

struct FileDialogSpec {
    bool save = false;            // a save dialog: asks before overwriting
    std::string title;            // empty: the dialog's own title
    std::vector<FileFilter> filters;  // the first one is selected
    std::string default_extension;    // save dialogs, without the dot
    std::string initial_name;         // save dialogs: the proposed file name
};

// zenity's arguments for the dialog, the program name first.
std::vector<std::string> zenity_arguments(const FileDialogSpec& spec);

enum class DialogOutcome { Chosen, Cancelled, Unavailable };
// Runs zenity when it is on PATH. Chosen: path holds the chosen file (the
// trailing line end removed). Cancelled: the user closed the dialog.
// Unavailable: there is no zenity, or it failed to start.
DialogOutcome run_zenity_dialog(const FileDialogSpec& spec, std::string& path);

// Splits "a;b" pattern lists as the dialogs' tables write them.
std::vector<std::string> split_patterns(const std::string& list);
