#pragma once
// glTF and GLB files into MeshModels: the file's meshes as primitive groups,
// its node tree, one MeshNode per node that shows geometry (in the scene's
// +Z-up frame: a glTF point (x, y, z) becomes (x, -z, y)), base-colour
// materials with their textures, bounds, triangle count and triangle trees.
// Runs on the import load thread; touches no scene record and no GL.
//
// import_gltf() -> parse (tinygltf) -> required extensions -> meshopt views
//   -> materials and images -> primitives -> node traversal -> trees, bounds

#include <atomic>
#include <memory>
#include <string>

#include "scene/mesh_model.h"

// The parsed file with its decoded meshopt views; only gltf_import.cpp knows
// the parser's types.
struct GltfDocument;

// Reads the file at path. On failure returns an empty pointer and sets error
// to one of: "not a readable glTF file", "glTF buffers could not be loaded",
// "requires unsupported glTF extension <name>", "meshopt buffer not loaded",
// "out of memory decoding mesh", "meshopt decode failed", "glTF scene has no
// triangle meshes". progress, when given, goes from 0 to 0.9 over the
// primitives and ends at 1. Buffer and image files must lie inside the
// file's folder once their paths are resolved (symbolic links included);
// others are skipped with a log line (a skipped buffer fails
// the import, a skipped image only loses its texture, and the model's
// loadNote says how many textures were not loaded and why: "2 textures not
// loaded (outside the model's folder)", "1 texture not loaded (missing or
// unreadable)", both joined by ", "). Allocation failures
// propagate as std::bad_alloc.
std::shared_ptr<MeshModel> import_gltf(const std::string& path, std::string& error, std::atomic<float>* progress);

// Decodes image `image` of the document into RGBA8, halved until its longer
// side is at most 2048. False (out untouched) for data: URIs, missing or
// undecodable files and images larger than 2^28 pixels.
bool load_gltf_image(const GltfDocument& document, int image, MeshImage& out);

// Halves an image in place: each output pixel is the rounded mean of a 2x2
// block (edge pixels clamped); an odd last column or row is dropped.
void halve_image(MeshImage& image);
