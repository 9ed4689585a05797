#pragma once
// The ".korvan" writer: save_scene_file (document/document.h) writes the
// scene as one JSON object with the keys in byte order, 2-space indent and
// a final newline; clouds edited in memory go beside it as sidecar PLYs in
// "<stem>_data". Every sidecar and the document are written completely to
// exclusive temporary files first and then renamed into place one by one,
// the document last (document/staged_files.h): a failed save leaves the old
// document as it was, and at every instant the old or the new document is
// on disk. The document holds finite numbers only, and everything the open
// document held that this build does not read is written back as it was.
//
// save_scene_file -> bake pending cloud transforms -> refresh_measurements
//   -> build_scene_document (sidecars staged, kept keys added, numbers
//      that are not finite replaced) -> stage the document
//   -> commit_staged_files -> adopt sidecars, mark saved

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "document/staged_files.h"

inline constexpr char kDocumentApp[] = "KORVAN v1.7.0";

// One sidecar planned by build_scene_document.
struct PlannedSidecar {
    size_t cloud = 0;
    std::string path;  // final place
    bool moved = false;  // its points were moved (a placement, Geo Align, a scale), not only some deleted
};

struct DocumentBuild {
    nlohmann::json document;
    StagedFiles staged;                    // sidecars, complete under temporary names
    std::vector<PlannedSidecar> sidecars;  // one per staged file, same order
    std::string error;                     // the status text on failure
};

// Builds the document for target (absolute) and writes the sidecars it needs
// to temporary names. False on failure, with error set and the temporary
// sidecars removed. Changes no scene state.
bool build_scene_document(const std::string& target, bool copy, DocumentBuild& out);

// The document text: 2-space indent, UTF-8 kept unescaped, final newline.
std::string document_text(const nlohmann::json& document);

// The status line's account of the cloud files a save wrote beside the
// document target: how many, where, and why ("1 cloud file written: points
// of scan were deleted in korvan, so the cloud is saved as site_data/scan.ply").
std::string sidecars_written_text(const std::vector<PlannedSidecar>& sidecars, const std::string& target);
