#pragma once
// The two JSON forms of a MeasAnchor (scene/items.h), the point of a
// measurement or a review-issue pin held by the cloud or CAD part under it.
//
// document form, in ".korvan" files: the object by its name, so the anchor
//   survives a reload that renumbers the lists.
//     kind 1  {"kind": 1, "local": cloud matrix x local, "object": cloud name}
//     kind 2  {"inst": inst, "kind": 2, "local": local, "object": model name}
//     else    {"kind": 0}
// session form, in collaboration state: the object by its list index, a
// cloud anchor as the point's world position.
//     kind 1  {"kind": 1, "layer": index, "world": world position}
//     kind 2  {"inst": inst, "kind": 2, "layer": index, "local": local}
//     else    {"kind": 0}
//
// Readers resolve against scene_clouds and scene_models as they are now; a
// name or index that resolves to nothing gives the default anchor (kind 0,
// object -1, inst -1), silently. A session kind-2 anchor keeps its indices
// unchecked, as peers send them: whoever uses it checks them first
// (world_matrix_of_ref does). A member of the wrong JSON type raises
// JsonMemberError (platform/json_members.h). Main thread only.

#include <nlohmann/json.hpp>
#include <glm/glm.hpp>

#include "scene/items.h"

nlohmann::json meas_anchor_to_json(const MeasAnchor& anchor);
MeasAnchor meas_anchor_from_json(const nlohmann::json& value);

nlohmann::json anchor_to_json(const MeasAnchor& anchor, const glm::vec3& world);
MeasAnchor anchor_from_json(const nlohmann::json& value);
