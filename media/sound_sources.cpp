/*
 * Turns the sound sources into JSON and back, hands them to the audio engine and edits their list.
 * update_sound_sources rebuilds the voice list from scene_sounds on each call, so edits need no
 * separate notice to the engine; the uid tells one voice from another. Adding and removing push an
 * undo step before they change the list, then bring the selected index into line.
 */
#include "media/sound_sources.h"

#include "media/audio_engine.h"
#include "platform/json_members.h"
#include "platform/uid.h"
#include "render/camera.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/undo.h"

using nlohmann::json;
namespace jm = json_members;

json sound_to_json(const std::vector<SceneSound>& sounds) {
    json list = json::array();
    for (const SceneSound& s : sounds)
        list.push_back(json{{"attachMesh", s.attachMesh},
                            {"attachNode", s.attachNode},
                            {"localPos", jm::vec3_json(s.localPos)},
                            {"loop", s.loop},
                            {"name", s.name},
                            {"on", s.on},
                            {"pos", jm::vec3_json(s.pos)},
                            {"radius", double(s.radius)},
                            {"ref", s.ref},
                            {"spatial", s.spatial},
                            {"uid", s.uid},
                            {"volume", double(s.volume)}});
    return list;
}

std::vector<SceneSound> sound_from_json(const json& value) {
    std::vector<SceneSound> out;
    if (!value.is_array()) return out;
    for (const json& e : value) {
        SceneSound s;
        s.uid = jm::integer<uint32_t>(e, "uid", 0);
        if (s.uid == 0) s.uid = new_uid();
        s.name = jm::text(e, "name", s.name);
        s.ref = jm::text(e, "ref", s.ref);
        s.on = jm::boolean(e, "on", s.on);
        s.loop = jm::boolean(e, "loop", s.loop);
        s.spatial = jm::boolean(e, "spatial", s.spatial);
        s.volume = jm::number(e, "volume", s.volume);
        s.radius = jm::number(e, "radius", s.radius);
        // Kept as read, even when no such model is loaded; the indices are not checked here.
        s.attachMesh = jm::integer<int32_t>(e, "attachMesh", s.attachMesh);
        s.attachNode = jm::integer<int32_t>(e, "attachNode", s.attachNode);
        s.pos = jm::vec3(e, "pos", s.pos, false);
        s.localPos = jm::vec3(e, "localPos", s.localPos, false);
        out.push_back(std::move(s));
    }
    return out;
}

void update_sound_sources() {
    if (!audio.started) return;
    std::vector<AudioVoice> voices;
    voices.reserve(scene_sounds.size());
    // Sources that are switched off are passed too, with their on flag, rather than left out.
    for (const SceneSound& s : scene_sounds) {
        AudioVoice v;
        v.uid = s.uid;
        v.clip = s.ref;
        // Worked out anew on each call, so an attached source follows its part as it moves.
        v.position = sound_world_position(s);
        v.volume = s.volume;
        v.radius = s.radius;
        v.loop = s.loop;
        v.spatial = s.spatial;
        v.on = s.on;
        voices.push_back(std::move(v));
    }
    update_audio(audio, voices, main_camera.eye, main_camera.direction, main_camera.up);
}

int32_t add_scene_sound(int32_t model, int32_t node) {
    push_undo_sounds();
    SceneSound s;
    s.uid = new_uid();
    // The number comes from the count, so a name can repeat: with three sources, removing the
    // first and adding one gives a second "Sound 3". The uid is what identifies a source.
    s.name = "Sound " + std::to_string(scene_sounds.size() + 1);
    s.pos = main_camera.eye;
    // A negative model skips attaching and leaves the source at the eye position set above.
    if (model >= 0) attach_sound_to_node(s, model, node, main_camera.eye);
    scene_sounds.push_back(std::move(s));
    const int32_t index = int32_t(scene_sounds.size()) - 1;
    select_sound(index);
    scene_modified = true;
    return index;
}

void remove_scene_sound(int32_t index) {
    // Checked before the undo push, so a bad index adds no empty undo step.
    if (index < 0 || size_t(index) >= scene_sounds.size()) return;
    push_undo_sounds();
    scene_sounds.erase(scene_sounds.begin() + index);
    // Sources behind the erased one move down by one, so a selection of 3 becomes 2 when source 1
    // goes.
    if (selected_sound == index) selected_sound = -1;
    else if (selected_sound > index) --selected_sound;
    scene_modified = true;
}
