#pragma once
// The part-editing lists in their JSON forms: callouts, joints and splines
// with their uses. The scene document keeps them under "callouts", "joints"
// and "splines" (document/sections.cpp), and collaboration state sends the
// same arrays. Main thread only.
//
// callouts  one object per callout: "model", "node", "number", "offset"
//           [x, y], "text", "uid", "visible"
// joints    one object per joint: "axis", "hi", "home", "limited", "lo",
//           "model", "name", "node", "nodeName", "origin", "rest" (16
//           numbers, column by column), "type", "uid"
// splines   one object per spline: "closed", "corner", "drape",
//           "drapeOffset", "name", "normal", "pts", "radius", "startDeg",
//           "sweepDeg", "type", "uid", "uses", "visible"; each use has 27
//           keys (spline_to_json). A use's playing flag and clock are not
//           written, nor the models pipes and repeats generate: those are
//           rebuilt from the restored uses by the spline update.
//
// Reading takes a default for every missing key, clamps the enumerated
// values, takes a vector only from exactly three numbers, a matrix only from
// exactly sixteen (nine for a use's rest), and gives a uid of 0 a fresh one.
// The whole list is read before it replaces the scene's: a value that cannot
// be read (an element that is no object, a key of the wrong JSON type, a
// right-sized vector holding something other than numbers) changes nothing
// and its place and fault come back to the caller ("[1].node: expected a
// number, found text"). A document load turns that into a failed load; a
// peer's value is logged and dropped.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scene/items.h"

// What a read came to: ok, or where and why not.
struct PartEditRead {
    bool ok = true;
    std::string error;
};

// The whole callout list; an empty list gives [].
nlohmann::json callouts_to_json();
// Replaces callouts with the array's (null reads as an empty array).
PartEditRead callouts_from_json(const nlohmann::json& value);

// The whole joint list, every key of each joint written; the document leaves
// "joints" out when the list is empty.
nlohmann::json joint_to_json();
// Replaces joints with the array's; "type" is clamped into 0..2.
PartEditRead joint_from_json(const nlohmann::json& value);

// The whole spline list with every use.
nlohmann::json spline_to_json();
// Replaces splines with the array's. A use whose uid some use of the current
// list has takes that use's playing flag and clock (the last match), so
// reading the list again keeps an animation running. The new splines'
// paths are resampled and their pipes and repeats rebuilt on the next
// spline update.
PartEditRead spline_from_json(const nlohmann::json& value);

// The lists as read, without touching the scene's (spline uses already
// carry the current list's playing state); raise DocumentValueError
// (document/json_forms.h) with the place of a wrongly typed value.
std::vector<Callout> callouts_from_value(const nlohmann::json& value);
std::vector<Joint> joints_from_value(const nlohmann::json& value);
std::vector<SceneSpline> splines_from_value(const nlohmann::json& value);

// A peer's callouts, joints or splines: read as above; a value that cannot
// be read leaves the list as it was and is logged with the tag "[collab]".
void apply_peer_callouts(const nlohmann::json& value);
void apply_peer_joints(const nlohmann::json& value);
void apply_peer_splines(const nlohmann::json& value);
