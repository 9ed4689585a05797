/*
 * Splits the scene shared in a session into keyed values and sends other copies just the ones that
 * changed. session_state_keys walks the global scene lists and gives a sorted list of keys with
 * hashes; send_session_ops compares it with collab_session.op_hashes and writes the differing
 * values through write_session_state. In the other direction receive_session_ops passes each op to
 * apply_session_state, which parses the key, checks the value and changes the scene; the hashes of
 * the accepted keys are then renewed, so that received state is not sent back. A key that has
 * vanished travels as a null value. Several keys hold list indices, so their values carry names
 * that are compared before anything is changed.
 */
#include "collab/session_ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

#include "analysis/section.h"
#include "analysis/section_json.h"
#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/messages.h"
#include "collab/scene_package.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "document/json_forms.h"
#include "document/media_refs.h"
#include "document/part_edit_sections.h"
#include "document/part_hierarchy.h"
#include "document/sections.h"
#include "edit/explode_json.h"
#include "media/lighting.h"
#include "media/media_library.h"
#include "media/procedures.h"
#include "media/scene_cameras.h"
#include "media/sky.h"
#include "media/sound_sources.h"
#include "platform/json_members.h"
#include "platform/log.h"
#include "present/saved_view_json.h"
#include "present/saved_views.h"
#include "render/camera_monitors.h"
#include "review/anchor_forms.h"
#include "review/issues.h"
#include "review/records.h"
#include "review/signoff.h"
#include "scene/cloud_transform.h"
#include "scene/folders.h"
#include "scene/hierarchy.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

using nlohmann::json;
namespace jm = json_members;

// When set, this string receives a copy of the bytes that go into a hash, in order, so the inputs
// of two unequal hashes can be compared. It is shared by all StateHash objects and is not owned
// here.
std::string* state_hash_tap = nullptr;

// One FNV-1a step per byte: xor first, then multiply. The result depends on the order of the
// calls, and an empty input leaves h as it was.
void StateHash::bytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (state_hash_tap) state_hash_tap->append(reinterpret_cast<const char*>(p), n);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
}
// Goes in as exactly one byte of 0 or 1, whatever size a bool has on the platform.
void StateHash::flag(bool v) {
    const uint8_t b = v ? 1 : 0;
    bytes(&b, 1);
}
// Numbers are hashed as they lie in memory, so the result depends on the byte order of the
// machine, and 0.0f and -0.0f hash differently although they compare equal.
void StateHash::i32(int32_t v) { bytes(&v, 4); }
void StateHash::u32(uint32_t v) { bytes(&v, 4); }
void StateHash::f32(float v) { bytes(&v, 4); }
// Reads 12 bytes from v. Callers pass the address of x, which relies on x, y and z lying next to
// each other.
void StateHash::vec3(const float* v) { bytes(v, 12); }
// The length goes in before the characters, so the texts "ab" and "c" hash differently from "a"
// and "bc".
void StateHash::text(const std::string& s) {
    const uint64_t n = s.size();
    bytes(&n, 8);
    bytes(s.data(), s.size());
}
// Hashes the serialised text, so two values count as equal when session_message_text writes them
// alike.
void StateHash::json_value(const json& v) { text(session_message_text(v)); }

namespace {

// A section's plane and box: on, mode, normal, offset, box centre and size.
void hash_section(StateHash& st, const SectionState& sec) {
    st.flag(sec.on);
    st.i32(sec.mode);
    st.vec3(&sec.normal.x);
    st.f32(sec.offset);
    st.vec3(&sec.boxCentre.x);
    st.vec3(&sec.boxSize.x);
}

}  // namespace

// Covers a view by itself and also the views kept inside an issue and its comments. The uid is
// left out because the key of a view already carries it. A field that is to be shared has to be
// hashed here, otherwise a change in that field alone goes unnoticed.
void saved_view_hash(StateHash& st, const SavedView& v) {
    st.text(v.name);
    st.vec3(&v.target.x);
    st.vec3(&v.direction.x);
    st.vec3(&v.up.x);
    st.f32(v.distance);
    for (const ViewVisibility& vis : v.visibility) {
        st.text(vis.name);
        st.flag(vis.visible);
        st.f32(vis.opacity);
        for (int32_t node : vis.hidden_nodes) st.u32(uint32_t(node));
    }
    st.flag(v.edit_mode);
    st.flag(v.crop_on);
    st.flag(v.plane_on);
    st.vec3(&v.crop_center.x);
    st.vec3(&v.crop_size.x);
    st.vec3(&v.crop_euler.x);
    st.vec3(&v.plane_normal.x);
    st.f32(v.plane_dist);
    hash_section(st, v.section_tool);
    st.i32(v.selection_kind);
    st.text(v.selection_name);
    st.i32(v.selection_part);
    // The picture: its length and at most 256 bytes from its middle.
    const std::vector<uint8_t>* pixels = v.thumbnail ? &v.thumbnail->pixels : nullptr;
    // A view without a thumbnail and one with an empty picture both hash the length 0.
    const uint64_t n = pixels ? pixels->size() : 0;
    st.bytes(&n, 8);
    // Starting at n / 2 and taking at most n / 2 bytes cannot run past the end: 1000 bytes give
    // 500 to 755, 100 bytes give 50 to 99, and a single byte gives none. A change outside that
    // window that keeps the length is not seen.
    if (pixels && n) st.bytes(pixels->data() + n / 2, std::min<uint64_t>(n / 2, 256));
}

namespace {

// ---- Keys --------------------------------------------------------------------

// The keys matched whole, before the prefixed ones.
const char* const kWholeKeys[] = {"f",   "s",   "vo",  "spl", "exp", "jnt", "cal",
                                  "proc", "env", "lit", "cam", "snd", "pip", "rs"};

// A key taken apart: a is the list index or the uid, and b is the part index of an "n:" key. Test
// ok before using the rest, since a malformed key such as "n:5" keeps its prefix while ok stays
// false.
struct ParsedKey {
    std::string whole;   // one of kWholeKeys, else empty
    std::string prefix;  // "m:", "n:", "h:", "t:", "c:", "v:", "x:", "i:"; empty when whole or unknown
    int64_t a = 0, b = 0;
    bool ok = false;
};

// The whole text has to be one decimal number: "12x", "+5", an empty text and a number too large
// for 64 bits all fail. "-3" passes, so the range is for the callers to check.
bool parse_number(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && end == last;
}

// Checks the form of a key, not whether its item exists. "n:3:12" gives a = 3 and b = 12, while
// "n:3:" fails because the second number is empty.
ParsedKey parse_key(const std::string& key) {
    ParsedKey k;
    for (const char* whole : kWholeKeys)
        if (key == whole) {
            k.whole = key;
            k.ok = true;
            return k;
        }
    // Three characters are the least a prefixed key can have: letter, colon and one digit.
    if (key.size() < 3 || key[1] != ':') return k;
    k.prefix = key.substr(0, 2);
    const std::string rest = key.substr(2);
    if (k.prefix == "n:") {
        const size_t colon = rest.find(':');
        if (colon == std::string::npos) return k;
        k.ok = parse_number(rest.substr(0, colon), k.a) && parse_number(rest.substr(colon + 1), k.b);
    } else if (k.prefix == "m:" || k.prefix == "h:" || k.prefix == "t:" || k.prefix == "c:" || k.prefix == "v:" ||
               k.prefix == "x:" || k.prefix == "i:") {
        k.ok = parse_number(rest, k.a);
    }
    return k;
}

// A model that is no spline's output, by its place in the list.
bool shared_model(int64_t i) {
    // The test for a negative index comes before the cast to size_t, which would turn -1 into a
    // huge number.
    return i >= 0 && i < int64_t(scene_models.size()) && scene_models[size_t(i)].splineUseId == 0;
}
bool valid_cloud(int64_t i) { return i >= 0 && i < int64_t(scene_clouds.size()); }
// Any model, spline outputs too: their textures are shared all the same.
bool valid_model(int64_t i) { return i >= 0 && i < int64_t(scene_models.size()); }

// True when the model as a whole or at least one part has a texture. This decides whether the
// model has a "t:" key.
bool has_textures(const SceneMesh& m) {
    if (!m.modelTexture.ref.empty()) return true;
    for (const TextureMapping& t : m.nodeTextures)
        if (!t.ref.empty()) return true;
    return false;
}

// Returns a reference in both cases, so the empty name has to be static to outlive the call. An
// index past the tree gives the empty name.
const std::string& node_name(const SceneMesh& m, size_t node) {
    static const std::string none;
    return node < m.hierarchy.size() ? m.hierarchy[node].name : none;
}

// A part has an "n:" key only while it is edited or hidden. Once it is put back the key vanishes,
// the other copies get null, and apply_node reads null as no edit.
bool node_shared(const SceneMesh& m, size_t node) {
    const bool edited = node < m.nodeEdits.size() && node_edit_or_offset_set(m.nodeEdits[node]);
    const bool hidden = node < m.nodeHidden.size() && m.nodeHidden[node];
    return edited || hidden;
}

// The pointer leads into the list itself, so it must not be kept across a change of saved_views.
const SavedView* view_by_uid(uint32_t uid) {
    for (const SavedView& v : saved_views)
        if (v.uid == uid) return &v;
    return nullptr;
}
const ReviewIssue* issue_by_uid(uint32_t uid) {
    for (const ReviewIssue& i : review_issues)
        if (i.uid == uid) return &i;
    return nullptr;
}
const MeasResult* measurement_by_uid(uint32_t uid) {
    for (const MeasResult& m : measurements)
        if (m.uid == uid) return &m;
    return nullptr;
}

// Decides whether the "pip" key exists. When the last slot is turned off the key vanishes, and
// receivers read the null as an empty list.
bool any_pip_on() {
    for (const json& slot : pip_to_json())
        if (slot.is_object() && slot.value("on", false)) return true;
    return false;
}

// ---- Values --------------------------------------------------------------------

json vec(const glm::vec3& v) { return jm::vec3_json(v); }

// Has to list the fields that apply_model reads, since a member missing there resets the local
// value to a default instead of keeping it.
json model_value(const SceneMesh& m) {
    json v{{"name", m.name},
           {"opacity", double(m.opacity)},
           {"pivot", vec(m.pivot)},
           {"pos", vec(m.trsPos)},
           {"rot", vec(m.trsEuler)},
           {"scale", double(m.trsScale)},
           {"visible", m.visible}};
    // Written only while the override is on; apply_model takes the missing member as off.
    if (m.bboxOverrideOn) v["bboxOverride"] = json{{"hi", vec(m.bboxHi)}, {"lo", vec(m.bboxLo)}};
    return v;
}

// nodeEdits and nodeHidden can be shorter than the part tree, so a part beyond their end is
// written as a default NodeEdit and not hidden.
json node_value(const SceneMesh& m, size_t node) {
    const NodeEdit e = node < m.nodeEdits.size() ? m.nodeEdits[node] : NodeEdit{};
    return json{{"hidden", node < m.nodeHidden.size() && m.nodeHidden[node] != 0},
                {"name", node_name(m, node)},
                {"pivot", vec(e.pivotOffset)},
                {"pos", vec(e.pos)},
                {"rot", vec(e.euler)},
                {"scale", vec(e.scale)}};
}

json hierarchy_value(const SceneMesh& m) { return json{{"name", m.name}, {"tree", model_hierarchy_to_json(m)}}; }

// The mappings in their session form ("tex" is {"ref": id}), under the
// model's name so a receiver whose list differs never retextures another.
json texture_value(const SceneMesh& m) { return json{{"maps", texture_maps_to_json(m, nullptr)}, {"name", m.name}}; }

json environment_value() {
    return json{{"brightness", double(sky_brightness)}, {"rotation", double(sky_rotation)}, {"sky", sky_name}};
}

// "H" is the cloud's world matrix and not its local edit, because the reference and base matrices
// belong to each copy. apply_cloud works back from it to an edit that fits the receiver.
json cloud_value(size_t i) {
    const SceneCloud& c = scene_clouds[i];
    return json{{"H", mat4_to_json(cloud_world_matrix(i))},
                {"name", c.name},
                {"pending", cloud_transform_changed(c)},
                {"visible", c.visible}};
}

// Anchors are written together with the point of the same index, or with the origin when there are
// more anchors than points. The uid is not in the value because the key carries it.
json measurement_value(const MeasResult& m) {
    json pts = json::array(), anchors = json::array();
    for (const glm::vec3& p : m.pts) pts.push_back(vec(p));
    for (size_t k = 0; k < m.anchors.size(); ++k)
        anchors.push_back(anchor_to_json(m.anchors[k], k < m.pts.size() ? m.pts[k] : glm::vec3(0.0f)));
    return json{{"anchors", anchors},    {"axis", vec(m.axis)},         {"center", vec(m.center)},
                {"label", m.label},      {"mode", m.mode},              {"normal", vec(m.normal)},
                {"pts", pts},            {"radius", double(m.radius)},  {"recompute", m.recompute},
                {"value", double(m.value)}, {"value2", double(m.value2)}};
}

// The uids in list order. A "v:" key tells which view it means but not where it stands, so the
// order travels separately.
json view_order() {
    json order = json::array();
    for (const SavedView& v : saved_views) order.push_back(v.uid);
    return order;
}

// ---- Reading received values ------------------------------------------------------

struct BadValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Hands back the same reference, so the check can stand inside the call that uses the value.
const json& object_value(const json& value) {
    if (!value.is_object()) throw BadValue("the value is not an object");
    return value;
}

// A member that must be three numbers when present.
glm::vec3 vec3_member(const json& o, const char* key, glm::vec3 fallback) {
    // A missing member and an explicit null both give the fallback, while a list of two numbers is
    // refused.
    const json& v = jm::member(o, key);
    if (v.is_null()) return fallback;
    if (!v.is_array() || v.size() != 3) throw JsonMemberError(key, "three numbers", v);
    return jm::vec3(o, key, fallback, true);
}

// The value's "name" must be the local item's: lists that differ between
// copies must not move a wrong item.
void require_name(const json& o, const std::string& local) {
    // A missing name is read as an empty one, so it matches only an item that has no name here
    // either.
    if (jm::text(o, "name", "") != local) throw BadValue("the item at that index has another name here");
}

// Works in two passes: first every member is read and checked into locals, then the model is
// written. A throw in the first pass therefore leaves the model untouched. The caller has already
// checked the index.
void apply_model(size_t i, const json& value) {
    const json& o = object_value(value);
    SceneMesh& m = scene_models[i];
    require_name(o, m.name);
    // Absent members take fixed defaults rather than the current values: a value with just "name"
    // and "pos" also sets the scale and the opacity to 1 and makes the model visible.
    const glm::vec3 pos = vec3_member(o, "pos", glm::vec3(0.0f));
    const glm::vec3 rot = vec3_member(o, "rot", glm::vec3(0.0f));
    const float scale = jm::number(o, "scale", 1.0f);
    const glm::vec3 pivot = vec3_member(o, "pivot", glm::vec3(0.0f));
    const bool visible = jm::boolean(o, "visible", true);
    const float opacity = jm::number(o, "opacity", 1.0f);
    const json& box = jm::object_member(o, "bboxOverride");
    // Without an override in the value the local bounds stay as they are; only bboxOverrideOn goes
    // off.
    glm::vec3 lo = m.bboxLo, hi = m.bboxHi;
    if (!box.is_null()) {
        lo = vec3_member(box, "lo", glm::vec3(0.0f));
        hi = vec3_member(box, "hi", glm::vec3(0.0f));
    }
    m.trsPos = pos;
    m.trsEuler = rot;
    m.trsScale = scale;
    m.pivot = pivot;
    m.visible = visible;
    m.opacity = opacity;
    m.bboxOverrideOn = !box.is_null();
    m.bboxLo = lo;
    m.bboxHi = hi;
}

// Null puts the part back to a default edit and shows it. The name is compared first, so an index
// that means another part in this copy changes nothing.
void apply_node(size_t i, size_t node, const json& value) {
    SceneMesh& m = scene_models[i];
    NodeEdit e;
    bool hidden = false;
    if (!value.is_null()) {
        const json& o = object_value(value);
        require_name(o, node_name(m, node));
        e.pos = vec3_member(o, "pos", glm::vec3(0.0f));
        e.euler = vec3_member(o, "rot", glm::vec3(0.0f));
        e.scale = vec3_member(o, "scale", glm::vec3(0.0f));
        e.pivotOffset = vec3_member(o, "pivot", glm::vec3(0.0f));
        hidden = jm::boolean(o, "hidden", false);
    }
    // The arrays are not grown here: an index past the end of either one is left out.
    if (node < m.nodeEdits.size()) m.nodeEdits[node] = e;
    if (node < m.nodeHidden.size()) m.nodeHidden[node] = hidden ? 1 : 0;
    // Comes last because it has to see both the new edit and the new hidden flag.
    update_model_nodes(m);
}

// Replaces the part tree of a model. The name check runs before the tree is handed over, so a
// value meant for another model does not reach the reader.
void apply_hierarchy(size_t i, const json& value) {
    SceneMesh& m = scene_models[i];
    json tree;  // null: the tree as imported
    if (!value.is_null()) {
        const json& o = object_value(value);
        require_name(o, m.name);
        tree = jm::object_member(o, "tree");
    }
    if (!model_hierarchy_from_json(m, tree)) throw BadValue("the part tree does not fit the model");
    // The selection may name a part that the new tree no longer has, so it is cleared when it has
    // become invalid.
    if (!item_ref_is_valid(selection)) selection = ItemRef{ItemKind::none, -1, -1, 0};
}

// A peer's media id is used only when it needs no file (a built-in or
// procedural id) or names an entry of this copy's own media library: a
// peer's text never becomes a file path that this copy would open.
void require_media_id(const std::string& id) {
    if (!is_library_ref(id) && !find_media_entry(media_library, id))
        throw BadValue("the media id is not in the media library here");
}

// Checks all mappings into a new list and calls the reader once at the end, so one bad entry
// refuses the whole op and leaves the textures alone. Null or a missing "maps" hands the reader an
// empty list.
void apply_textures(size_t i, const json& value) {
    SceneMesh& m = scene_models[i];
    json maps = json::array();
    if (!value.is_null()) {
        const json& o = object_value(value);
        require_name(o, m.name);
        const json& list = jm::array_member(o, "maps");
        if (!list.is_null())
            for (const json& e : list) {
                if (!e.is_object()) throw JsonMemberError("maps[]", "an object", e);
                // -1 means the texture of the whole model, as in texture_hash. Any other number
                // has to be a part of the local tree, and its name has to match too.
                const int64_t node = jm::integer<int64_t>(e, "node", -1);
                if (node != -1) {
                    if (node < 0 || node >= int64_t(m.hierarchy.size())) throw BadValue("no such part");
                    require_name(e, node_name(m, size_t(node)));
                }
                // The mapping reader takes a wrongly typed member as its
                // default; from a peer such a value is refused instead.
                jm::integer<int32_t>(e, "mapping", 0);
                jm::number(e, "tile", 1.0f);
                jm::number(e, "rotation", 0.0f);
                vec3_member(e, "tint", glm::vec3(1.0f));
                const std::string id = jm::text(jm::object_member(e, "tex"), "ref", "");
                require_media_id(id);
                // Only the id goes on: a file reference beside it is never looked up.
                json clean = e;
                clean["tex"] = json{{"ref", id}};
                maps.push_back(std::move(clean));
            }
    }
    texture_maps_from_json(m, maps, nullptr);
}

// Null changes nothing: session_state_keys lists "env" every time, so the key does not vanish. The
// three globals are set after the last check, so a refused value leaves the old sky complete.
void apply_environment(const json& value) {
    if (value.is_null()) return;
    const json& o = object_value(value);
    const std::string sky = jm::text(o, "sky", "");
    require_media_id(sky);
    const float rotation = jm::number(o, "rotation", 0.0f);
    const float brightness = jm::number(o, "brightness", 1.0f);
    sky_name = sky;
    sky_rotation = rotation;
    sky_brightness = brightness;
}

// Compares the written forms, so two signatures are the same when signature_to_json gives the same
// members for both.
bool same_signature(const ReviewSignature& a, const ReviewSignature& b) {
    return signature_to_json(a) == signature_to_json(b);
}

// Why the host refuses a guest's review session, or null when it may take
// it. The guest signs only under its own participant name; the others'
// signatures stay as they are unless they all go at once, as a Reject or a
// signature on a changed record clears them. The record locks only when
// every approver has signed.
const char* guest_review_refusal(const ReviewSession& now, const ReviewSession& in, const std::string& guest) {
    // Collects the signatures that are not the guest's own. With an empty guest name every
    // signature counts as someone else's, so a guest without a name cannot add one. The pointers
    // lead into the two sessions and are used only within this call.
    const auto others = [&](const ReviewSession& s) {
        std::vector<const ReviewSignature*> out;
        for (const ReviewSignature& g : s.signatures)
            if (guest.empty() || g.approver != guest) out.push_back(&g);
        return out;
    };
    const std::vector<const ReviewSignature*> kept = others(in), had = others(now);
    // All the others' signatures are gone. That is accepted in two cases: status goes from 2 to 1
    // with no signature left at all, or at least one old signature no longer matches the current
    // record hashes. In the second case the guest's own new signature may already be in the list.
    if (kept.empty() && !had.empty()) {
        const bool rejected = now.status == 2 && in.status == 1 && in.signatures.empty();
        const std::string fnv = record_hash(), sha = record_sha256();
        const bool stale = std::any_of(now.signatures.begin(), now.signatures.end(),
                                       [&](const ReviewSignature& g) { return !signature_current(g, fnv, sha); });
        if (!rejected && !stale) return "only a Reject or a changed record clears the signatures";
    } else {
        // Otherwise the others' signatures have to be the same ones in the same order: if A and B
        // had signed, then A alone, B before A, or an altered A are all refused.
        if (kept.size() != had.size()) return "a guest signs only under its own name";
        for (size_t k = 0; k < kept.size(); ++k)
            if (!same_signature(*kept[k], *had[k])) return "a guest signs only under its own name";
    }
    // Checked only on the step into status 3, so a session that is already locked is not held to
    // it again.
    if (in.status == 3 && now.status != 3) {
        for (const ReviewApprover& a : in.approvers)
            if (std::none_of(in.signatures.begin(), in.signatures.end(),
                             [&](const ReviewSignature& g) { return g.approver == a.name; }))
                return "the record locks only when every approver has signed";
        // The loop above finds nothing to object to in an empty approver list, so that case needs
        // its own test.
        if (in.approvers.empty()) return "the record locks only when every approver has signed";
    }
    return nullptr;
}

// Replaces the whole session. Only a guest's change goes through the refusal check.
void apply_review_session(const json& value, bool from_guest, const std::string& guest) {
    if (value.is_null()) return;
    ReviewSession in = review_session_from_json(object_value(value));
    // Has to run before the assignment below, because it compares the incoming session with the
    // one still in place.
    if (from_guest)
        if (const char* why = guest_review_refusal(review_session, in, guest)) throw BadValue(why);
    review_session = std::move(in);
    ++review_generation;
}

// Takes over visibility and placement. Every member is read and checked before the first change,
// so a refused value leaves the cloud as it was.
void apply_cloud(size_t i, const json& value) {
    const json& o = object_value(value);
    SceneCloud& c = scene_clouds[i];
    require_name(o, c.name);
    const bool visible = jm::boolean(o, "visible", true);
    const json& h = jm::array_member(o, "H");
    if (!h.is_null()) {
        if (h.size() != 16) throw JsonMemberError("H", "16 numbers", h);
        // mat4_from_json is reached only with sixteen entries that are all numbers.
        for (const json& e : h)
            if (!e.is_number()) throw JsonMemberError("H[]", "a number", e);
    }
    const bool pending = jm::boolean(o, "pending", false);
    // The point masks are marked for renewal only when the visibility really changes.
    if (visible != c.visible) {
        c.visible = visible;
        point_masks_dirty = true;
    }
    const CollabSession& s = collab_session;
    // A cloud without an entry in cloud_refs or cloud_bases uses the identity for it.
    const glm::mat4 r = i < s.cloud_refs.size() ? s.cloud_refs[i] : glm::mat4(1.0f);
    const glm::mat4 b = i < s.cloud_bases.size() ? s.cloud_bases[i] : glm::mat4(1.0f);
    const glm::mat4 world = h.is_null() ? glm::mat4(1.0f) : mat4_from_json(h);
    // Solves world = r * edit * c.matrix * inverse(b) for edit. The factors have to stay in this
    // order, since matrix products do not commute. When r, b and c.matrix are all the identity,
    // the edit is simply the received world matrix.
    const glm::mat4 edit = glm::inverse(r) * world * b * glm::inverse(c.matrix);
    set_cloud_transform_from_matrix(int32_t(i), edit, !pending);
}

// Null deletes the view, and deleting one that is not here is no error. Otherwise the view is
// replaced where it stands or, when new, added at the end until a "vo" op puts it in its place.
void apply_view(uint32_t uid, const json& value) {
    if (value.is_null()) {
        const auto it = std::find_if(saved_views.begin(), saved_views.end(), [&](const SavedView& v) { return v.uid == uid; });
        if (it != saved_views.end()) {
            saved_views.erase(it);
            // Erasing shifts the later views, so an index kept from before could point at another
            // view.
            current_view_index = -1;
        }
        return;
    }
    SavedView view = saved_view_from_json(object_value(value));
    // The uid comes from the key and overrides whatever the value says.
    view.uid = uid;
    for (SavedView& v : saved_views)
        if (v.uid == uid) {
            v = std::move(view);
            return;
        }
    saved_views.push_back(std::move(view));
}

// Reorders the views without adding or losing one. With 5, 7, 9 here and 9, 5, 12 received, the
// result is 9, 5, 7: the unknown 12 is passed over, and 7, which the sender did not name, goes to
// the end.
void apply_view_order(const json& value) {
    if (value.is_null()) return;
    if (!value.is_array()) throw BadValue("the view order is not a list");
    // The uids are read completely before saved_views is moved from. A throw after that move would
    // leave the list of views empty.
    std::vector<uint32_t> order;
    for (const json& e : value) {
        if (!e.is_number_unsigned() && !e.is_number_integer()) throw JsonMemberError("vo[]", "a number", e);
        order.push_back(jm::to_integer<uint32_t>(e, "vo[]"));
    }
    std::vector<SavedView> sorted, rest = std::move(saved_views);
    for (uint32_t uid : order) {
        // apply_session_state accepts no key with uid 0, so 0 names no shared view; views that
        // have it stay in rest and go to the end.
        if (uid == 0) continue;
        const auto it = std::find_if(rest.begin(), rest.end(), [&](const SavedView& v) { return v.uid == uid; });
        if (it == rest.end()) continue;
        // Taking the view out of rest also makes a uid that is listed twice count just once.
        sorted.push_back(std::move(*it));
        rest.erase(it);
    }
    for (SavedView& v : rest) sorted.push_back(std::move(v));
    saved_views = std::move(sorted);
    current_view_index = -1;
}

// Null deletes the issue; any other value replaces the issue with this uid in place or adds it at
// the end.
void apply_issue(uint32_t uid, const json& value) {
    const auto found = std::find_if(review_issues.begin(), review_issues.end(), [&](const ReviewIssue& i) { return i.uid == uid; });
    if (value.is_null()) {
        if (found != review_issues.end()) {
            review_issues.erase(found);
            current_issue = -1;
        }
        return;
    }
    ReviewIssue issue = review_issue_from_json(object_value(value), AnchorForm::session);
    issue.uid = uid;
    // Copied out first, because issue is moved from before the number is needed.
    const int32_t number = issue.number;
    if (found != review_issues.end()) *found = std::move(issue);
    else review_issues.push_back(std::move(issue));
    // Keeps the next local number above the received one: after issue 12 a counter at 10 becomes
    // 13, while one at 20 stays.
    if (next_issue_number < number + 1) next_issue_number = number + 1;
}

// Builds the measurement completely before touching the list, so a value that is refused halfway
// leaves the old one in place.
void apply_measurement(uint32_t uid, const json& value) {
    const auto found = std::find_if(measurements.begin(), measurements.end(), [&](const MeasResult& m) { return m.uid == uid; });
    if (value.is_null()) {
        if (found != measurements.end()) measurements.erase(found);
        return;
    }
    const json& o = object_value(value);
    MeasResult m;
    m.mode = jm::integer<uint32_t>(o, "mode", 0);
    m.label = jm::text(o, "label", "");
    const json& pts = jm::array_member(o, "pts");
    if (!pts.is_null())
        for (const json& p : pts) {
            // A point that is not three numbers becomes the origin instead of being dropped, so
            // the points after it keep their index, by which anchors and points belong together.
            bool numbers = p.is_array() && p.size() == 3;
            if (numbers)
                for (const json& e : p) numbers = numbers && e.is_number();
            m.pts.push_back(numbers ? glm::vec3(jm::to_float(p[0].get<double>()), jm::to_float(p[1].get<double>()),
                                                jm::to_float(p[2].get<double>()))
                                    : glm::vec3(0.0f));
        }
    m.value = jm::number(o, "value", 0.0f);
    m.value2 = jm::number(o, "value2", 0.0f);
    m.radius = jm::number(o, "radius", 0.0f);
    m.center = vec3_member(o, "center", glm::vec3(0.0f));
    m.normal = vec3_member(o, "normal", glm::vec3(0.0f));
    m.axis = vec3_member(o, "axis", glm::vec3(0.0f));
    const json& anchors = jm::array_member(o, "anchors");
    if (!anchors.is_null())
        for (const json& a : anchors) {
            if (!a.is_object()) throw JsonMemberError("anchors[]", "an object", a);
            m.anchors.push_back(anchor_from_json(a));
        }
    m.recompute = jm::integer<int32_t>(o, "recompute", 0);
    m.uid = uid;
    if (found != measurements.end()) *found = std::move(m);
    else measurements.push_back(std::move(m));
}

// A list reader's outcome: ok, or where and why not.
template <class Read>
void require_read(const Read& read) {
    // Turns the outcome of a list reader into an exception, so its error text ends up in the same
    // log line as other refusals.
    if (!read.ok) throw BadValue(read.error);
}

// The value as a list for the list keys: null empties the list.
const json& list_value(const json& value) {
    // Static because a reference to it is returned. Null arrives when a key has vanished at the
    // sender, for example "cal" after its last callout is deleted.
    static const json empty = json::array();
    if (value.is_null()) return empty;
    if (!value.is_array()) throw BadValue("the value is not a list");
    return value;
}

// Handles the whole keys except "rs", which apply_session_state sends to apply_review_session
// because it needs to know about the guest. List keys take null as an empty list; "s", "vo", "env"
// and "lit" ignore it, since session_state_keys lists those every time.
void apply_whole(const std::string& key, const json& value) {
    if (key == "spl") {
        require_read(spline_from_json(list_value(value)));
    } else if (key == "exp") {
        require_read(explodes_from_json(list_value(value)));
    } else if (key == "jnt") {
        require_read(joint_from_json(list_value(value)));
    } else if (key == "cal") {
        require_read(callouts_from_json(list_value(value)));
    } else if (key == "proc") {
        require_read(procedure_from_json(list_value(value)));
    } else if (key == "f") {
        // Null goes on to the folder reader as it is; only other values have to be an object.
        if (!value.is_null()) object_value(value);
        if (!apply_folders_section(value)) throw BadValue("the folders could not be read");
    } else if (key == "s") {
        if (value.is_null()) return;
        section_state = section_box_from_json(object_value(value));
    } else if (key == "vo") {
        apply_view_order(value);
    } else if (key == "env") {
        apply_environment(value);
    } else if (key == "lit") {
        if (value.is_null()) return;
        scene_lighting_from_json(object_value(value));
    } else if (key == "cam") {
        // Read into a local list first, so a throwing reader leaves the present cameras alone.
        std::vector<SceneCamera> list = scene_cameras_from_json(list_value(value));
        scene_cameras = std::move(list);
        // The selection is an index and is dropped only when it lies past the new end: index 3
        // with three cameras left becomes -1.
        if (selected_camera >= int32_t(scene_cameras.size())) selected_camera = -1;
    } else if (key == "snd") {
        std::vector<SceneSound> list = sound_from_json(list_value(value));
        scene_sounds = std::move(list);
        if (selected_sound >= int32_t(scene_sounds.size())) selected_sound = -1;
    } else if (key == "pip") {
        pip_from_json(list_value(value));
    }
}

// A key as it may be logged: peers' text, cut short and without controls.
std::string loggable(const std::string& key) {
    // At most 24 bytes are kept, which also bounds the length of the log line.
    std::string k = key.substr(0, 24);
    for (char& ch : k)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f || ch == '"') ch = ' ';
    return k;
}

}  // namespace

// A binary search, which works only while entries is in byte order, as session_state_keys leaves
// it. The pointer is valid until entries changes.
const StateKeys::Entry* StateKeys::find(const std::string& key) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, const std::string& k) { return e.first < k; });
    return it != entries.end() && it->first == key ? &*it : nullptr;
}

// For keys that have to exist: a missing one throws instead of giving a hash.
uint64_t StateKeys::at(const std::string& key) const {
    const Entry* e = find(key);
    if (!e) throw std::out_of_range("no state key " + key);
    return e->second;
}

std::map<std::string, uint64_t> StateKeys::map() const {
    std::map<std::string, uint64_t> out;
    // The entries are already sorted, so the end is the right hint each time and no search is
    // needed.
    for (const Entry& e : entries) out.emplace_hint(out.end(), e.first, e.second);
    return out;
}

namespace {

// The key walk runs ten times a second over every part edit, so it keeps
// its keys in one vector, already in byte order: each group of keys is
// appended in the order its keys sort (small groups sorted where they are
// made, the part keys produced in order), and the groups follow each other
// in the order of their prefixes.
class KeyWalk {
public:
    // Keeps a reference to the caller's vector, which has to outlive the walk.
    explicit KeyWalk(std::vector<StateKeys::Entry>& out) : out_(out) {}
    void add(const char* key, uint64_t h) { out_.emplace_back(key, h); }
    // "p" + number, for the group's prefix p ("m:", "c:", ...).
    void add(const char* prefix, uint64_t number, uint64_t h) {
        // Room for the two prefix characters and the 20 digits of the largest 64-bit number.
        char text[32];
        const size_t n = std::strlen(prefix);
        std::memcpy(text, prefix, n);
        const auto end = std::to_chars(text + n, text + sizeof text, number).ptr;
        out_.emplace_back(std::string(text, size_t(end - text)), h);
    }
    // Makes "n:<model>:<part>". The first number may end at offset 24 at the latest; since 2 + 20
    // digits reach offset 22, the colon and the second number still fit into 48. The keys are not
    // sorted afterwards, so the caller has to supply them in byte order.
    void add_node(size_t model, size_t node, uint64_t h) {
        char text[48] = {'n', ':'};
        char* end = std::to_chars(text + 2, text + 24, model).ptr;
        *end++ = ':';
        end = std::to_chars(end, text + sizeof text, node).ptr;
        out_.emplace_back(std::string(text, size_t(end - text)), h);
    }
    // Opens a group whose keys come in any order; close_group sorts it.
    void open_group() { group_ = out_.size(); }
    void close_group() {
        // Sorts from the start of the group only, so the groups before it stay put. It is needed
        // because items come in list order while "c:10" sorts before "c:2". There is one start
        // mark, so groups cannot be nested.
        std::sort(out_.begin() + std::ptrdiff_t(group_), out_.end(),
                  [](const StateKeys::Entry& a, const StateKeys::Entry& b) { return a.first < b.first; });
    }

private:
    std::vector<StateKeys::Entry>& out_;
    size_t group_ = 0;
};

// 0 .. n-1 in the byte order of their decimal texts (0, 1, 10, 100, 11, ...,
// 2, 20, ...), without making the texts.
void decimal_order(size_t n, std::vector<uint32_t>& out) {
    // Walks the numbers like a tree of digits: first one digit deeper, then on to the next number,
    // going up when a branch ends. For n = 12 the result is 0, 1, 10, 11, 2, 3 and so on up to 9.
    out.clear();
    if (n == 0) return;
    out.reserve(n);
    out.push_back(0);
    const uint64_t last = n - 1;
    uint64_t cur = 1;
    for (uint64_t k = 1; k <= last; ++k) {
        out.push_back(uint32_t(cur));
        if (cur * 10 <= last) {
            cur *= 10;
        } else {
            // No deeper number fits. At the last number the final digit is dropped first, so 11
            // becomes 1 and then 2. Trailing zeros after the step also mean going up: 19 becomes
            // 20 and then 2, because "2" sorts before "20".
            if (cur >= last) cur /= 10;
            cur += 1;
            while (cur % 10 == 0) cur /= 10;
        }
    }
}

// Model indices in the order of their texts followed by a colon, as the
// part keys "n:<model>:<part>" sort ("n:10:0" before "n:1:0").
std::vector<size_t> models_in_part_key_order() {
    // Spline outputs are left out, as in shared_model, so their parts get no keys. The colon is
    // part of the sorted text because it sorts after the digits.
    std::vector<std::pair<std::string, size_t>> named;
    for (size_t i = 0; i < scene_models.size(); ++i)
        if (scene_models[i].splineUseId == 0) named.emplace_back(std::to_string(i) + ":", i);
    std::sort(named.begin(), named.end());
    std::vector<size_t> out;
    for (const auto& [text, i] : named) out.push_back(i);
    return out;
}

// Hashes the fields directly instead of writing the value, which keeps the frequent walk cheap. It
// has to cover what model_value sends: a field that is only there would not be sent when it alone
// changes.
uint64_t model_hash(const SceneMesh& m) {
    StateHash st;
    st.vec3(&m.trsPos.x);
    st.vec3(&m.trsEuler.x);
    st.f32(m.trsScale);
    st.flag(m.visible);
    st.f32(m.opacity);
    st.vec3(&m.pivot.x);
    st.flag(m.bboxOverrideOn);
    st.vec3(&m.bboxLo.x);
    st.vec3(&m.bboxHi.x);
    st.text(m.name);
    return st.h;
}

// Covers the same fields as node_value. The part's name is included, so renaming an edited part
// also sends it again.
uint64_t node_hash(const SceneMesh& m, size_t n) {
    StateHash st;
    if (n < m.nodeEdits.size()) {
        const NodeEdit& e = m.nodeEdits[n];
        st.vec3(&e.pos.x);
        st.vec3(&e.euler.x);
        st.vec3(&e.scale.x);
        st.vec3(&e.pivotOffset.x);
    }
    st.flag(n < m.nodeHidden.size() && m.nodeHidden[n]);
    st.text(node_name(m, n));
    return st.h;
}

// The mappings field by field, in the order the value lists them.
uint64_t texture_hash(const SceneMesh& m) {
    StateHash st;
    st.text(m.name);
    // Mappings without a texture are passed over. The part index goes in with each one, so moving
    // a texture from one part to another changes the hash even if the rest is equal.
    const auto mapping = [&](const TextureMapping& t, int32_t node) {
        if (t.ref.empty()) return;
        st.i32(node);
        st.text(t.ref);
        st.i32(t.mapping);
        st.f32(t.tile);
        st.f32(t.rotation);
        st.vec3(&t.tint.x);
        if (node >= 0) st.text(node_name(m, size_t(node)));
    };
    mapping(m.modelTexture, -1);
    for (size_t n = 0; n < m.nodeTextures.size(); ++n) mapping(m.nodeTextures[n], int32_t(n));
    return st.h;
}

uint64_t cloud_hash(size_t i) {
    const SceneCloud& c = scene_clouds[i];
    StateHash st;
    st.flag(c.visible);
    const glm::mat4 w = cloud_world_matrix(i);
    // Entries are rounded to five decimals, because a matrix that went through the inversions in
    // apply_cloud comes back with small float errors. 1.000001 and 1.0 both give 100000, so such a
    // difference does not count as a change.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) st.f32(std::round(w[col][row] * 100000.0f));
    st.flag(cloud_transform_changed(c));
    st.text(c.name);
    return st.h;
}

// Includes the comments and their views, since an issue travels as one value: a new comment sends
// the whole issue again.
uint64_t issue_hash(const ReviewIssue& i) {
    StateHash st;
    st.u32(uint32_t(i.number));
    st.text(i.title);
    st.text(i.author);
    st.text(i.date);
    st.text(i.assignee);
    st.i32(i.status);
    st.i32(i.priority);
    st.i32(i.outcome);
    st.text(i.decisionSummary);
    st.text(i.decisionRevision);
    st.text(i.geomHash);
    st.flag(i.revisionFlag);
    for (uint32_t b : i.blockedBy) st.u32(b);
    for (const IssueComment& c : i.comments) {
        st.text(c.author);
        st.text(c.date);
        st.text(c.body);
        st.flag(c.system);
        st.i32(int32_t(c.parentId));
        if (c.hasView) saved_view_hash(st, c.view);
    }
    // The position counts only for anchor kind 0. With any other kind the anchor's object and
    // local point stand for the place, and a change of pos alone sends nothing.
    if (i.anchor.kind == 0) st.vec3(&i.pos.x);
    st.u32(i.anchor.kind);
    st.i32(i.anchor.object);
    st.vec3(&i.anchor.local.x);
    saved_view_hash(st, i.view);
    return st.h;
}

uint64_t measurement_hash(const MeasResult& m) {
    StateHash st;
    st.text(m.label);
    st.u32(m.mode);
    // With anchors the points are left out, so points that change while the anchors stay the same
    // send nothing. Results such as value, radius and center are not hashed in either case.
    if (m.anchors.empty()) {
        for (const glm::vec3& p : m.pts) st.vec3(&p.x);
    } else {
        for (const MeasAnchor& a : m.anchors) {
            st.u32(a.kind);
            st.i32(a.object);
            st.vec3(&a.local.x);
        }
    }
    return st.h;
}

// Hashes the very value that would be sent, so no field can be forgotten, at the price of writing
// that value on each walk. The list keys therefore call it only when their list is not empty.
uint64_t dump_hash(const char* key) {
    StateHash st;
    st.json_value(write_session_state(key));
    return st.h;
}

}  // namespace

// Lists the keys of what is shared now, each with its hash. Items in their default state have no
// key, and that absence is what later makes send_session_ops send null. The result has to be in
// byte order, because StateKeys::find and send_session_ops both rely on it; a new key has to be
// added at its sorted place.
StateKeys session_state_keys() {
    StateKeys keys;
    KeyWalk walk(keys.entries);
    // Groups in the byte order of their keys: "c:" < "cal" < "cam" < "env" <
    // "exp" < "f" < "h:" < "i:" < "jnt" < "lit" < "m:" < "n:" < "pip" <
    // "proc" < "rs" < "s" < "snd" < "spl" < "t:" < "v:" < "vo" < "x:".
    walk.open_group();
    for (size_t i = 0; i < scene_clouds.size(); ++i) walk.add("c:", i, cloud_hash(i));
    walk.close_group();
    if (!callouts.empty()) walk.add("cal", dump_hash("cal"));
    if (!scene_cameras.empty()) walk.add("cam", dump_hash("cam"));
    {
        StateHash st;
        st.text(sky_name);
        st.f32(sky_rotation);
        st.f32(sky_brightness);
        walk.add("env", st.h);
    }
    if (!explodes.empty()) walk.add("exp", dump_hash("exp"));
    if (!scene_folders.empty()) walk.add("f", dump_hash("f"));
    walk.open_group();
    for (size_t i = 0; i < scene_models.size(); ++i)
        if (shared_model(int64_t(i)) && hierarchy_differs_from_source(scene_models[i])) {
            // Only trees that differ from the source get here, so an untouched model costs no
            // serialising and has no "h:" key.
            StateHash st;
            st.json_value(hierarchy_value(scene_models[i]));
            walk.add("h:", i, st.h);
        }
    walk.close_group();
    walk.open_group();
    for (const ReviewIssue& i : review_issues) walk.add("i:", i.uid, issue_hash(i));
    walk.close_group();
    if (!joints.empty()) walk.add("jnt", dump_hash("jnt"));
    walk.add("lit", dump_hash("lit"));
    walk.open_group();
    for (size_t i = 0; i < scene_models.size(); ++i)
        if (shared_model(int64_t(i))) walk.add("m:", i, model_hash(scene_models[i]));
    walk.close_group();
    {
        // Shared by all models and rebuilt only for a larger one. An order made for 12 parts also
        // serves a model with 5: leaving out the numbers from 5 up gives 0, 1, 2, 3, 4, still in
        // byte order.
        std::vector<uint32_t> order;
        for (size_t i : models_in_part_key_order()) {
            const SceneMesh& m = scene_models[i];
            if (order.size() < m.hierarchy.size()) decimal_order(m.hierarchy.size(), order);
            for (uint32_t n : order)
                if (n < m.hierarchy.size() && node_shared(m, n)) walk.add_node(i, n, node_hash(m, n));
        }
    }
    if (any_pip_on()) walk.add("pip", dump_hash("pip"));
    if (!procedures.empty()) walk.add("proc", dump_hash("proc"));
    walk.add("rs", dump_hash("rs"));
    {
        StateHash st;
        hash_section(st, section_state);
        // Added here and not in hash_section, which saved views use too and whose hash does not
        // take the box rotation.
        st.vec3(&section_state.boxEuler.x);
        walk.add("s", st.h);
    }
    if (!scene_sounds.empty()) walk.add("snd", dump_hash("snd"));
    if (!splines.empty()) walk.add("spl", dump_hash("spl"));
    walk.open_group();
    for (size_t i = 0; i < scene_models.size(); ++i)
        if (has_textures(scene_models[i])) walk.add("t:", i, texture_hash(scene_models[i]));
    walk.close_group();
    walk.open_group();
    // Gathers the uids in list order while the "v:" keys get sorted, so moving a view changes "vo"
    // and leaves the hash of each view alone.
    StateHash order;
    for (const SavedView& v : saved_views) {
        StateHash st;
        saved_view_hash(st, v);
        walk.add("v:", v.uid, st.h);
        order.u32(v.uid);
    }
    walk.close_group();
    // Present even without views, so the key does not vanish when the last view is deleted.
    walk.add("vo", order.h);
    walk.open_group();
    for (const MeasResult& m : measurements) walk.add("x:", m.uid, measurement_hash(m));
    walk.close_group();
    return keys;
}

// The counterpart of apply_session_state. Null is the answer both for a malformed key and for an
// item that is not here, and in an op null means that the key has gone.
json write_session_state(const std::string& key) {
    const ParsedKey k = parse_key(key);
    if (!k.ok) return nullptr;
    if (!k.whole.empty()) {
        const std::string& w = k.whole;
        if (w == "f") return folders_to_json();
        if (w == "s") return section_box_to_json(section_state);
        if (w == "vo") return view_order();
        if (w == "spl") return spline_to_json();
        if (w == "exp") return explodes_to_json();
        if (w == "jnt") return joint_to_json();
        if (w == "cal") return callouts_to_json();
        if (w == "proc") return procedure_to_json();
        if (w == "env") return environment_value();
        if (w == "lit") return scene_lighting_to_json();
        if (w == "cam") return scene_cameras_to_json(scene_cameras);
        if (w == "snd") return sound_to_json(scene_sounds);
        if (w == "pip") return pip_to_json();
        if (w == "rs") return review_session_to_json(review_session);
        return nullptr;
    }
    if (k.prefix == "m:") return shared_model(k.a) ? model_value(scene_models[size_t(k.a)]) : json();
    if (k.prefix == "h:") return shared_model(k.a) ? hierarchy_value(scene_models[size_t(k.a)]) : json();
    if (k.prefix == "n:") {
        if (!shared_model(k.a)) return nullptr;
        const SceneMesh& m = scene_models[size_t(k.a)];
        return k.b >= 0 && k.b < int64_t(m.hierarchy.size()) ? node_value(m, size_t(k.b)) : json();
    }
    if (k.prefix == "t:") {
        // Any model will do here, spline outputs included, but one without textures gives null,
        // matching the missing "t:" key.
        if (!valid_model(k.a) || !has_textures(scene_models[size_t(k.a)])) return nullptr;
        return texture_value(scene_models[size_t(k.a)]);
    }
    if (k.prefix == "c:") return valid_cloud(k.a) ? cloud_value(size_t(k.a)) : json();
    if (k.prefix == "v:") {
        const SavedView* v = view_by_uid(uint32_t(k.a));
        return v ? saved_view_to_json(*v) : json();
    }
    if (k.prefix == "i:") {
        const ReviewIssue* i = issue_by_uid(uint32_t(k.a));
        return i ? review_issue_to_json(*i, AnchorForm::session) : json();
    }
    if (k.prefix == "x:") {
        const MeasResult* m = measurement_by_uid(uint32_t(k.a));
        return m ? measurement_value(*m) : json();
    }
    return nullptr;
}

// Applies one op and returns whether it was accepted. Everything thrown by the checks and readers
// ends in the catch below, so one bad op does not stop the others in a message. The guest's name
// matters only for "rs", where it decides whose signature may change.
bool apply_session_state(const std::string& key, const json& value, bool from_guest, const std::string& guest_name) {
    const ParsedKey k = parse_key(key);
    try {
        if (!k.ok) throw BadValue("no such key");
        // A signed review is read-only for guests: the host decides.
        if (from_guest && (k.prefix == "i:" || k.whole == "rs") && !review_accepts_guest_change(session_role.role))
            throw BadValue("the review is signed");
        if (k.whole == "rs") {
            apply_review_session(value, from_guest, guest_name);
        } else if (!k.whole.empty()) {
            apply_whole(k.whole, value);
        } else if (k.prefix == "m:" || k.prefix == "h:" || k.prefix == "n:") {
            // Spline outputs are refused like missing models. A null for "m:", and likewise for
            // "c:", is accepted but changes nothing, since ops do not remove models or clouds.
            if (!shared_model(k.a)) throw BadValue("no such model");
            SceneMesh& m = scene_models[size_t(k.a)];
            if (k.prefix == "m:") {
                if (!value.is_null()) apply_model(size_t(k.a), value);
            } else if (k.prefix == "h:") {
                apply_hierarchy(size_t(k.a), value);
            } else {
                if (k.b < 0 || k.b >= int64_t(m.hierarchy.size())) throw BadValue("no such part");
                apply_node(size_t(k.a), size_t(k.b), value);
            }
        } else if (k.prefix == "t:") {
            if (!valid_model(k.a)) throw BadValue("no such model");
            apply_textures(size_t(k.a), value);
        } else if (k.prefix == "c:") {
            if (!valid_cloud(k.a)) throw BadValue("no such cloud");
            if (!value.is_null()) apply_cloud(size_t(k.a), value);
        } else if (k.prefix == "v:" || k.prefix == "x:" || k.prefix == "i:") {
            // Checked before the cast to 32 bits, which would otherwise turn 4294967297 into uid
            // 1.
            if (k.a <= 0 || k.a > int64_t(UINT32_MAX)) throw BadValue("no such uid");
            if (k.prefix == "v:") apply_view(uint32_t(k.a), value);
            else if (k.prefix == "x:") apply_measurement(uint32_t(k.a), value);
            else apply_issue(uint32_t(k.a), value);
        }
    } catch (const std::exception& e) {
        log_line("[collab] dropped the op \"" + loggable(key) + "\": " + e.what());
        return false;
    }
    // Reached by accepted ops only, including those whose null value was ignored.
    scene_modified = true;
    return true;
}

// Tests the form alone: "m:999" is known even when there is no such model.
bool session_state_key_known(const std::string& key) { return parse_key(key).ok; }

// Everything a copy needs to catch up, in key order. That order helps the receiver: "h:" comes
// before "n:" and "t:", so a changed tree is in place before ops name its parts, and the views
// come before "vo", which sorts them.
json full_session_ops() {
    json ops = json::array();
    for (const auto& [key, hash] : session_state_keys()) ops.push_back(json{{"k", key}, {"v", write_session_state(key)}});
    return ops;
}

// Applies the ops in the order received and sorts their keys into skipped, accepted and refused.
// Ops that are not objects or have no text key are passed over without a trace in the result.
ReceivedOps receive_session_ops(const json& ops, bool from_guest, const std::string& guest_name) {
    ReceivedOps out;
    if (!ops.is_array()) return out;
    std::vector<std::string> named;
    for (const json& op : ops) {
        if (!op.is_object()) continue;
        const json& k = jm::member(op, "k");
        if (!k.is_string() || k.get_ref<const std::string&>().empty()) continue;
        const std::string key = k.get<std::string>();
        if (!session_locks.moving_key.empty() && key == session_locks.moving_key) {
            out.skipped.push_back(key);  // the local drag wins
            continue;
        }
        const json& v = jm::member(op, "v");
        if (apply_session_state(key, v, from_guest, guest_name)) {
            // Rebuilt from the key and the value, so other members of the received op do not go
            // along.
            out.accepted.push_back(json{{"k", key}, {"v", v}});
            named.push_back(key);
        } else {
            out.refused.push_back(key);
        }
    }
    // One walk after all ops, so the hashes describe the final scene even when a later op changes
    // what an earlier one set.
    const StateKeys fresh = session_state_keys();
    // Only accepted keys are renewed. A local change under another key that has not been sent yet
    // keeps its old hash and is found by the next send_session_ops.
    for (const std::string& key : named) {
        const StateKeys::Entry* found = fresh.find(key);
        // The op has removed the item or put it back to its default. Forgetting the key here keeps
        // send_session_ops from reporting it as gone.
        if (!found) collab_session.op_hashes.erase(key);
        else collab_session.op_hashes[key] = found->second;
    }
    return out;
}

// Sends what differs from op_hashes and updates op_hashes on the way. Until ops_in_sync is set it
// does neither.
void send_session_ops() {
    CollabSession& s = collab_session;
    if (!s.ops_in_sync) return;
    const StateKeys fresh = session_state_keys();
    // Both lists are in key order: one walk over the two finds the changed,
    // the new and the vanished keys.
    json ops = json::array();
    std::vector<std::string> gone;
    auto old = s.op_hashes.begin();
    // With "env", "i:4", "m:0" stored and "env", "m:0", "m:1" fresh, "i:4" is passed over and is
    // gone, "m:0" is compared by hash, and "m:1" is new.
    for (const auto& [key, hash] : fresh) {
        while (old != s.op_hashes.end() && old->first < key) gone.push_back((old++)->first);
        if (old != s.op_hashes.end() && old->first == key) {
            if (old->second != hash) {
                ops.push_back(json{{"k", key}, {"v", write_session_state(key)}});
                old->second = hash;
            }
            ++old;
        } else {
            ops.push_back(json{{"k", key}, {"v", write_session_state(key)}});
            // The new key belongs right before old, and inserting into a map leaves that iterator
            // valid.
            s.op_hashes.emplace_hint(old, key, hash);
        }
    }
    // What is left sorts after the last fresh key, so it has vanished as well.
    for (; old != s.op_hashes.end(); ++old) gone.push_back(old->first);
    // Deletions follow the changed values in the message. They are erased here and not during the
    // walk, which still needed its place in the map.
    for (const std::string& key : gone) {
        ops.push_back(json{{"k", key}, {"v", nullptr}});
        s.op_hashes.erase(key);
    }
    if (ops.empty()) return;
    // By now op_hashes counts these ops as sent, so the next call sends only what changes after
    // this point.
    send_session_message(json{{"id", s.my_id}, {"ops", ops}, {"t", "ops"}});
}
