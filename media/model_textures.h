#pragma once
// Textures from the media library on CAD models and their parts. A model
// has one model-wide mapping and one per part of its edited tree
// (SceneMesh::modelTexture, nodeTextures); update_model_nodes works out
// which one each mesh node wears (instanceTexture: -2 the model-wide one,
// -1 none, else the part whose own texture covers it). Main thread only.
//
// Each frame the mesh pass asks build_model_texture_set (media/media.h) for
// the model's draw set: one slot per distinct mapping in use, the image's
// texture from the library's cache (0 while it loads), the tile in scene
// units, the rotation in radians, the tint and the wet flag.

#include <cstdint>

#include "media/media_library.h"
#include "scene/scene.h"

// The mapping of part index part of the model (-2 the model-wide one); null
// for an index outside the model's parts.
TextureMapping* texture_mapping_of(SceneMesh& model, int32_t part);

// Puts the library entry on the model (part -2) or a part: a mapping without
// a texture starts from the defaults first, one with a texture keeps its
// mapping, rotation and tint; either takes the entry's id and default tile.
// Updates the model's nodes and marks the scene modified.
void assign_texture(int32_t model_index, int32_t part, const MediaItem& entry);

// Resets the mapping to the defaults (no texture), updates the nodes and
// marks the scene modified.
void clear_texture_mapping(int32_t model_index, int32_t part);

// The draw set of the model against a library (the program passes its own).
bool build_model_texture_set(MediaLibrary& library, const SceneMesh& model, ModelTextureSet& out);

// Whether the sky and every mapping of every model can be drawn as they
// will finally look: empty and "proc:" names count as ready, any other id
// when its full-size slot has a texture or failed. Asking queues every image
// not yet requested.
bool scene_textures_ready(MediaLibrary& library);
