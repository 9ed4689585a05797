#pragma once
// The explodes as one JSON array: the scene document keeps it under
// "explodes", and collaboration state sends the same array. One object per
// explode, in list order, with the keys (byte order) "applied", "depth",
// "dir", "lines", "mode", "model", "name", "node", "nodes", "offsets"
// ([node, x, y, z] in increasing node order), "pinned", "spread", "uid".
//
// Reading fills each entry from the defaults of a new explode (name
// "Explode"), clamps depth to 0..2, dir to 0..3, mode to 0..1 and applied to
// 0..1, keeps spread as it is, and gives a uid of 0 a new one. An object
// without "depth" takes it from the older key "levels" (true: nested). The
// reader neither moves parts nor recomputes offsets: the stored amount
// matches the part poses that come back with the models.
//
// A value that cannot be read leaves the explodes and the selected explode
// as they were, and the reader says why; what that means is the caller's
// choice (a document fails to load, a peer's state is logged and ignored).
// Main thread only.

#include <string>

#include <nlohmann/json.hpp>

// The whole explode list; an empty list gives []. Changes nothing.
nlohmann::json explodes_to_json();

// What a read came to: ok, or why not, as the place and the fault
// ("[1].name: expected text, found a number").
struct ExplodesRead {
    bool ok = true;
    std::string error;
};

// Replaces explodes with what value holds: an array's elements, an object's
// member values (in key order), nothing for null, else the value itself as
// the one entry. Any entry that cannot be read, a key of the wrong type or
// an "offsets" element of four whose members are not numbers or booleans
// fails the whole read. On success selected_explode (edit/explode.h)
// becomes -1 when it is not below the new length.
ExplodesRead explodes_from_json(const nlohmann::json& value);

// A peer's "exp": read as above; a value that cannot be read keeps the
// explodes and is logged with the tag "[collab]".
void apply_peer_explodes(const nlohmann::json& value);
