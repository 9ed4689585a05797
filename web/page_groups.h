#pragma once
// Moving-part groups of the web page: every CAD mesh node the page must
// move, show, hide or highlight becomes a group, and the page's explodes,
// numbered labels and training steps name parts only by group number.
//
//   collect_page_explodes, collect_page_callouts (add keys to the set)
//     -> web_training_json (web/page_training.h) or number_page_groups
//     -> page_explodes_text, page_callouts_text -> the page's meshes
//
// A mesh node hidden at export (its model hidden or the node hidden) makes
// no group here: its explode offsets are dropped and a label does not list
// it. Main thread only; the explode factors are changed and put back within
// collect_page_explodes, nothing else of the scene changes.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "scene/scene.h"

// A mesh node of a model: (index into scene_models, index into the model's
// mesh node list), ordered by model, then node.
struct PageGroupKey {
    int32_t model = -1;
    int32_t node = -1;
    auto operator<=>(const PageGroupKey&) const = default;
};
using PageGroupSet = std::set<PageGroupKey>;
using PageGroupMap = std::map<PageGroupKey, int32_t>;  // key -> group number 0..N-1

struct WebPageExplode {
    std::string name;
    bool pinned = false;
    float f0 = 0.0f;  // the applied factor at export
    // Per moved node its translation at factor 0 and at factor 1, relative
    // to its pose at export.
    std::map<PageGroupKey, std::array<glm::vec3, 2>> offsets;
};

struct WebPageCallout {
    int32_t number = 0;
    std::string text;
    glm::vec3 position{0.0f};
    glm::vec2 offset{70.0f, -50.0f};  // screen pixels
    std::vector<PageGroupKey> parts;
};

// The node's pose in the page: model world x stored edit x own matrix.
glm::mat4 node_export_matrix(const SceneMesh& model, size_t node);
// Whether the page shows the node from the start: the model is visible and
// the node is not hidden.
bool node_export_visible(const SceneMesh& model, size_t node);

// Pinned explodes first, then the others, in list order; an explode whose
// model is missing, that has no stored offsets or that moves no shown node
// is left out. Each moved node's key is added to groups.
std::vector<WebPageExplode> collect_page_explodes(PageGroupSet& groups);

// Every visible callout numbered 1 or more whose model and node position
// are found, sorted by number; its shown parts are added to groups.
std::vector<WebPageCallout> collect_page_callouts(PageGroupSet& groups);

// Numbers every key of groups in ascending order from 0.
void number_page_groups(const PageGroupSet& groups, PageGroupMap& map);

// The compact JSON texts of the page's "explodes" and "callouts"; empty for
// an empty list.
std::string page_explodes_text(const std::vector<WebPageExplode>& list, const PageGroupMap& map);
std::string page_callouts_text(const std::vector<WebPageCallout>& list, const PageGroupMap& map);
