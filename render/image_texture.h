#pragma once
// Textures made from 8-bit RGBA pictures (the logo, thumbnails, model and
// library textures): linear filtering, rows as given. Main thread, with the
// GL context current.

#include <cstdint>

enum class TextureEdges { Clamp, Repeat };

// A new texture holding width x height RGBA pixels (tightly packed), with a
// mipmap chain when asked, its edges clamped or tiling; 0 when the size is
// not positive.
uint32_t create_image_texture(const uint8_t* pixels, int width, int height, bool mipmaps,
                              TextureEdges edges = TextureEdges::Clamp);

// Deletes the texture and sets the name to 0; 0 does nothing.
void delete_image_texture(uint32_t& texture);
