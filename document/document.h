#pragma once
// What the shell asks of scene documents.

#include <string>
#include <vector>

// The scene document in use; empty when none.
extern std::string scene_path;

// Opens a file: a ".korvan" document (extension compared case-blind) always
// replaces the scene, anything else is imported, replacing the scene when
// replace is set. The path goes to the front of the recent list. A document
// opened with replace cleared while the scene holds unsaved changes goes
// through request_open_file, so "Add to scene" asks as Open does.
void open_file(const std::string& path, bool replace);

// The guarded open of a file the user picked: opens it at once (replacing)
// when nothing is unsaved, else hands it to the save-changes prompt.
// Nothing for an empty path.
void request_open_file(const std::string& path);

// Whether the path names a scene document: its extension is ".korvan" in
// any letter case.
bool is_scene_document_path(const std::string& path);

// Reads a scene document, replacing the open scene (document/scene_reader.h).
// A file that is not a document, or a document with a wrongly typed value
// anywhere, leaves the open scene exactly as it was and says why in the
// status message.
void load_scene_file(const std::string& path);

// A document whose load was refused in this run (no document, not JSON, the
// wrong format, a wrongly typed value), or a file whose import failed, with
// the status text that said why.
// The batch save checks these, so that it never writes a scene over a
// document it could not read. A later successful load of the same path
// takes its entry out.
struct RefusedDocument {
    std::string path;    // absolute
    std::string reason;  // the status message of the refusal
};
extern std::vector<RefusedDocument> refused_documents;

// Writes the whole scene as a document (document/scene_writer.h): sidecars
// and the document go to temporary names and are renamed into place only
// when every write succeeded. A copy (copy set: autosave, session package)
// leaves scene_path, the modified flag, the clouds' sources and the recent
// list alone. Reports the outcome as a status message; true on success.
bool save_scene_file(const std::string& path, bool copy);

// saved_generation, the edit_generation at the last real save, lives with
// the scene (scene/scene.h); the document writer and reader set it.
