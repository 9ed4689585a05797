#pragma once
// The in-window file browser used when the desktop has no file dialog
// (no zenity): a folder listing with a name field, the dialog's filters and
// OK / Cancel, drawn with the UI library in a loop of its own while it is
// open, as a desktop dialog would block. Paths are UTF-8.

#include <string>
#include <vector>

#include "platform/file_dialog.h"

struct BrowserEntry {
    std::string name;
    bool folder = false;
};

// Case-insensitive (ASCII) match of a file name against "*" and "?"
// patterns; "*.*" and "*" take every name.
bool matches_pattern(const std::string& name, const std::string& pattern);
bool matches_any_pattern(const std::string& name, const std::vector<std::string>& patterns);

// The folders, then the files that match the patterns, each group sorted by
// name; names starting with a dot are left out. Empty when the folder cannot
// be read.
std::vector<BrowserEntry> list_folder(const std::string& folder, const std::vector<std::string>& patterns);

// The browser's state between frames.
struct FileBrowser {
    FileDialogSpec spec;
    std::string folder;         // the folder shown
    std::string name;           // the name field
    int filter = 0;             // index into spec.filters
    std::vector<BrowserEntry> entries;
    bool overwrite_asked = false;  // a save onto an existing file waits for a second OK
    std::string message;        // why the last OK did not close the browser
    bool done = false;
    std::string result;         // the chosen path when done; empty when cancelled
};

FileBrowser make_file_browser(const FileDialogSpec& spec, const std::string& start_folder);
void browser_refresh(FileBrowser& b);
void browser_enter(FileBrowser& b, const std::string& folder_name);  // ".." goes up
// OK: open needs an existing file; save needs an existing folder and asks
// once before replacing a file. True when the browser is done.
bool browser_confirm(FileBrowser& b);
void browser_cancel(FileBrowser& b);

// Draws one frame of the browser into the current UI frame.
void draw_file_browser(FileBrowser& b, int width, int height);
// Runs the browser in its own loop on the main window, with a UI context of
// its own, until it is done or the window is asked to close; it may be called
// inside a UI frame of the program's context, not from a window callback.
// Returns the chosen path or "".
std::string run_file_browser(const FileDialogSpec& spec);
