/*
 * Turns the global procedure list into JSON and reads it back. Writing builds one object per step,
 * with the thumbnail as base64 PNG text. Reading fills a separate list: the step reader throws at
 * the first value of a wrong type, the fault carries its place in the array, and
 * procedure_from_json turns it into an error string. Only a complete read queues the old
 * thumbnails' textures and swaps the new list in, so a failed one changes nothing.
 */
#include "media/procedures.h"

#include <algorithm>
#include <cstring>

#include <stb_image.h>

#include "media/media.h"
#include "platform/json_members.h"
#include "platform/uid.h"

using json = nlohmann::json;
namespace jm = json_members;

std::vector<Procedure> procedures;
std::vector<uint32_t> retired_step_textures;

// Setting the name to 0 after queuing it means a second call on the same steps queues nothing
// twice.
void retire_step_textures(std::vector<ProcedureStep>& steps) {
    for (ProcedureStep& s : steps)
        if (s.thumbnail.texture != 0) {
            retired_step_textures.push_back(s.thumbnail.texture);
            s.thumbnail.texture = 0;
        }
}

const char* step_advance_label(int32_t advance) {
    // Indexed by StepAdvance, so a new kind of step needs an entry here, a larger bound below and
    // a larger clamp in step_from_json.
    static const char* const kLabels[5] = {"next", "auto", "click", "place", "question"};
    return advance >= 0 && advance < 5 ? kLabels[advance] : kLabels[0];
}

json node_edit_to_json(const NodeEdit& e) {
    json a = json::array();
    // This order is the format: node_edit_from_json takes the same fields back from elements 0-2,
    // 3-5, 6-8 and 9-11.
    for (const glm::vec3* v : {&e.pos, &e.euler, &e.scale, &e.pivotOffset})
        for (int i = 0; i < 3; ++i) a.push_back(double((*v)[i]));
    return a;
}

NodeEdit node_edit_from_json(const json& value) {
    NodeEdit e;
    // A wrong shape is treated as missing and gives the default edit, without an error.
    if (!value.is_array() || value.size() < 12) return e;
    float f[12];
    // Elements past the twelfth are not looked at, but one of the first twelve that is not a
    // number fails the whole read.
    for (size_t i = 0; i < 12; ++i) f[i] = jm::to_float(jm::number_of(value[i], "edit[" + std::to_string(i) + "]"));
    e.pos = {f[0], f[1], f[2]};
    e.euler = {f[3], f[4], f[5]};
    e.scale = {f[6], f[7], f[8]};
    e.pivotOffset = {f[9], f[10], f[11]};
    return e;
}

bool decode_step_thumbnail(const std::string& base64_png, ThumbnailBlock& image) {
    const std::vector<uint8_t> bytes = base64_decode(base64_png);
    // stb_image takes the length as an int, so a longer buffer has to be refused before the casts
    // below.
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return false;
    // The header's size decides before anything is decoded, so a document or
    // a peer cannot make the decoder allocate a huge picture.
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels)) return false;
    // The signs are checked first, since a negative side would turn into a huge unsigned one. A
    // side of 1024 passes, 1025 does not.
    if (w <= 0 || h <= 0 || uint32_t(w) > kMaxStepThumbnailSide || uint32_t(h) > kMaxStepThumbnailSide) return false;
    // Asks for four channels whatever the PNG holds, which is why the copy below can count on w *
    // h * 4 bytes.
    stbi_uc* data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!data) return false;
    // The decoder owns its buffer, so the pixels are copied out before it is freed. With the side
    // limit this is at most 4 MiB.
    image.pixels.assign(data, data + size_t(w) * size_t(h) * 4);
    stbi_image_free(data);
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.texture = 0;
    return true;
}

json procedure_step_to_json(const ProcedureStep& s) {
    // nlohmann's default object sorts its keys, so the order of the assignments below has no
    // effect on the text.
    json o = json::object();
    o["advance"] = s.advance;
    o["callouts"] = s.callouts;
    o["cam"] = s.cam;
    o["camDir"] = jm::vec3_json(s.camDir);
    // Widening a float is exact: 0.05f is written as about 0.0500000007 and narrows back to the
    // same float.
    o["camDist"] = double(s.camDist);
    o["camTarget"] = jm::vec3_json(s.camTarget);
    o["camUp"] = jm::vec3_json(s.camUp);
    o["correct"] = s.correct;
    o["duration"] = double(s.duration);
    json explodes = json::array();
    // A two-element list, the only shape the reader accepts for an entry.
    for (const auto& [uid, amount] : s.explodes) explodes.push_back(json::array({uid, double(amount)}));
    o["explodes"] = std::move(explodes);
    json highlight = json::array();
    for (const auto& [model, node] : s.highlight) highlight.push_back(json::array({model, node}));
    o["highlight"] = std::move(highlight);
    o["options"] = s.options;
    json poses = json::array();
    for (const StepPose& p : s.poses)
        poses.push_back(json{{"edit", node_edit_to_json(p.edit)}, {"hidden", p.hidden}, {"model", p.model}, {"node", p.node}});
    o["poses"] = std::move(poses);
    o["question"] = s.question;
    o["state"] = s.state;
    o["targetModel"] = s.targetModel;
    o["targetNode"] = s.targetNode;
    o["text"] = s.text;
    // An image without pixels gives empty text, which the reader takes as no thumbnail. The side
    // limit applies only on reading.
    o["thumb"] = encode_png_base64(s.thumbnail);
    o["title"] = s.title;
    o["tolerance"] = double(s.tolerance);
    o["uid"] = s.uid;
    o["wait"] = double(s.wait);
    return o;
}

json procedure_to_json() {
    json a = json::array();
    for (const Procedure& p : procedures) {
        json steps = json::array();
        for (const ProcedureStep& s : p.steps) steps.push_back(procedure_step_to_json(s));
        a.push_back(json{{"name", p.name}, {"steps", std::move(steps)}, {"uid", p.uid}});
    }
    return a;
}

namespace {

// Thrown with the place inside the array prefixed as the read unwinds.
struct ReadFault {
    // Such as "[0].steps[1]"; empty when the value as a whole is at fault.
    std::string where;
    // Starts either with "expected" or with the name of the member at fault; procedure_from_json
    // picks the separator by that.
    std::string what;
};

void require_object(const json& v, const std::string& where) {
    if (!v.is_object()) throw ReadFault{where, std::string("expected an object, found ") + JsonMemberError::kind_of(v)};
}

uint32_t uid_or_new(const json& o) {
    const uint32_t uid = jm::integer<uint32_t>(o, "uid", 0);
    // 0 stands for no uid, and procedure_step_thumbnails finds nothing for it, so no step or
    // procedure is kept with it.
    return uid != 0 ? uid : new_uid();
}

// Runs f, turning a member error into a fault at `where`.
template <class F>
void at(const std::string& where, F&& f) {
    try {
        f();
    } catch (const JsonMemberError& e) {
        throw ReadFault{where, e.what()};
    }
}

ProcedureStep step_from_json(const json& o, const std::string& where) {
    require_object(o, where);
    ProcedureStep s;
    at(where, [&] {
        s.uid = uid_or_new(o);
        s.title = jm::text(o, "title", "");
        s.text = jm::text(o, "text", "");
        s.cam = jm::boolean(o, "cam", false);
        s.camTarget = jm::vec3(o, "camTarget", glm::vec3(0.0f), true);
        s.camDir = jm::vec3(o, "camDir", glm::vec3(0.0f, 0.0f, -1.0f), true);
        s.camUp = jm::vec3(o, "camUp", glm::vec3(0.0f, 1.0f, 0.0f), true);
        s.camDist = jm::number(o, "camDist", 5.0f);
        s.state = jm::boolean(o, "state", false);
        const json& poses = jm::array_member(o, "poses");
        for (size_t i = 0; i < poses.size(); ++i) {
            const json& p = poses[i];
            const std::string pw = "poses[" + std::to_string(i) + "]";
            // A pose that is not an object fails the read, unlike the malformed explode and
            // highlight entries below, which are skipped.
            if (!p.is_object()) throw JsonMemberError(pw, "an object", p);
            StepPose pose;
            pose.model = jm::text(p, "model", "");
            pose.node = jm::integer<int32_t>(p, "node", -1);
            pose.edit = node_edit_from_json(jm::member(p, "edit"));
            pose.hidden = jm::boolean(p, "hidden", false);
            s.poses.push_back(std::move(pose));
        }
        const json& explodes = jm::array_member(o, "explodes");
        for (const json& e : explodes) {
            // Of [[7, 0.5], [3], 9] only the first is kept. A pair whose elements have the wrong
            // type still fails the read.
            if (!e.is_array() || e.size() != 2) continue;
            s.explodes.emplace_back(jm::to_integer<uint32_t>(e[0], "explodes"), jm::to_float(jm::number_of(e[1], "explodes")));
        }
        const json& shown = jm::array_member(o, "callouts");
        for (const json& c : shown) s.callouts.push_back(jm::to_integer<uint32_t>(c, "callouts"));
        const json& highlight = jm::array_member(o, "highlight");
        for (const json& h : highlight) {
            if (!h.is_array() || h.size() != 2) continue;
            if (!h[0].is_string()) throw JsonMemberError("highlight", "text", h[0]);
            s.highlight.emplace_back(h[0].get<std::string>(), jm::to_integer<int32_t>(h[1], "highlight"));
        }
        s.duration = jm::number(o, "duration", 1.5f);
        // 7 becomes 4 and -2 becomes 0, so the stored value is always one of StepAdvance.
        s.advance = std::clamp(jm::integer<int32_t>(o, "advance", 0), 0, 4);
        s.wait = jm::number(o, "wait", 1.0f);
        s.targetModel = jm::text(o, "targetModel", "");
        s.targetNode = jm::integer<int32_t>(o, "targetNode", -1);
        s.tolerance = jm::number(o, "tolerance", 0.05f);
        s.question = jm::text(o, "question", "");
        const json& options = jm::array_member(o, "options");
        for (const json& t : options) {
            if (!t.is_string()) throw JsonMemberError("options", "text", t);
            s.options.push_back(t.get<std::string>());
        }
        s.correct = jm::integer<int32_t>(o, "correct", 0);
        const std::string thumb = jm::text(o, "thumb", "");
        // The result is ignored on purpose: a picture that does not decode costs the step its
        // thumbnail, not the document its procedures.
        if (!thumb.empty()) decode_step_thumbnail(thumb, s.thumbnail);
    });
    return s;
}

}  // namespace

ProceduresRead procedure_from_json(const json& value) {
    std::vector<Procedure> list;
    try {
        if (!value.is_null() && !value.is_array())
            throw ReadFault{"", std::string("expected a list, found ") + JsonMemberError::kind_of(value)};
        if (value.is_array())
            for (size_t i = 0; i < value.size(); ++i) {
                const json& o = value[i];
                const std::string where = "[" + std::to_string(i) + "]";
                require_object(o, where);
                Procedure p;
                // Carries the array out of the lambda. If the lookup throws, the loop below is not
                // reached, so the pointer is set whenever it is used.
                const json* steps = nullptr;
                at(where, [&] {
                    p.uid = uid_or_new(o);
                    p.name = jm::text(o, "name", "Procedure");
                    steps = &jm::array_member(o, "steps");
                });
                for (size_t k = 0; k < steps->size(); ++k)
                    p.steps.push_back(step_from_json((*steps)[k], where + ".steps[" + std::to_string(k) + "]"));
                list.push_back(std::move(p));
            }
    } catch (const ReadFault& f) {
        // A member name is joined with a dot, as in "[0].steps[1]" + "." + "title: expected text",
        // and a bare "expected" with a colon. A fault of the whole value has no place and takes no
        // separator.
        const bool keyed = !f.what.empty() && f.what.rfind("expected", 0) != 0;
        return ProceduresRead{false, f.where + (keyed ? "." : (f.where.empty() ? "" : ": ")) + f.what};
    }
    // Has to come before the assignment, which destroys the old steps and with them the only
    // record here of their texture names.
    for (Procedure& p : procedures) retire_step_textures(p.steps);
    procedures = std::move(list);
    return {};
}

// The pointers lead into `procedures` and last only until that list or a step list in it changes.
// Steps that share a uid are all returned.
std::vector<ThumbnailBlock*> procedure_step_thumbnails(uint32_t step_uid) {
    std::vector<ThumbnailBlock*> out;
    if (step_uid == 0) return out;
    for (Procedure& p : procedures)
        for (ProcedureStep& s : p.steps)
            if (s.uid == step_uid) out.push_back(&s.thumbnail);
    return out;
}
