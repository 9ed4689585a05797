#pragma once
// The scene a guest starts from. The host saves a copy of its scene, lists
// every file the copy refers to (clouds, models, the sky, textures) as
// numbered assets and rewrites those references to "asset:N"; the guest
// downloads the assets one at a time into its cache, points the references
// at its copies, writes the result as a scene document and opens it.
//
// A glTF model goes with the buffers and images it names by relative uri
// inside its folder, each an asset of its own in the model's cache folder.
//
// Guest side rules: an asset's key is used only as a single file-name
// component under "session_cache", its name only as a relative path of
// such components below that (anything else ends the join before a byte
// is written), and every file or media reference of the received scene
// that is not a downloaded asset becomes a missing reference: the guest never
// opens a file the host named. A folder is never listed as an asset.
//
//   host:  build_session_package -> add_session_asset per reference
//   guest: receive_session_scene -> download_session_scene ("get" per file,
//          again on each "fileDone") -> resolve_session_asset -> load_scene_file

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "collab/session.h"

inline constexpr const char* kDownloadFailed = "Session: could not download a scene file from the host";

// Host: the rewritten scene document and the asset records; false when the
// session copy cannot be saved or read back.
bool build_session_package(nlohmann::json& scene, nlohmann::json& assets);
// Host: lists the regular file that object's "absPath" names and points the
// object at it by number.
void add_session_asset(nlohmann::json& assets, nlohmann::json& object);
// The content-version key of a file: FNV-1a 64 of "path|size|mtime", decimal.
std::string session_asset_key(const std::string& path, uint64_t size, int64_t mtime);

// Guest: the "scene" message's content, already type-checked.
void receive_session_scene(const nlohmann::json& scene, std::vector<glm::mat4> cloud_refs,
                           std::vector<SessionDownload> downloads);
void download_session_scene();
// Guest: an "asset:N" reference to the local copy; media says the object is
// a media reference (sky, texture), whose "ref" is rewritten too. Any other
// file reference becomes missing.
void resolve_session_asset(nlohmann::json& object, bool media);
// Whether text is one file-name component that stays inside its folder.
bool single_name_component(const std::string& text);
// Whether text is a relative path of such components joined by '/' (the
// files a glTF model names beside it: "skin.bin", "textures/rust.png"):
// never absolute, never "..", ".", an empty part, '\\' or ':'.
bool relative_name_inside(const std::string& text);
// Where the guest's scene document of this session is written.
std::string session_scene_path();

void set_cloud_placements(const std::vector<glm::mat4>& refs);
glm::mat4 cloud_world_matrix(size_t cloud);
