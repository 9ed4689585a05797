/*
 * Converts a saved view to its JSON object and back, picture included. Writing emits every key,
 * with the thumbnail as base64 PNG text. Reading starts from a default SavedView and overwrites it
 * member by member, so absent keys keep their defaults while wrongly typed ones mostly raise an
 * error. The picture takes a stricter path through decode_view_png, which checks the header, then
 * the inflated size, and only then decodes; a picture that fails is dropped and the rest of the
 * view is kept.
 */
#include "present/saved_view_json.h"

#include <cstring>

#include <stb/stb_image.h>

#include "analysis/section_json.h"
#include "platform/json_members.h"
#include "platform/uid.h"

using nlohmann::json;
namespace jm = json_members;

// ---- Writing --------------------------------------------------------------------

json saved_view_to_json(const SavedView& v) {
    json visibility = json::array();
    for (const ViewVisibility& e : v.visibility)
        visibility.push_back(json{{"hiddenNodes", e.hidden_nodes},
                                  {"mesh", e.is_mesh},
                                  {"name", e.name},
                                  {"opacity", double(e.opacity)},
                                  {"visible", e.visible}});
    std::string png;
    if (v.thumbnail) png = encode_png_base64(*v.thumbnail);
    return json{
        {"camera", json{{"dir", jm::vec3_json(v.direction)},
                        {"dist", double(v.distance)},
                        {"target", jm::vec3_json(v.target)},
                        {"up", jm::vec3_json(v.up)}}},
        {"lighting", v.lighting.is_object() ? v.lighting : json()},
        {"name", v.name},
        {"section", json{{"crop", v.crop_on},
                         {"cropCenter", jm::vec3_json(v.crop_center)},
                         {"cropEuler", jm::vec3_json(v.crop_euler)},
                         {"cropSize", jm::vec3_json(v.crop_size)},
                         {"cyl", v.cylinder_on},
                         {"cylAxis", jm::vec3_json(v.cylinder_axis)},
                         {"cylCenter", jm::vec3_json(v.cylinder_center)},
                         {"cylHeight", double(v.cylinder_height)},
                         {"cylRadius", double(v.cylinder_radius)},
                         {"editMode", v.edit_mode},
                         {"plane", v.plane_on},
                         {"planeDist", double(v.plane_dist)},
                         {"planeFlip", v.plane_flip},
                         {"planeNormal", jm::vec3_json(v.plane_normal)}}},
        {"sectionTool", section_box_to_json(v.section_tool)},
        {"selection", json{{"kind", v.selection_kind}, {"name", v.selection_name}, {"part", v.selection_part}}},
        {"thumbPng", png},
        {"uid", v.uid},
        {"visibility", visibility},
    };
}

// ---- The picture -------------------------------------------------------------------

namespace {

uint32_t big_endian_u32(const uint8_t* p) {
    // Each byte is widened before its shift, since a first byte of 0x80 or more would overflow a
    // signed int. The bytes 00 00 01 E0 give 480.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The inflated size a PNG's header allows, with room for interlacing's
// extra filter bytes; 0 for a header no decoder accepts.
size_t png_raw_bound(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type) {
    // Samples per pixel for each PNG colour type; a palette image (type 3) stores one index per
    // pixel.
    int channels = 0;
    switch (colour_type) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return 0;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return 0;
    // Bits are rounded up to whole bytes, plus one filter byte per row. For 480 x 270 in 8-bit
    // RGBA a row is 1921 bytes and the bound 1921 * 270 * 2 + 64 = 1037404. The sides must already
    // be limited, which keeps the result within an int for the inflate call.
    const size_t row = (size_t(width) * channels * depth + 7) / 8 + 1;
    return row * height * 2 + 64;
}

}  // namespace

bool decode_view_png(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& pixels, uint32_t& width,
                     uint32_t& height) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Signature, then the IHDR chunk: length 13, type, width, height, depth, colour type.
    if (bytes.size() < 8 + 8 + 13 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    // The signature takes bytes 0 to 7, the chunk length starts at 8, its type at 12, width at 16
    // and height at 20; depth and colour type are bytes 24 and 25. The size check above covers all
    // of these reads.
    if (big_endian_u32(&bytes[8]) != 13 || std::memcmp(&bytes[12], "IHDR", 4) != 0) return false;
    const uint32_t w = big_endian_u32(&bytes[16]);
    const uint32_t h = big_endian_u32(&bytes[20]);
    if (w == 0 || h == 0 || w > kMaxViewPictureSide || h > kMaxViewPictureSide) return false;
    const size_t bound = png_raw_bound(w, h, bytes[24], bytes[25]);
    // stb takes lengths as int, so larger input could not be passed on. The gathered image data is
    // shorter than the file, so its own cast holds too.
    if (bound == 0 || bytes.size() > size_t(INT32_MAX)) return false;

    // The image data, gathered from its chunks, must inflate into the bound:
    // the decoder itself would grow its buffer for as long as the stream runs.
    std::vector<uint8_t> idat;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes
    // besides the data. The header chunk at 8 with length 13 leads to the next one at 33.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = big_endian_u32(&bytes[at]);
        // The loop condition keeps this subtraction from wrapping, and comparing with the
        // remainder avoids a sum that could overflow. With 100 bytes and a chunk at 33, a length
        // of 55 passes and 56 is refused.
        if (length > bytes.size() - at - 12) return false;
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + length));
        if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) break;
        at += size_t(length) + 12;
    }
    if (idat.empty()) return false;
    std::vector<uint8_t> inflated(bound);
    // This call writes into a buffer of fixed size and returns a negative value when the stream is
    // bad or does not fit. The output serves only as this check; the real decode below starts
    // again from the file bytes.
    if (stbi_zlib_decode_buffer(reinterpret_cast<char*>(inflated.data()), int(inflated.size()),
                                reinterpret_cast<const char*>(idat.data()), int(idat.size())) < 0)
        return false;

    int iw = 0, ih = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count
    // and goes unused.
    stbi_uc* data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &iw, &ih, &channels, 4);
    if (!data) return false;
    if (uint32_t(iw) != w || uint32_t(ih) != h) {
        stbi_image_free(data);
        return false;
    }
    // The outputs are written only from here on, so each failure above leaves the caller's values
    // alone. The copy lets stb's buffer be freed straight away.
    pixels.assign(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    width = w;
    height = h;
    return true;
}

// ---- Reading --------------------------------------------------------------------

SavedView saved_view_from_json(const json& value) {
    // Null passes as an empty object and gives a default view. The view is built in a local, so a
    // throw further down hands the caller nothing half-read.
    if (!value.is_null() && !value.is_object()) throw JsonMemberError("view", "an object", value);
    SavedView v;
    v.name = jm::text(value, "name", "View");
    v.uid = jm::integer<uint32_t>(value, "uid", 0);
    if (v.uid == 0) v.uid = new_uid();

    const json& camera = jm::object_member(value, "camera");
    // Passing the field's present value as the fallback keeps the defaults in SavedView alone, not
    // repeated here.
    v.target = jm::vec3(camera, "target", v.target, true);
    v.direction = jm::vec3(camera, "dir", v.direction, true);
    v.up = jm::vec3(camera, "up", v.up, true);
    v.distance = jm::number(camera, "dist", v.distance);

    const json& visibility = jm::array_member(value, "visibility");
    if (visibility.is_array())
        for (const json& e : visibility) {
            if (!e.is_object()) throw JsonMemberError("visibility[]", "an object", e);
            // An empty entry {} reads as a visible, fully opaque item that is not a mesh, with no
            // name and no hidden nodes.
            ViewVisibility entry;
            entry.is_mesh = jm::boolean(e, "mesh", false);
            entry.name = jm::text(e, "name", "");
            entry.visible = jm::boolean(e, "visible", true);
            entry.opacity = jm::number(e, "opacity", 1.0f);
            const json& hidden = jm::array_member(e, "hiddenNodes");
            if (hidden.is_array())
                for (const json& n : hidden) {
                    // Checked per element, so one bad node number rejects the whole view instead
                    // of being skipped.
                    if (!n.is_number()) throw JsonMemberError("hiddenNodes[]", "a number", n);
                    entry.hidden_nodes.push_back(jm::to_integer<int32_t>(n, "hiddenNodes[]"));
                }
            v.visibility.push_back(std::move(entry));
        }

    const json& section = jm::object_member(value, "section");
    v.edit_mode = jm::boolean(section, "editMode", v.edit_mode);
    v.crop_on = jm::boolean(section, "crop", v.crop_on);
    v.crop_center = jm::vec3(section, "cropCenter", v.crop_center, true);
    v.crop_size = jm::vec3(section, "cropSize", v.crop_size, true);
    v.crop_euler = jm::vec3(section, "cropEuler", v.crop_euler, true);
    v.plane_on = jm::boolean(section, "plane", v.plane_on);
    v.plane_normal = jm::vec3(section, "planeNormal", v.plane_normal, true);
    v.plane_dist = jm::number(section, "planeDist", v.plane_dist);
    v.plane_flip = jm::boolean(section, "planeFlip", v.plane_flip);
    v.cylinder_on = jm::boolean(section, "cyl", v.cylinder_on);
    v.cylinder_center = jm::vec3(section, "cylCenter", v.cylinder_center, true);
    v.cylinder_axis = jm::vec3(section, "cylAxis", v.cylinder_axis, true);
    v.cylinder_radius = jm::number(section, "cylRadius", v.cylinder_radius);
    v.cylinder_height = jm::number(section, "cylHeight", v.cylinder_height);

    const json& sel = jm::object_member(value, "selection");
    v.selection_kind = jm::integer<int32_t>(sel, "kind", 0);
    v.selection_name = jm::text(sel, "name", "");
    v.selection_part = jm::integer<int32_t>(sel, "part", -1);

    const json& tool = jm::member(value, "sectionTool");
    // Without this test a missing tool would go to the section parser; skipping it keeps the
    // default box.
    if (!tool.is_null()) v.section_tool = section_box_from_json(tool);

    const json& lighting = jm::member(value, "lighting");
    // Unlike the members above, lighting of a wrong type is ignored without an error, which also
    // covers the null that the writer emits.
    if (lighting.is_object()) v.lighting = lighting;

    const std::string png = jm::text(value, "thumbPng", "");
    if (!png.empty()) {
        std::vector<uint8_t> pixels;
        uint32_t w = 0, h = 0;
        // The thumbnail is created only after a successful decode, so a view without a usable
        // picture has none rather than an empty one.
        if (decode_view_png(base64_decode(png), pixels, w, h)) {
            v.thumbnail = new_view_picture();
            v.thumbnail->pixels = std::move(pixels);
            v.thumbnail->width = w;
            v.thumbnail->height = h;
            // Comes last, once the pixels and both sides are in place.
            upload_view_thumbnail(v);
        }
    }
    return v;
}
