/*
 * Converts the global explode list to a JSON array and back. Writing walks the list once and
 * changes nothing. Reading first gathers pointers to the entries, builds each one into a local
 * vector, and moves that vector over the global list only after the last entry has parsed. A bad
 * member throws JsonMemberError out of the entry builder, and the list reader turns it into an
 * error text with the entry's index in front.
 */
#include "edit/explode_json.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "edit/explode.h"
#include "platform/json_members.h"
#include "platform/log.h"
#include "platform/uid.h"
#include "scene/items.h"

using nlohmann::json;

namespace {

// A number the JSON form can hold: a value that is not finite (which the
// library would write as null, unreadable next time) is written as 0.
double finite(float v) { return std::isfinite(v) ? double(v) : 0.0; }

std::string place(size_t i) { return "[" + std::to_string(i) + "]"; }

ExplodeState explode_from_entry(const json& e) {
    if (!e.is_object()) throw JsonMemberError("", "an object", e);
    namespace jm = json_members;
    ExplodeState x;
    x.name = "Explode";
    const int64_t uid = jm::integer<int64_t>(e, "uid", 0);
    // Accepts the full unsigned 32-bit range and keeps the bits, so 0xfedcba98 becomes a negative
    // int32_t. Zero, a negative number or anything above UINT32_MAX gives 0, which the next line
    // replaces with a new uid.
    x.uid = uid > 0 && uid <= int64_t(UINT32_MAX) ? int32_t(uint32_t(uid)) : 0;
    if (x.uid == 0) x.uid = int32_t(new_uid());
    x.name = jm::text(e, "name", x.name);
    x.model = jm::text(e, "model", "");
    x.node = jm::integer<int32_t>(e, "node", -1);
    x.mode = std::clamp(jm::integer<int32_t>(e, "mode", 0), 0, 1);
    x.spread = jm::number(e, "spread", 1.0f);
    x.dir = std::clamp(jm::integer<int32_t>(e, "dir", 0), 0, 3);
    // A "depth" that is present wins even when it is 0; "levels" is looked at only without it.
    if (jm::member(e, "depth").is_null()) x.depth = jm::boolean(e, "levels", false) ? 1 : 0;
    else x.depth = std::clamp(jm::integer<int32_t>(e, "depth", 0), 0, 2);
    x.lines = jm::boolean(e, "lines", true);
    x.pinned = jm::boolean(e, "pinned", false);
    x.applied = std::clamp(jm::number(e, "applied", 0.0f), 0.0f, 1.0f);

    const json& nodes = jm::array_member(e, "nodes");
    if (nodes.is_array())
        for (size_t i = 0; i < nodes.size(); ++i)
            x.nodes.push_back(jm::to_integer<int32_t>(nodes[i], "nodes" + place(i)));

    const json& offsets = jm::array_member(e, "offsets");
    if (offsets.is_array())
        for (size_t i = 0; i < offsets.size(); ++i) {
            const json& o = offsets[i];
            if (!o.is_array() || o.size() != 4) continue;  // not a [node, x, y, z]: skipped
            // The path is built before the conversions so that an error can name the element: a
            // bad y in the first entry reads "offsets[0][2]".
            const std::string at = "offsets" + place(i);
            const int32_t node = jm::to_integer<int32_t>(o[0], at + "[0]");
            glm::vec3 v;
            for (int k = 0; k < 3; ++k)
                v[k] = jm::to_float(jm::number_of(o[size_t(k + 1)], at + "[" + std::to_string(k + 1) + "]"));
            x.offsets[node] = v;  // a later entry for the node replaces an earlier one
        }
    return x;
}

}  // namespace

json explodes_to_json() {
    json list = json::array();
    for (const ExplodeState& x : explodes) {
        json nodes = json::array();
        for (int32_t n : x.nodes) nodes.push_back(n);
        json offsets = json::array();
        for (const auto& [n, o] : x.offsets) offsets.push_back(json::array({n, finite(o.x), finite(o.y), finite(o.z)}));
        // The uid goes out unsigned: a negative number would be refused by the reader and replaced
        // with a new uid.
        list.push_back(json{{"applied", finite(x.applied)},
                            {"depth", x.depth},
                            {"dir", x.dir},
                            {"lines", x.lines},
                            {"mode", x.mode},
                            {"model", x.model},
                            {"name", x.name},
                            {"node", x.node},
                            {"nodes", nodes},
                            {"offsets", offsets},
                            {"pinned", x.pinned},
                            {"spread", finite(x.spread)},
                            {"uid", uint32_t(x.uid)}});
    }
    return list;
}

ExplodesRead explodes_from_json(const json& value) {
    // Holds pointers into value, so no entry is copied before it is parsed.
    std::vector<const json*> entries;
    if (value.is_array() || value.is_object())
        for (const json& e : value) entries.push_back(&e);
    else if (!value.is_null())
        entries.push_back(&value);

    std::vector<ExplodeState> list;
    list.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        try {
            list.push_back(explode_from_entry(*entries[i]));
        } catch (const JsonMemberError& e) {
            // The text begins with the key, so a dot joins it to the index: "[1]" and "name: ..."
            // give "[1].name: ...".
            const std::string what = e.what();
            // A whole entry of the wrong kind has no key to name: ": expected ...".
            return ExplodesRead{false, place(i) + (what.rfind(':', 0) == 0 ? "" : ".") + what};
        }
    }
    // The only place where the list changes; each failure has returned before it.
    explodes = std::move(list);
    // With one entry left, index 1 is cleared and index 0 stays, whichever explode is now there.
    if (selected_explode >= int32_t(explodes.size())) selected_explode = -1;
    return {};
}

void apply_peer_explodes(const json& value) {
    const ExplodesRead read = explodes_from_json(value);
    if (!read.ok) log_line("[collab] explodes from the session not taken: " + read.error);
}
