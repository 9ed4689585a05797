#pragma once
// Textures from the media library put on a model or its parts, as the mesh
// drawing receives them. The media library fills the set each frame
// (build_model_texture_set); the renderer only reads it.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct TextureSlot {
    uint32_t texture = 0;    // GL texture; 0 while the image is still loading
    int32_t mapping = 0;     // 1: the model's own texture coordinates; anything else: box projection
    float scale = 1.0f;      // repeat size: scene units, or UV units for mapping 1
    float rotation = 0.0f;   // radians
    glm::vec3 tint{1.0f};
    uint8_t wet = 0;         // the texture looks wet everywhere
};

struct ModelTextureSet {
    glm::mat4 frame{1.0f};           // the model's base transform: textures stay on the part as imported
    std::vector<int32_t> node_slot;  // per MeshNode, index into slots, -1 none
    std::vector<TextureSlot> slots;  // one per distinct mapping
};
