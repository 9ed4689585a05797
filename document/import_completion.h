#pragma once
// Taking finished imports into the scene, and the half of the document
// reader that waits for them:
//
// finish_import (per frame) -> update_import_jobs -> take_import_result
//   -> handle_import_result -> add the cloud or model
//   -> apply_pending_scene_item (document entries) -> count down
//   -> read_scene_sections when the last one landed

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

struct ImportResult;
struct SceneMesh;

// One finished import: adds its cloud or model and shows the outcome; a
// result that a document asked for also gets its saved entry applied.
void handle_import_result(ImportResult& result);

// Applies the document entry the result was queued for to the item its
// import created (created: the new cloud's or model's index, -1 when the
// import added none, which counts as a failed item). Results whose target is
// not an entry of the current load, or whose file is not that entry's file
// (a result of an earlier load), are ignored. Each taken result counts the
// load down by one; the last runs read_scene_sections.
void apply_pending_scene_item(const ImportResult& result, int32_t created);
