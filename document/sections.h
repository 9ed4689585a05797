#pragma once
// The one table of a scene document's sections. Each row names a top-level
// key with the section's writer and reader; a subsystem that gains state
// worth saving adds its row in sections.cpp and nothing else changes.
//
// save_scene_file: core keys, clouds, meshes -> every row's write, a kept
//                  row's value as the open document held it
// load_scene_file: every row with Read::before_imports -> queue imports
// read_scene_sections (after the last import): Read::after_imports rows,
//                   in table order
//
// A row whose subsystem this build does not have is `kept`: its reader only
// checks the value's JSON type, the value stays as it was read
// (kept_scene_keys, document/scene_reader.h) and the next save writes it back
// unchanged, so opening and saving a document never loses what this build
// cannot use; `write` gives the form for a scene whose document had none.
// When the subsystem lands, its row stops being kept and its reader and
// writer take over.
//
// Readers raise DocumentValueError (document/json_forms.h) on a wrongly
// typed value; the document reader turns it into "Scene load failed" naming
// the key and puts the previous scene back, so a reader may read freely.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// What sections may need to know about the document being written or read.
struct SectionContext {
    std::string document_folder;  // absolute; base of relative file references
    bool copy = false;            // an autosave or package copy (writing only)
    std::vector<std::string>* problems = nullptr;  // load problems (reading only)
    bool trial = false;  // the reader's check run: nothing outside the scene may change
};

struct DocumentSection {
    enum class Read { before_imports, after_imports };
    const char* key;
    // The key's value; a null result leaves the key out of the document.
    nlohmann::json (*write)(const SectionContext&);
    Read when;
    // value is the key's value, null when the document lacks the key.
    void (*read)(const nlohmann::json& value, SectionContext&);
    bool kept = false;  // not read by this build: the value is kept as read
};

// The row of key; null for a key no row has (the core keys and unknown ones).
const DocumentSection* document_section(const std::string& key);

// In the order the reader runs them within each phase.
const std::vector<DocumentSection>& document_sections();

// The callout, joint and spline lists: document/part_edit_sections.h.

// The four monitor slots (render/camera_monitors.h) as the list "pip" of
// {"camUid", "on"}, in slot order; collaboration state sends the same form.
nlohmann::json pip_to_json();
// Turns all four slots off with uid 0, then takes slot i from element i of
// an array (elements past the fourth ignored). Never raises: a value that is
// not an array leaves every slot off; a missing or wrongly typed "on" reads
// as off and "camUid" as 0.
void pip_from_json(const nlohmann::json& value);
