/*
 * Turns a thumbnail's pixels into PNG bytes and those into base64 text, and reads base64 back into
 * bytes. The PNG writer hands its output to append_to_byte_vector in chunks, which gather in one
 * vector that the encoder then takes. An empty result stands for failure along the whole path, so
 * callers test for emptiness. Nothing here keeps state between calls.
 */
#include "render/thumbnail_block.h"

#include <stb/stb_image_write.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: gives the character's index there, or -1 for one outside it, which the
// decoder skips.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        // Missing bytes count as zero and their characters become "=". The single byte 0x4D gives
        // v = 0x4D0000, whose top sextets are 19 and 16, so the text is "TQ==".
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::vector<uint8_t> base64_decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        const int v = base64_value(static_cast<unsigned char>(ch));
        if (v < 0) continue;
        // Old bits may shift out at the top without harm: count is at most 6 before this step, so
        // no more than 12 low bits are still needed.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

void append_to_byte_vector(void* context, void* data, int size) {
    if (size <= 0) return;
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<uint8_t> encode_png(const ThumbnailBlock& image) {
    if (image.pixels.empty() || image.width == 0 || image.height == 0) return {};
    // The writer reads width x height x 4 bytes: a short buffer would be read
    // past its end, so it is refused instead.
    if (uint64_t(image.width) * image.height * 4 > image.pixels.size() || image.width > 0x7FFFFFFFu / 4 ||
        image.height > 0x7FFFFFFFu)
        return {};
    std::vector<uint8_t> png;
    // The width limit above keeps the row stride, width * 4, within an int.
    const int ok = stbi_write_png_to_func(append_to_byte_vector, &png, static_cast<int>(image.width),
                                          static_cast<int>(image.height), 4, image.pixels.data(),
                                          static_cast<int>(image.width * 4));
    if (!ok) return {};
    return png;
}

std::string encode_png_base64(const ThumbnailBlock& image) {
    const std::vector<uint8_t> png = encode_png(image);
    if (png.empty()) return {};
    return base64_encode(png.data(), png.size());
}
