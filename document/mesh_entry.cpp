/*
 * Turns a model record into its "meshes" entry and lays such an entry back over a freshly imported
 * or rebuilt model. Loading validates the entry before it touches the model, then sets the
 * model-wide values, the part tree, the edits that index that tree, and finally the textures. Part
 * edits are applied when the saved part count equals the model's; otherwise the part keys are
 * stored on the model as text, with a fingerprint of its part state. Saving compares that
 * fingerprint with the current state to choose between writing the stored keys back and describing
 * the model's own parts.
 */
#include "document/mesh_entry.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "document/file_reference.h"
#include "document/json_forms.h"
#include "document/media_refs.h"
#include "document/part_hierarchy.h"
#include "document/scene_reader.h"
#include "scene/folders.h"
#include "scene/hierarchy.h"
#include "scene/transforms.h"
#include "platform/json_read.h"

using nlohmann::json;

namespace {

// The keys that say how the parts of the saved model were edited; kept
// together when they no longer fit the model's geometry.
constexpr const char* kPartKeys[] = {"hierarchy", "nodeCount", "nodes", "partCount", "parts"};

// An index or count member as an unsigned number; a negative, fractional
// or huge value gives a number past every list, so it names nothing.
uint64_t count_member(const json& object, const char* key) {
    // An absent key reads as 0. The negated comparison also catches NaN, and the upper bound lies
    // below 2^63, so the cast stays in range. UINT64_MAX equals no part count and passes no index
    // check.
    const double v = member_or<double>(object, key, 0.0);
    if (!(v >= 0.0) || v >= 9.0e18) return UINT64_MAX;
    return uint64_t(v);
}

// FNV-1a 64 over the part state a user edits: the tree, the roots, the
// node edits, hidden and lock flags.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T>
    void value(const T& v) {
        // Hashes the value's raw bytes, so it suits plain numbers without padding. The result
        // depends on the machine's byte order and the width of size_t, which does no harm because
        // the hash stays in memory and is not written to the document.
        bytes(&v, sizeof v);
    }
    void text(const std::string& s) {
        // The length goes in first so that neighbouring texts can't run together: "ab" then "c"
        // hashes differently from "a" then "bc". list() does the same for its elements.
        value(s.size());
        bytes(s.data(), s.size());
    }
    void list(const std::vector<int32_t>& v) {
        value(v.size());
        bytes(v.data(), v.size() * sizeof(int32_t));
    }
};

// Textures and model-wide values such as the name or the transform are left out on purpose of the
// comparison: changing them doesn't make the kept part keys stale. A new kind of part edit has to
// be added here, or a save after such an edit would still write the old keys back.
uint64_t part_state_fingerprint(const SceneMesh& m) {
    Fnv f;
    f.value(m.hierarchy.size());
    for (const ModelTreeNode& n : m.hierarchy) {
        f.text(n.name);
        f.value(n.parent);
        f.value(n.instance);
        f.list(n.children);
    }
    f.list(m.roots);
    f.value(m.nodeEdits.size());
    for (const NodeEdit& e : m.nodeEdits) {
        // Copying the members into a plain float array limits the hash to these twelve numbers,
        // whatever else NodeEdit holds or however it is laid out.
        const float v[12] = {e.pos.x,   e.pos.y,   e.pos.z,   e.euler.x,       e.euler.y,       e.euler.z,
                             e.scale.x, e.scale.y, e.scale.z, e.pivotOffset.x, e.pivotOffset.y, e.pivotOffset.z};
        f.bytes(v, sizeof v);
    }
    f.value(m.nodeHidden.size());
    f.bytes(m.nodeHidden.data(), m.nodeHidden.size());
    f.value(m.nodeLocked.size());
    f.bytes(m.nodeLocked.data(), m.nodeLocked.size());
    return f.h;
}

// The saved part keys, when they are still to be written back.
json kept_part_keys(const SceneMesh& m) {
    // Returns null when nothing was kept or the part state has changed since the load. The kept
    // text isn't erased by an edit, so undoing the edit exactly brings the old fingerprint, and
    // with it the kept keys, back.
    if (m.keptPartKeys.empty() || part_state_fingerprint(m) != m.keptPartsState) return json();
    json kept;
    std::string error;
    read_json_text(m.keptPartKeys, "the saved part keys", kept, error);
    return kept.is_object() ? kept : json();
}

// The values read here are thrown away; the calls are made because they raise on a wrong type. The
// error starts with an empty path, and the surrounding read_within supplies the position, as in
// "nodes[1]".
void check_node_entry(const json& n) {
    if (!n.is_object()) throw DocumentValueError("", "an object", n);
    (void)member_or<bool>(n, "hidden", false);
    (void)count_member(n, "index");
    (void)member_or<std::string>(n, "name", "");
    for (const char* key : {"pos", "rot", "scale", "pivot"}) (void)vec3_member(n, key);
}

void check_node_list(const json& e, const char* key) {
    const json& list = array_member(e, key);
    for (size_t i = 0; i < list.size(); ++i)
        read_within(key + json_index(i), [&] { check_node_entry(list[i]); });
}

// Replaces the node's whole edit, so a key missing from the entry resets that value instead of
// leaving it. Scale falls back to one, since zero would collapse the part. The caller must have
// checked node against the list length, and nodeHidden must be as long as nodeEdits.
void read_node_edit(const json& n, SceneMesh& m, size_t node) {
    NodeEdit& ed = m.nodeEdits[node];
    ed.pos = vec3_member(n, "pos");
    ed.euler = vec3_member(n, "rot");
    ed.scale = vec3_member_or(n, "scale", glm::vec3(1.0f));
    ed.pivotOffset = vec3_member(n, "pivot");
    m.nodeHidden[node] = member_or<bool>(n, "hidden", false) ? 1 : 0;
}

// The keys of the entry the writer does not write itself.
std::string unread_mesh_keys(const json& entry) {
    // A key the reader or writer handles must be in this list. "pivot" shows why: it is written
    // only when it isn't zero, so if it counted as unread, a pivot the user had cleared would
    // return from the old entry at the next save. The underscored keys are listed so that they
    // aren't carried into the document.
    static const char* const kRead[] = {"absPath",   "bboxOverride", "baseXf",    "folder",  "hierarchy", "name",
                                        "nodeCount", "nodes",        "opacity",   "partCount", "parts",   "pivot",
                                        "primitive", "textures",     "trsEuler",  "trsPos",  "trsScale",  "visible",
                                        "path",      "_isMesh",      "_file",     "_meshEntry"};
    json kept = json::object();
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        bool known = false;
        for (const char* k : kRead) known = known || it.key() == k;
        if (!known) kept[it.key()] = it.value();
    }
    return kept.empty() ? std::string() : kept.dump();
}

}  // namespace

json scene_mesh_to_json(const SceneMesh& m, const std::string& document_folder) {
    json e = json::object();
    // A primitive is described by its kind and parameters so that it can be rebuilt; its source is
    // not written.
    if (!m.primitive.empty())
        e["primitive"] = json{{"kind", m.primitive}, {"params", vec3_to_json(m.params)}, {"sides", m.sides}};
    else
        e = file_reference_to_json(m.source, document_folder);
    e["name"] = m.name;
    e["visible"] = m.visible;
    e["opacity"] = finite_or(double(m.opacity), 1.0, "meshes.opacity");
    e["folder"] = m.folder;
    e["baseXf"] = mat4_to_json(m.baseXf);
    e["trsPos"] = vec3_to_json(m.trsPos);
    e["trsEuler"] = vec3_to_json(m.trsEuler);
    e["trsScale"] = finite_or(double(m.trsScale), 1.0, "meshes.trsScale");
    if (m.pivot != glm::vec3(0.0f)) e["pivot"] = vec3_to_json(m.pivot);
    if (m.bboxOverrideOn) e["bboxOverride"] = json{{"hi", vec3_to_json(m.bboxHi)}, {"lo", vec3_to_json(m.bboxLo)}};

    // The kept keys include the old count. Reopening against the same changed file therefore
    // mismatches and keeps them again, while a file with the old part count gets its edits
    // applied.
    const json kept = kept_part_keys(m);
    if (kept.is_object()) {
        // Saved against another version of the source file and not edited
        // since: the saved part keys go back as they were read.
        for (auto it = kept.begin(); it != kept.end(); ++it) e[it.key()] = it.value();
    } else {
        // Counts the imported tree, not the edited one. With three imported nodes and two parts
        // added by the user this stays 3, which is what a fresh import is compared with on
        // loading.
        const size_t imported = m.model ? m.model->tree.size() : 0;
        e["nodeCount"] = imported;
        if (hierarchy_differs_from_source(m)) e["hierarchy"] = model_hierarchy_to_json(m);
        json nodes = json::array();
        for (size_t i = 0; i < m.nodeEdits.size(); ++i) {
            const NodeEdit& ed = m.nodeEdits[i];
            const bool hidden = i < m.nodeHidden.size() && m.nodeHidden[i] != 0;
            // Untouched visible nodes are left out, so the list is sparse and "index", not the
            // position in the array, identifies the node.
            if (!node_edit_or_offset_set(ed) && !hidden) continue;
            // Imported nodes go under their imported names, so that a
            // changed source file shows as a name mismatch when read back.
            const std::string name = i < imported ? m.model->tree[i].name
                                     : i < m.hierarchy.size() ? m.hierarchy[i].name
                                                              : std::string();
            json n{{"hidden", hidden},
                   {"index", i},
                   {"name", name},
                   {"pos", vec3_to_json(ed.pos)},
                   {"rot", vec3_to_json(ed.euler)},
                   {"scale", vec3_to_json(finite_or(ed.scale, glm::vec3(1.0f), "meshes.nodes.scale"))}};
            if (ed.pivotOffset != glm::vec3(0.0f)) n["pivot"] = vec3_to_json(ed.pivotOffset);
            nodes.push_back(std::move(n));
        }
        e["nodes"] = std::move(nodes);
    }
    e["textures"] = texture_maps_to_json(m, &document_folder);
    // Comes last because keys already present win: the unread ones just fill the gaps.
    add_unread_keys(e, m.unreadKeys);
    return e;
}

// Runs over the entry without a model, so a failure here can't leave one half changed. A value
// newly read by scene_mesh_from_json needs its check here too, or a wrong type would raise midway
// through the load.
void check_mesh_entry(const json& e) {
    if (!e.is_object()) throw DocumentValueError("", "an object", e);
    (void)member_or<std::string>(e, "name", "");
    (void)member_or<std::string>(e, "path", "");
    (void)member_or<std::string>(e, "absPath", "");
    (void)member_or<bool>(e, "visible", true);
    (void)member_or<double>(e, "opacity", 1.0);
    (void)member_or<double>(e, "trsScale", 1.0);
    (void)folder_index_from_entry(e);
    (void)mat4_member(e, "baseXf");
    (void)vec3_member(e, "trsPos");
    (void)vec3_member(e, "trsEuler");
    (void)vec3_member(e, "pivot");
    const json& prim = json_member(e, "primitive");
    if (!prim.is_null()) {
        read_within("primitive", [&] {
            if (!prim.is_object()) throw DocumentValueError("", "an object", prim);
            (void)member_or<std::string>(prim, "kind", "");
            (void)member_or<int32_t>(prim, "sides", 32);
            (void)vec3_member(prim, "params");
        });
    }
    const json& box = object_member(e, "bboxOverride");
    read_within("bboxOverride", [&] {
        (void)vec3_member(box, "lo");
        (void)vec3_member(box, "hi");
    });
    (void)count_member(e, "nodeCount");
    (void)count_member(e, "partCount");
    // Both lists are checked although at most one is applied, so a badly typed "parts" refuses an
    // entry that also has "nodes".
    check_node_list(e, "nodes");
    check_node_list(e, "parts");
}

void scene_mesh_from_json(SceneMesh& m, const json& e, const std::string& document_folder) {
    check_mesh_entry(e);  // from here on nothing raises
    // Brings the per-node lists to the tree's length before anything below indexes them.
    resize_node_lists(m, m.hierarchy.size());

    // Without a saved name the model keeps its own; the other values here fall back to fixed
    // defaults.
    m.name = member_or<std::string>(e, "name", m.name);
    m.visible = member_or<bool>(e, "visible", true);
    m.opacity = float_member_or(e, "opacity", 1.0f);
    m.folder = folder_index_from_entry(e);
    m.baseXf = mat4_member(e, "baseXf");
    m.trsPos = vec3_member(e, "trsPos");
    m.trsEuler = vec3_member(e, "trsEuler");
    m.trsScale = float_member_or(e, "trsScale", 1.0f);
    m.pivot = vec3_member(e, "pivot");
    const json& box = json_member(e, "bboxOverride");
    m.bboxOverrideOn = !box.is_null();
    // Without the key the override is switched off but the stored corners stay. With it, a missing
    // corner becomes zero.
    if (m.bboxOverrideOn) {
        m.bboxLo = vec3_member(box, "lo");
        m.bboxHi = vec3_member(box, "hi");
    }

    // The part edits index the tree of the file as it was saved; a file
    // with another part count has other parts.
    const bool by_node = !json_member(e, "nodes").is_null();
    // "nodes" entries index tree nodes, the older "parts" entries index mesh instances, so each
    // form is compared with its own count. An entry with neither list is treated as the older form
    // with a count of 0.
    const uint64_t saved_count = count_member(e, by_node ? "nodeCount" : "partCount");
    const size_t imported = m.model ? m.model->tree.size() : 0;
    const size_t instances = m.model ? m.model->nodes.size() : 0;
    m.keptPartKeys.clear();
    m.keptPartsState = 0;
    if (saved_count != uint64_t(by_node ? imported : instances)) {
        load_messages.push_back(m.name + ": part count changed, part edits skipped");
        json kept = json::object();
        for (const char* key : kPartKeys)
            if (e.contains(key)) kept[key] = e[key];
        // A count alone holds no edits worth keeping. With the text left empty, the next save
        // describes the model's current parts.
        if (kept.contains("nodes") || kept.contains("parts") || kept.contains("hierarchy"))
            m.keptPartKeys = kept.dump();
    } else {
        // The tree must be restored before the node entries, because they may index parts that
        // exist only in the saved tree. If it is refused, the entries are still applied to the
        // nodes the model has.
        if (e.contains("hierarchy") && !model_hierarchy_from_json(m, e["hierarchy"]))
            load_messages.push_back(m.name + ": hierarchy could not be restored");
        size_t mismatches = 0;
        const json& list = array_member(e, by_node ? "nodes" : "parts");
        for (const json& n : list) {
            const uint64_t index = count_member(n, "index");
            const std::string name = member_or<std::string>(n, "name", "");
            if (by_node) {
                if (index >= m.nodeEdits.size()) continue;
                // The name is compared with the imported one, as the writer stored it, so a part
                // renamed by the user is no mismatch. Parts past the imported tree have no source
                // name to check. A mismatch is counted and the edit applied anyway.
                if (index < imported && name != m.model->tree[size_t(index)].name) ++mismatches;
                read_node_edit(n, m, size_t(index));
            } else {
                if (index >= instances) continue;
                const MeshNode& inst = m.model->nodes[size_t(index)];
                // An instance's edit is stored on the tree node it hangs from, so an instance
                // without a valid node is passed over.
                if (inst.treeNode < 0 || size_t(inst.treeNode) >= m.nodeEdits.size()) continue;
                if (name != inst.name) ++mismatches;
                read_node_edit(n, m, size_t(inst.treeNode));
            }
        }
        // The instance matrices are derived from the edits and have to follow them.
        update_model_nodes(m);
        if (mismatches > 0)
            load_messages.push_back(m.name + ": " + std::to_string(mismatches) +
                                    " part name(s) differ from the saved scene");
    }

    m.unreadKeys = unread_mesh_keys(e);
    // An entry without the key leaves the model's mappings as they are.
    if (const json& textures = json_member(e, "textures"); !textures.is_null())
        texture_maps_from_json(m, textures, &document_folder);
    // Taken after everything else has been applied, so that the load itself doesn't count as a
    // user edit.
    if (!m.keptPartKeys.empty()) m.keptPartsState = part_state_fingerprint(m);
}

// Empty text, or text that doesn't hold a JSON object, adds nothing.
void add_unread_keys(json& entry, const std::string& unread) {
    if (unread.empty()) return;
    json kept;
    std::string error;
    read_json_text(unread, "the unread keys", kept, error);
    if (!kept.is_object()) return;
    // What this build writes itself takes over.
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (!entry.contains(it.key())) entry[it.key()] = it.value();
}
