#pragma once
// The scene's sound sources (scene_sounds, scene/items.h): their JSON form
// (the scene document's "sounds" and the collaboration state), the per-frame
// hand-over to the audio engine with the main camera as listener, and the
// list edits of the Audio tab. A source attached to a CAD part keeps its
// position in the part's frame and plays from wherever the part is now
// (sound_world_position, scene/references.h). Main thread only.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "scene/items.h"

// One object per source with all twelve keys, model indices as they stand.
nlohmann::json sound_to_json(const std::vector<SceneSound>& sounds);
// Each element from the defaults, taking the keys present; "pos" and
// "localPos" only from lists of exactly three numbers. A source read with
// uid 0 (or none) gets a fresh one, so no two share a voice. A value that is
// not a list gives an empty list. A present key of the wrong type raises
// JsonMemberError naming it.
std::vector<SceneSound> sound_from_json(const nlohmann::json& value);

// Each frame, while the engine runs: every source to update_audio, heard
// from the main camera's eye along its view direction.
void update_sound_sources();

// A new source named "Sound <count after adding>" with a fresh uid at the
// main camera's eye; attached to the part at the eye when model and node
// name one (else free-standing). Pushes an undo step, appends it, selects it
// and marks the scene modified. Returns its index.
int32_t add_scene_sound(int32_t model, int32_t node);

// Erases the source (one undo step); the selection keeps pointing at the
// same source, or clears when it was this one.
void remove_scene_sound(int32_t index);
