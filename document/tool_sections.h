#pragma once
// Sections of a scene document that keep what the survey, clash, training
// and parts-list tools hold between runs:
//
//   "gravityPlane"    the loaded gravity plane with its file's figures and
//                     camera poses, and the working normal and height the
//                     user set: {"loaded", "fileName", "normal",
//                     "fileNormal", "planePoint", "heightOffset", "tiltDeg",
//                     "azimuthDeg", "seabedFit", "residual", "inliers",
//                     "total", "source", "confidenceScore",
//                     "confidenceLevel", "cameraCentres", "cameraUps",
//                     "cameraRights", "showCameraPoses"}; a document
//                     without it has no gravity plane
//   "knownDistances"  the Known Distance pairs not yet applied, at most 8:
//                     [{"a", "b", "hasA", "hasB", "realLength", "enabled"}]
//   "clashResults"    the results of the last clash run as the Clash tab
//                     shows them: {"shown", "mode", "clearance",
//                     "tolerance", "ignored", "hits": [{"meshA", "nodeA",
//                     "meshB", "nodeB", "hard", "gap", "point", "names"}],
//                     "scanParts": [{"mesh", "node", "inside", "near",
//                     "minGap"}], "scanInside", "scanNear", "scanMinGap"};
//                     models by their place in the written "meshes" list,
//                     parts by mesh node; "names" is written for readers of
//                     the file and not read
//   "trainingResults" the stored training results of the scene's
//                     procedures (media/training_results.h form); read
//                     back into the per-user results file, each result
//                     once
//   "partsList"       {"shown", "rows": [{"number", "part"}]}: whether the
//                     labels and parts list are shown; the rows follow from
//                     the numbered callouts and are written for readers of
//                     the file, not read
//
// Readers raise DocumentValueError (document/json_forms.h) naming a wrongly
// typed member; they change nothing before the whole value was read.

#include <memory>

#include <nlohmann/json.hpp>

#include "document/sections.h"

nlohmann::json gravity_plane_to_document();
void gravity_plane_from_document(const nlohmann::json& value);

nlohmann::json known_distances_to_document();
void known_distances_from_document(const nlohmann::json& value, SectionContext& ctx);

// mesh_place(model) is the model's place in the written "meshes" list (-1
// when it is not written); model_of(place) the reverse on reading.
nlohmann::json clash_results_to_document(int32_t (*mesh_place)(int32_t model));
void clash_results_from_document(const nlohmann::json& value, SectionContext& ctx, int32_t (*model_of)(int32_t place));

nlohmann::json training_results_to_document();
void training_results_from_document(const nlohmann::json& value, SectionContext& ctx);

nlohmann::json parts_list_to_document();
void parts_list_from_document(const nlohmann::json& value);

// What these readers change, taken before the reader's check run and put
// back after it. Loads the training results file first, so the check run
// never leaves the list read but emptied.
struct ToolSectionsState;
std::shared_ptr<ToolSectionsState> capture_tool_sections();
void restore_tool_sections(const ToolSectionsState& state);
