#pragma once
// The ".korvan" writer: save_scene_file (document/document.h) writes the
// scene as one JSON object with the keys in byte order, 2-space indent and
// a final newline; clouds edited in memory go beside it as sidecar PLYs in
// "<stem>_data". Sidecars and the document are written to temporary names
// and renamed into place together, so a failed save leaves the old document
// and its sidecars byte for byte as they were.
//
// save_scene_file -> bake pending cloud transforms -> refresh_measurements
//   -> build_scene_document (sidecars staged) -> write <doc>.tmp
//   -> commit_staged_files -> adopt sidecars, mark saved

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "document/staged_files.h"

inline constexpr char kDocumentApp[] = "KORVAN v1.7.0";

// One sidecar planned by build_scene_document.
struct PlannedSidecar {
    size_t cloud = 0;
    std::string path;  // final place
};

struct DocumentBuild {
    nlohmann::json document;
    std::vector<StagedFile> staged;        // sidecars written to temporary names
    std::vector<PlannedSidecar> sidecars;  // one per staged file, same order
    std::string error;                     // the status text on failure
};

// Builds the document for target (absolute) and writes the sidecars it needs
// to temporary names. False on failure, with error set and the temporary
// sidecars removed. Changes no scene state.
bool build_scene_document(const std::string& target, bool copy, DocumentBuild& out);

// The document text: 2-space indent, UTF-8 kept unescaped, final newline.
std::string document_text(const nlohmann::json& document);
