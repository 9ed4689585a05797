#pragma once
// Training procedures for the web page. The page has no procedure engine,
// so every step of every procedure is played once in the procedure player
// (without animation) and the pose and visibility of every CAD mesh node
// after it are written down per moving-part group; the page replays them.
//
//   web_training_json(groups, map): save state -> baseline -> play steps
//     -> restore state (on every way out, exceptions too) -> number groups
//     -> the training document
//
// A node joins the groups when a step moves it or changes its visibility,
// highlights it, or makes it the target of a pick or place task; a node
// hidden at export joins only when some step shows it, so a part that stays
// hidden never reaches the page. Main thread only; between the call's start
// and end the scene stands in intermediate states, afterwards everything
// the steps touched is as it was and point_masks_dirty is set.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/page_groups.h"

// The mesh nodes of a model's hierarchy node and of everything below it;
// for a node outside the hierarchy (or negative), those of every root. A
// model name that finds no model adds nothing.
void collect_part_instances(const std::string& model, int32_t node, std::vector<PageGroupKey>& out);

// Adds the training's nodes to groups, numbers all of groups into map and
// returns {"groups": N, "procs": [...]}. Rethrows whatever a step throws,
// with the scene restored first.
nlohmann::json web_training_json(PageGroupSet& groups, PageGroupMap& map);
