#pragma once
// The shared scene state of a live session as ops: the state is cut into
// pieces named by short keys ("m:3" model 3's placement, "cal" the callouts,
// "v:17" saved view 17, ...), each with a 64-bit fingerprint. Ten times a
// second every copy sends, for each key whose fingerprint changed, appeared
// or vanished since it was last sent or received, {"k": key, "v": value}
// (null for a vanished key); receivers write each value into their scene.
// A guest that goes live gets every key once ("full") and then the changes.
//
//   host:  host_session -> op_hashes = keys, in sync
//          guest "ready" -> full_session_ops to it
//          guest "ops"   -> receive (check and apply), relay the accepted
//                           ops to the other guests, send the host's own
//                           value of each refused key back to that guest
//   guest: ignores "ops" until one carries "full": true, then in sync
//
// Model, part, hierarchy, texture and cloud values carry the item's name,
// and a receiver applies one only when its item at that index has that name,
// so lists that differ between copies never move the wrong item. Media ids
// in "env" and "t:" values are taken only when they need no file or name an
// entry of this copy's media library, never as file paths. While the host's
// review is signed it refuses a guest's "i:" and "rs" ops; a guest's "rs"
// may change only the signature under the guest's participant name (the
// others' go only all at once, as a Reject or a changed record clears them).
// Every value is type-checked before anything changes; a value that does
// not fit its key is logged ("[collab] dropped the op ...") and dropped.
// Nothing here throws. Main thread only.
//
// Fingerprints are FNV-1a 64 over the pieces' fields in their in-memory
// little-endian form (a text: 8-byte length, then its bytes; a JSON value:
// its compact dump as a text). Items (models, parts, clouds, views, issues,
// measurements, textures) are fed field by field, so an unchanged scene
// makes JSON only for its few whole lists (lighting, the review session,
// callouts, ...), never per item.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct SavedView;

// While set, every byte any StateHash takes is appended here as well, so the
// bench can hash the same bytes from one buffer. Null in the program.
extern std::string* state_hash_tap;

// FNV-1a 64 from the session's own starting value.
struct StateHash {
    uint64_t h = 0x14650FB0739D0383ull;
    void bytes(const void* data, size_t n);
    void flag(bool v);
    void i32(int32_t v);
    void u32(uint32_t v);
    void f32(float v);
    void vec3(const float* v);
    void text(const std::string& s);
    void json_value(const nlohmann::json& v);  // its compact dump as a text
};

// Continues state with the view's fingerprint: name, camera, visibility,
// crop and plane tool, section, selection, and up to 256 bytes of the
// picture from its middle.
void saved_view_hash(StateHash& state, const SavedView& view);

// A key map: every key of a scene with its fingerprint, ascending by bytes
// (as std::string compares), in one vector.
struct StateKeys {
    using Entry = std::pair<std::string, uint64_t>;
    std::vector<Entry> entries;

    std::vector<Entry>::const_iterator begin() const { return entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries.end(); }
    size_t size() const { return entries.size(); }
    const Entry* find(const std::string& key) const;  // null when absent
    size_t count(const std::string& key) const { return find(key) ? 1 : 0; }
    uint64_t at(const std::string& key) const;  // std::out_of_range when absent
    std::map<std::string, uint64_t> map() const;
};

// Every key of the current scene with its fingerprint. Reads the scene only.
StateKeys session_state_keys();
// The current value of a key; null for a key the scene does not have.
nlohmann::json write_session_state(const std::string& key);
// Writes one received value (null: the key vanished) into the scene. False
// when it was refused: an unknown key, a value of the wrong type, an item
// whose name differs, an index outside the lists, a media id that is no
// library id, or, from a guest (guest_name: its participant name), a change
// to an issue or the review session while the host's review is signed, or a
// review session that changes another participant's signature.
bool apply_session_state(const std::string& key, const nlohmann::json& value, bool from_guest = false,
                         const std::string& guest_name = {});

// One op per key of the scene, ascending, each with its current value.
nlohmann::json full_session_ops();
// Whether a key is one of the keys above (a refused value of such a key is
// answered with this copy's own).
bool session_state_key_known(const std::string& key);
// What receive_session_ops made of an array: the ops it applied (to relay),
// the keys it refused and the keys it skipped for this copy's own drag.
struct ReceivedOps {
    nlohmann::json accepted = nlohmann::json::array();
    std::vector<std::string> refused;
    std::vector<std::string> skipped;
};
// Applies the ops in order (an op on the key this copy is dragging is
// skipped: the local drag wins); afterwards op_hashes takes the fresh
// fingerprints of the keys named, so nothing applied is sent back.
// from_guest: the host applying the ops of the guest named guest_name.
ReceivedOps receive_session_ops(const nlohmann::json& ops, bool from_guest = false,
                                const std::string& guest_name = {});
// The changes since the last send or receive as one "ops" message (nothing
// when nothing changed or the copy is not in sync): a host to every guest, a
// guest to its host.
void send_session_ops();
