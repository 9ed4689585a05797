// The saved-view JSON form: written in byte order, read back field for
// field, defaults for what is missing, wrongly typed members refused, and
// only small PNG pictures taken from outside.

#include "present/saved_view_json.h"

#include <gtest/gtest.h>

#include <cstring>

#include <stb/stb_image_write.h>

#include "platform/json_members.h"

using nlohmann::json;

namespace {

// Each camera, crop and selection value set here differs from its SavedView default, so a member
// lost while writing or reading comes back as the default and fails the comparison in the
// round-trip test.
SavedView full_view() {
    SavedView v;
    v.uid = 77;
    v.name = "North wall";
    v.target = {1, 2, 3};
    v.direction = {0, 1, 0};
    v.up = {0, 0, 1};
    v.distance = 12.5f;
    v.visibility = {{false, "scan", false, 1.0f, {}}, {true, "pump", true, 0.5f, {1, 4}}};
    v.edit_mode = v.crop_on = v.plane_on = v.cylinder_on = v.plane_flip = true;
    v.crop_center = {4, 5, 6};
    v.crop_size = {1, 1, 3};
    v.crop_euler = {0, 45, 0};
    v.plane_normal = {1, 0, 0};
    v.plane_dist = 0.25f;
    v.cylinder_center = {7, 8, 9};
    v.cylinder_axis = {0, 0, 1};
    v.cylinder_radius = 2.0f;
    v.cylinder_height = 4.0f;
    v.selection_kind = 3;
    v.selection_name = "pump";
    v.selection_part = 2;
    v.section_tool.on = true;
    v.section_tool.mode = 1;
    v.lighting = json{{"ambient", 0.4}};
    v.thumbnail = new_view_picture();
    v.thumbnail->width = 4;
    v.thumbnail->height = 2;
    // Eight pixels of four bytes fill the 4 x 2 picture. Red runs 0, 30, 60 up to 210, so no two
    // pixels are alike and a swapped row or column would show.
    for (int i = 0; i < 8; ++i) v.thumbnail->pixels.insert(v.thumbnail->pixels.end(), {uint8_t(i * 30), 10, 200, 255});
    return v;
}

// Encodes a w x h RGBA picture, every byte 128, into memory: the writer hands its output to
// append_to_byte_vector, which collects it in png. The last argument is the row stride in bytes.
std::vector<uint8_t> png_of(int w, int h) {
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 128), png;
    stbi_write_png_to_func(append_to_byte_vector, &png, w, h, 4, pixels.data(), w * 4);
    return png;
}

// The document holds nothing but the picture. Everything else takes its default, so the outcome of
// a read depends on these bytes alone.
std::string thumb_json(const std::vector<uint8_t>& bytes) {
    return json{{"thumbPng", base64_encode(bytes.data(), bytes.size())}}.dump();
}

}  // namespace

TEST(SavedViewJson, AFullViewComesBackFieldForField) {
    const SavedView v = full_view();
    const json j = saved_view_to_json(v);
    // Going through dump and parse checks the printed text as well, including how floats survive
    // being written as decimals.
    const SavedView r = saved_view_from_json(json::parse(j.dump()));
    EXPECT_EQ(r.uid, v.uid);
    EXPECT_EQ(r.name, v.name);
    EXPECT_EQ(r.target, v.target);
    EXPECT_EQ(r.direction, v.direction);
    EXPECT_EQ(r.up, v.up);
    EXPECT_EQ(r.distance, v.distance);
    ASSERT_EQ(r.visibility.size(), 2u);
    EXPECT_EQ(r.visibility[1].is_mesh, true);
    EXPECT_EQ(r.visibility[1].opacity, 0.5f);
    EXPECT_EQ(r.visibility[1].hidden_nodes, (std::vector<int32_t>{1, 4}));
    EXPECT_FALSE(r.visibility[0].visible);
    EXPECT_TRUE(r.edit_mode && r.crop_on && r.plane_on && r.cylinder_on && r.plane_flip);
    EXPECT_EQ(r.crop_center, v.crop_center);
    EXPECT_EQ(r.crop_size, v.crop_size);
    EXPECT_EQ(r.crop_euler, v.crop_euler);
    EXPECT_EQ(r.plane_normal, v.plane_normal);
    EXPECT_EQ(r.plane_dist, v.plane_dist);
    EXPECT_EQ(r.cylinder_center, v.cylinder_center);
    EXPECT_EQ(r.cylinder_axis, v.cylinder_axis);
    EXPECT_EQ(r.cylinder_radius, v.cylinder_radius);
    EXPECT_EQ(r.cylinder_height, v.cylinder_height);
    EXPECT_EQ(r.selection_kind, 3);
    EXPECT_EQ(r.selection_name, "pump");
    EXPECT_EQ(r.selection_part, 2);
    EXPECT_TRUE(r.section_tool.on);
    EXPECT_EQ(r.section_tool.mode, 1);
    EXPECT_EQ(r.lighting, v.lighting);
    ASSERT_TRUE(r.thumbnail);
    EXPECT_NE(r.thumbnail.get(), v.thumbnail.get());  // a picture of its own
    EXPECT_EQ(r.thumbnail->pixels, v.thumbnail->pixels);
    EXPECT_EQ(r.thumbnail->width, 4u);
    EXPECT_EQ(r.thumbnail->height, 2u);
}

TEST(SavedViewJson, KeysComeInByteOrder) {
    const std::string text = saved_view_to_json(full_view()).dump();
    const char* keys[] = {"\"camera\"", "\"lighting\"", "\"name\"", "\"section\"", "\"sectionTool\"",
                          "\"selection\"", "\"thumbPng\"", "\"uid\"", "\"visibility\""};
    // Each search starts where the previous key was found, so a key that stands only before that
    // point gives npos. The quotes in the search strings keep "section" from matching the start of
    // "sectionTool".
    size_t at = 0;
    for (const char* k : keys) {
        const size_t found = text.find(k, at);
        ASSERT_NE(found, std::string::npos) << k;
        at = found;
    }
}

TEST(SavedViewJson, DefaultsForWhatIsMissingOrMisshapen) {
    const SavedView e = saved_view_from_json(json::object());
    EXPECT_EQ(e.name, "View");
    EXPECT_NE(e.uid, 0u);
    EXPECT_EQ(e.direction, glm::vec3(0, 0, 1));
    EXPECT_EQ(e.distance, 5.0f);
    EXPECT_TRUE(e.lighting.is_null());
    EXPECT_FALSE(e.thumbnail);
    // A direction with two elements is dropped whole for the default, not filled up. A
    // three-element one with a string in it raises instead, as the next test shows.
    EXPECT_EQ(saved_view_from_json(json::parse(R"({"camera": {"dir": [0, 1]}})")).direction, glm::vec3(0, 0, 1));
    EXPECT_NE(saved_view_from_json(json::parse(R"({"uid": 0})")).uid, 0u);

    SavedView bare;
    // Lighting that was not captured is written as a null member, not left out, and reads back as
    // null.
    const json j = saved_view_to_json(bare);
    EXPECT_TRUE(j.at("lighting").is_null());
    EXPECT_EQ(j.at("thumbPng"), "");
    EXPECT_TRUE(saved_view_from_json(j).lighting.is_null());
}

TEST(SavedViewJson, AWronglyTypedMemberRaisesNamingIt) {
    // Every text is valid JSON, so json::parse succeeds and the exception has to come from
    // saved_view_from_json. The cases cover plain members, nested ones, a single array element, an
    // object where a list belongs and a root that is no object.
    const char* cases[] = {
        R"({"name": 3})",
        R"({"camera": {"dist": "far"}})",
        R"({"camera": {"dir": [0, "x", 1]}})",
        R"({"visibility": [{"visible": 1.5e300, "name": 2}]})",
        R"({"visibility": {}})",
        R"({"selection": {"kind": "cloud"}})",
        R"({"section": {"crop": "on"}})",
        R"({"thumbPng": 5})",
        R"([1, 2])",
    };
    for (const char* text : cases) EXPECT_THROW(saved_view_from_json(json::parse(text)), JsonMemberError) << text;
    // Numbers out of range are narrowed, never undefined.
    const SavedView big = saved_view_from_json(json::parse(R"({"selection": {"kind": 1e300, "part": -1e300}})"));
    // A plain cast of 1e300 to int32_t would be undefined behaviour, so the reader has to clamp to
    // the nearest end of the range first.
    EXPECT_EQ(big.selection_kind, INT32_MAX);
    EXPECT_EQ(big.selection_part, INT32_MIN);
}

TEST(SavedViewJson, OnlySmallPngPicturesAreTaken) {
    const std::vector<uint8_t> ok = png_of(16, 9);
    EXPECT_TRUE(saved_view_from_json(json::parse(thumb_json(ok))).thumbnail);

    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    std::vector<uint8_t> huge = png_of(2, 2);
    // The width follows the 8-byte signature and the header chunk's length and type, 4 bytes each,
    // hence offset 16, high byte first: 0x07D0 is 2000. The image data is still that of a 2 x 2
    // picture.
    huge[16] = 0, huge[17] = 0, huge[18] = 0x07, huge[19] = 0xD0;  // width 2000 in the header
    // One pixel wider than the 1024 accepted at the end of this test, which pins the width limit
    // from both sides.
    std::vector<uint8_t> edge = png_of(1025, 1);
    std::vector<uint8_t> cut(ok.begin(), ok.begin() + long(ok.size() / 2));
    for (const auto& bytes : {jpeg, huge, edge, cut, std::vector<uint8_t>{}}) {
        const SavedView v = saved_view_from_json(json::parse(thumb_json(bytes)));
        EXPECT_FALSE(v.thumbnail) << bytes.size();
    }
    EXPECT_TRUE(saved_view_from_json(json::parse(thumb_json(png_of(1024, 1)))).thumbnail);
}

TEST(SavedViewJson, DataThatInflatesPastTheHeaderIsRefused) {
    // A 1 x 1 picture whose image data is a 600 x 600 picture's.
    std::vector<uint8_t> big = png_of(600, 600), small = png_of(1, 1);
    // Walks the chunks after the 8-byte signature and returns the offset and full size of the
    // first one of the given type. A chunk is length, type, data and checksum, so it takes len +
    // 12 bytes. A size of 0 means not found, which the assertions below catch.
    auto chunk_at = [](const std::vector<uint8_t>& b, const char* type) {
        for (size_t at = 8; at + 8 <= b.size();) {
            const uint32_t len = (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
            if (std::memcmp(&b[at + 4], type, 4) == 0) return std::make_pair(at, size_t(len) + 12);
            at += size_t(len) + 12;
        }
        return std::make_pair(size_t(0), size_t(0));
    };
    auto [sa, sl] = chunk_at(small, "IDAT");
    auto [ba, bl] = chunk_at(big, "IDAT");
    ASSERT_GT(sl, 0u);
    ASSERT_GT(bl, 0u);
    // Joins the small file up to its image data, the large file's whole IDAT chunk and the rest of
    // the small file. Because the chunk moves with its own checksum, that checksum still matches.
    std::vector<uint8_t> bomb(small.begin(), small.begin() + long(sa));
    bomb.insert(bomb.end(), big.begin() + long(ba), big.begin() + long(ba + bl));
    bomb.insert(bomb.end(), small.begin() + long(sa + sl), small.end());
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(decode_view_png(bomb, pixels, w, h));
    // The untouched small file decodes, so the refusal above is due to the exchanged data.
    EXPECT_TRUE(decode_view_png(small, pixels, w, h));
}
