#pragma once
// The "Parts list" window (edit/parts_list.h for its rows and CSV), drawn by
// parts_list_window (edit/edit.h) once per frame among the overlays while
// show_labels_and_parts_list is on, also in presentation mode. Clicking a
// row toggles its callout's highlight; a new highlight scrolls its row to
// the middle once. "Export CSV..." asks for a file and says in the status
// line where the list went or why it could not be written.
// Main thread only, inside the UI frame.

#include <string>

// Writes the list to path and says so in the status line: "Parts list
// saved: <path>" or "Could not write the parts list: <reason>". An empty
// path (a cancelled dialog) does nothing. Returns whether it was written.
bool export_parts_list(const std::string& path);
