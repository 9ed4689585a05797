#pragma once
// The small picture saved views, review issues and procedure steps carry:
// RGBA8 pixels, rows top to bottom, and the texture made from them (0 none;
// whoever uploads it creates and frees it).

#include <cstdint>
#include <vector>

struct ThumbnailBlock {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t texture = 0;
};

#include <cstddef>
#include <string>
#include <string_view>

// Standard base64 with "=" padding.
std::string base64_encode(const uint8_t* data, size_t size);
// Standard base64; every character outside the alphabet (padding, blanks,
// line breaks) is skipped, and leftover bits at the end are dropped.
std::vector<uint8_t> base64_decode(std::string_view text);

// The image writer's output callback: appends the chunk to the
// std::vector<uint8_t> that context points at.
void append_to_byte_vector(void* context, void* data, int size);
// The pixels as a four-channel PNG; empty when the block has no pixels (or
// fewer than width x height x 4 bytes).
std::vector<uint8_t> encode_png(const ThumbnailBlock& image);
// The pixels as a PNG in base64; empty when the block has no pixels (or
// fewer than width x height x 4 bytes).
std::string encode_png_base64(const ThumbnailBlock& image);
