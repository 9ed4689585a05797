/*
 * Turns the global callouts, joints and splines lists into JSON arrays and back. On reading, an
 * element passes through read_list to its own entry function, which fills a fresh object from the
 * keys present and defaults for the rest. Faults travel as DocumentValueError, gathering their
 * place on the way out through read_within, until reported turns them into a PartEditRead. The
 * global list is assigned only after the whole value has been read, so a fault leaves it as it
 * was. Splines take one step more: playing state is copied from the current list before that list
 * is replaced.
 */
#include "document/part_edit_sections.h"

#include <algorithm>
#include <cstdint>

#include "document/json_forms.h"
#include "platform/log.h"
#include "platform/uid.h"

using nlohmann::json;

namespace {

// Each element of a list through read(element), an error naming its position.
template <class T, class F>
std::vector<T> read_list(const json& value, F&& read) {
    // Bound once and used for both the size and the elements; the header's rule that null reads as
    // an empty array is met here.
    const json& list = array_or_empty(value);
    std::vector<T> out;
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back(read_within(json_index(i), [&] {
            // The place is left empty because the enclosing read_within supplies the index; an
            // entry function can then assume it has an object.
            if (!list[i].is_object()) throw DocumentValueError("", "an object", list[i]);
            return read(list[i]);
        }));
    return out;
}

// A stored uid, or a fresh one for 0 or none.
int32_t uid_member(const json& e) {
    // Read unsigned because the writers cast uids to uint32_t: an id of -1 is stored as 4294967295
    // and the cast below brings it back to -1.
    const uint32_t uid = member_or<uint32_t>(e, "uid", 0);
    return int32_t(uid != 0 ? uid : new_uid());
}

// Reads in 64 bits so that a number too big for int32_t is clamped and not wrapped: with lo 3 and
// hi 64, 5000000000 gives 64 and 1 gives 3. The fallback goes through the same clamp.
int32_t clamped_member(const json& e, const char* key, int32_t fallback, int32_t lo, int32_t hi) {
    return int32_t(std::clamp<int64_t>(member_or<int64_t>(e, key, fallback), lo, hi));
}

// A 3x3 matrix from exactly nine numbers, column by column; else the identity.
glm::mat3 mat3_member(const json& e, const char* key) {
    const json& v = json_member(e, key);
    // A missing key, another type or a wrong length falls back quietly, while nine elements that
    // include a non-number raise an error below, naming the key and index.
    if (!v.is_array() || v.size() != 9) return glm::mat3(1.0f);
    glm::mat3 m;
    read_within(key, [&] {
        // glm indexes the column first: i = 5 lands in m[1][2], column 1, row 2.
        for (size_t i = 0; i < 9; ++i)
            m[int(i / 3)][int(i % 3)] = float(read_within(json_index(i), [&] { return json_number(v[i]); }));
    });
    return m;
}

// The inverse of mat3_member: the column loop is the outer one, so the element at [1][2] is
// written sixth, where the reader looks for it. Swapping the loops would transpose matrices on
// reload.
json mat3_to_json(const glm::mat3& m) {
    json a = json::array();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) a.push_back(double(m[c][r]));
    return a;
}

Callout callout_from_entry(const json& e) {
    Callout c;
    c.uid = uid_member(e);
    c.model = member_or<std::string>(e, "model", "");
    c.node = member_or<int32_t>(e, "node", -1);
    c.text = member_or<std::string>(e, "text", "");
    c.number = member_or<int32_t>(e, "number", 0);
    // The fallback is the value the new Callout already holds, so the type's own default applies
    // and is not repeated here; the writer uses the same default for a non-finite offset.
    c.offset = vec2_member_or(e, "offset", c.offset);
    c.visible = member_or<bool>(e, "visible", true);
    return c;
}

Joint joint_from_entry(const json& e) {
    Joint j;
    j.uid = uid_member(e);
    j.name = member_or<std::string>(e, "name", "Joint");
    j.model = member_or<std::string>(e, "model", "");
    j.nodeName = member_or<std::string>(e, "nodeName", "");
    j.node = member_or<int32_t>(e, "node", -1);
    // The clamp keeps the number within 0..2 for later code that picks a case by it: a stored 7
    // becomes 2 and the joint is still read.
    j.type = clamped_member(e, "type", 0, 0, 2);
    j.axis = vec3_member_or(e, "axis", {0.0f, 0.0f, 1.0f});
    j.origin = vec3_member(e, "origin");
    j.limited = member_or<bool>(e, "limited", true);
    j.lo = float_member_or(e, "lo", -90.0f);
    j.hi = float_member_or(e, "hi", 90.0f);
    j.home = float_member_or(e, "home", 0.0f);
    j.rest = mat4_member(e, "rest");
    return j;
}

SplineUse use_from_entry(const json& e) {
    SplineUse u;
    // The field is called id here but the key is "uid", as for the other types;
    // carry_playing_state matches uses by this value.
    u.id = uid_member(e);
    u.kind = clamped_member(e, "kind", 0, 0, 3);
    u.object = member_or<std::string>(e, "object", "");
    u.node = member_or<int32_t>(e, "node", -1);
    // A missing duration gives 10, and anything below 0.1 is raised to it: 0 and -5 both become
    // 0.1, so a stored duration cannot be zero or negative.
    u.duration = std::max(float_member_or(e, "duration", 10.0f), 0.1f);
    u.loop = clamped_member(e, "loop", 1, 0, 2);
    u.face = member_or<bool>(e, "face", true);
    u.present = member_or<bool>(e, "present", true);
    u.rest = mat3_member(e, "rest");
    u.faceAxis = clamped_member(e, "faceAxis", 0, 0, 3);
    u.sit = member_or<bool>(e, "sit", false);
    u.bottom = float_member_or(e, "bottom", 0.0f);
    u.lift = float_member_or(e, "lift", 0.0f);
    u.ride = float_member_or(e, "ride", 0.0f);
    u.radius = float_member_or(e, "radius", 0.1f);
    u.elbow = float_member_or(e, "elbow", 0.3f);
    // Limits the count to 3..64, with 16 when the key is missing.
    u.sides = clamped_member(e, "sides", 16, 3, 64);
    u.color = vec3_member_or(e, "color", u.color);
    u.forward = clamped_member(e, "forward", 0, 0, 3);
    u.spacing = float_member_or(e, "spacing", 0.0f);
    u.count = member_or<int32_t>(e, "count", 0);
    u.bend = member_or<bool>(e, "bend", false);
    u.start = float_member_or(e, "start", 0.0f);
    u.zOffset = float_member_or(e, "zOffset", 0.0f);
    u.visible = member_or<bool>(e, "visible", true);
    u.opacity = float_member_or(e, "opacity", 1.0f);
    u.folder = member_or<int32_t>(e, "folder", -1);
    return u;
}

SceneSpline spline_from_entry(const json& e) {
    SceneSpline s;
    s.uid = uid_member(e);
    s.name = member_or<std::string>(e, "name", "Spline");
    s.type = clamped_member(e, "type", 0, 0, 2);
    s.closed = member_or<bool>(e, "closed", false);
    s.corner = float_member_or(e, "corner", 0.0f);
    s.radius = float_member_or(e, "radius", 1.0f);
    s.normal = vec3_member_or(e, "normal", {0.0f, 0.0f, 1.0f});
    s.startDeg = float_member_or(e, "startDeg", 0.0f);
    s.sweepDeg = float_member_or(e, "sweepDeg", 360.0f);
    s.drape = member_or<bool>(e, "drape", false);
    s.drapeOffset = float_member_or(e, "drapeOffset", 0.0f);
    s.visible = member_or<bool>(e, "visible", true);
    // The nested read_within calls put both the key and the point's index into an error's place. A
    // point that raises an error abandons the whole spline, and with it the list being read.
    read_within("pts", [&] {
        const json& pts = array_member(e, "pts");
        for (size_t i = 0; i < pts.size(); ++i)
            s.pts.push_back(read_within(json_index(i), [&] { return vec3_from_json(pts[i]); }));
    });
    // Uses go through the same list reader one level down, so an error in one names the spline,
    // "uses" and the position within it.
    s.uses = read_within("uses", [&] { return read_list<SplineUse>(json_member(e, "uses"), use_from_entry); });
    return s;
}

// A use of the current list with the same uid hands on its playing state;
// the last match wins.
void carry_playing_state(std::vector<SceneSpline>& read) {
    // Here splines is still the scene's current list, so this must run before the new one is
    // assigned. The inner loops do not stop at a match, which is what lets a later one overwrite
    // an earlier. A use without a match keeps the playing state it was constructed with.
    for (SceneSpline& s : read)
        for (SplineUse& u : s.uses)
            for (const SceneSpline& old : splines)
                for (const SplineUse& o : old.uses)
                    if (o.id == u.id) {
                        u.playing = o.playing;
                        u.time = o.time;
                    }
}

// Runs a read and turns a DocumentValueError into a failed result carrying its message. Other
// exceptions pass through to the caller.
template <class F>
PartEditRead reported(F&& read) {
    try {
        read();
    } catch (const DocumentValueError& e) {
        return {false, e.what()};
    }
    return {};
}

// Writes nothing for a successful read; for a failed one the log line names the list and carries
// the place and fault.
void log_refused(const char* what, const PartEditRead& read) {
    if (!read.ok) log_line(std::string("[collab] ") + what + " from the session not taken: " + read.error);
}

}  // namespace

// [SECTION] Writers

json callouts_to_json() {
    // Starts as an explicit array because a default json value is null, and an empty list has to
    // be written as [].
    json a = json::array();
    // JSON has no form for infinity or NaN and the library would dump null in their place, hence
    // finite_or with a fallback and a name for the value.
    for (const Callout& c : callouts)
        a.push_back(json{{"model", c.model},
                         {"node", c.node},
                         {"number", c.number},
                         {"offset", vec2_to_json(finite_or(c.offset, Callout{}.offset, "callouts.offset"))},
                         {"text", c.text},
                         {"uid", uint32_t(c.uid)},
                         {"visible", c.visible}});
    return a;
}

json joint_to_json() {
    json a = json::array();
    // The fallbacks for axis, hi and lo equal the defaults in joint_from_entry, so a replaced
    // value and a missing key read back the same. Change them together.
    for (const Joint& j : joints)
        a.push_back(json{{"axis", vec3_to_json(finite_or(j.axis, {0.0f, 0.0f, 1.0f}, "joints.axis"))},
                         {"hi", finite_or(double(j.hi), 90.0, "joints.hi")},
                         {"home", double(j.home)},
                         {"limited", j.limited},
                         {"lo", finite_or(double(j.lo), -90.0, "joints.lo")},
                         {"model", j.model},
                         {"name", j.name},
                         {"node", j.node},
                         {"nodeName", j.nodeName},
                         {"origin", vec3_to_json(j.origin)},
                         {"rest", mat4_to_json(j.rest)},
                         {"type", j.type},
                         {"uid", uint32_t(j.uid)}});
    return a;
}

json spline_to_json() {
    json a = json::array();
    for (const SceneSpline& s : splines) {
        json pts = json::array();
        for (const glm::vec3& p : s.pts) pts.push_back(vec3_to_json(p));
        // Built afresh for each spline, so one without uses gets [] and does not inherit those of
        // the spline before it.
        json uses = json::array();
        // Keys here must match use_from_entry by spelling: a key renamed on one side would be read
        // as missing and silently take its default. The duration, elbow, opacity and radius
        // fallbacks repeat that function's defaults.
        for (const SplineUse& u : s.uses)
            uses.push_back(json{{"bend", u.bend},
                                {"bottom", double(u.bottom)},
                                {"color", vec3_to_json(finite_or(u.color, SplineUse{}.color, "splines.uses.color"))},
                                {"count", u.count},
                                {"duration", finite_or(double(u.duration), 10.0, "splines.uses.duration")},
                                {"elbow", finite_or(double(u.elbow), 0.3, "splines.uses.elbow")},
                                {"face", u.face},
                                {"faceAxis", u.faceAxis},
                                {"folder", u.folder},
                                {"forward", u.forward},
                                {"kind", u.kind},
                                {"lift", double(u.lift)},
                                {"loop", u.loop},
                                {"node", u.node},
                                {"object", u.object},
                                {"opacity", finite_or(double(u.opacity), 1.0, "splines.uses.opacity")},
                                {"present", u.present},
                                {"radius", finite_or(double(u.radius), 0.1, "splines.uses.radius")},
                                {"rest", mat3_to_json(u.rest)},
                                {"ride", double(u.ride)},
                                {"sides", u.sides},
                                {"sit", u.sit},
                                {"spacing", double(u.spacing)},
                                {"start", double(u.start)},
                                {"uid", uint32_t(u.id)},
                                {"visible", u.visible},
                                {"zOffset", double(u.zOffset)}});
        a.push_back(json{{"closed", s.closed},
                         {"corner", double(s.corner)},
                         {"drape", s.drape},
                         {"drapeOffset", double(s.drapeOffset)},
                         {"name", s.name},
                         {"normal", vec3_to_json(finite_or(s.normal, {0.0f, 0.0f, 1.0f}, "splines.normal"))},
                         {"pts", pts},
                         {"radius", finite_or(double(s.radius), 1.0, "splines.radius")},
                         {"startDeg", double(s.startDeg)},
                         {"sweepDeg", finite_or(double(s.sweepDeg), 360.0, "splines.sweepDeg")},
                         {"type", s.type},
                         {"uid", uint32_t(s.uid)},
                         {"uses", uses},
                         {"visible", s.visible}});
    }
    return a;
}

// [SECTION] Readers

std::vector<Callout> callouts_from_value(const json& value) { return read_list<Callout>(value, callout_from_entry); }
std::vector<Joint> joints_from_value(const json& value) { return read_list<Joint>(value, joint_from_entry); }
// Reads the current splines for their playing state but does not change them, so the result
// depends on the scene at the time of the call.
std::vector<SceneSpline> splines_from_value(const json& value) {
    std::vector<SceneSpline> list = read_list<SceneSpline>(value, spline_from_entry);
    carry_playing_state(list);
    return list;
}

// The right side is evaluated in full before the assignment, so an exception from any element
// leaves callouts untouched. The two functions below rely on the same order.
PartEditRead callouts_from_json(const json& value) {
    return reported([&] { callouts = callouts_from_value(value); });
}
PartEditRead joint_from_json(const json& value) {
    return reported([&] { joints = joints_from_value(value); });
}
PartEditRead spline_from_json(const json& value) {
    return reported([&] { splines = splines_from_value(value); });
}

// The result ends here: a peer's bad value produces a log line and no error for the caller, unlike
// callouts_from_json, which hands the result back.
void apply_peer_callouts(const json& value) { log_refused("callouts", callouts_from_json(value)); }
void apply_peer_joints(const json& value) { log_refused("joints", joint_from_json(value)); }
void apply_peer_splines(const json& value) { log_refused("splines", spline_from_json(value)); }
