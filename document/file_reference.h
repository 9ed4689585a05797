#pragma once
// File references inside scene documents. A cloud or model entry names its
// file twice, as two keys of the entry itself:
//   "path"     relative to the document's folder (generic form, forward
//              slashes; "../scans/a.ply" for a sibling folder), or the
//              absolute path when no relative form exists (another root)
//   "absPath"  the absolute path
// Reading prefers "path", so a document moved together with its data opens
// the copies beside it; a document moved alone still finds the old place.

#include <string>

#include <nlohmann/json.hpp>

// {"absPath", "path"} for stored_path; a relative stored path is taken
// against the current folder.
nlohmann::json file_reference_to_json(const std::string& stored_path, const std::string& document_folder);

// The file to open for an entry, or "" when neither key names something that
// exists (a folder counts; the importer reports it). Keys that are not text
// count as missing.
std::string resolve_file_reference(const nlohmann::json& entry, const std::string& document_folder);

// The load problem of an entry that resolved to nothing: "missing " + its
// "path", or "missing ?" when it has none.
std::string missing_reference_problem(const nlohmann::json& entry);
