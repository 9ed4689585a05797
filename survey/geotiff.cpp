/*
 * Builds GeoTIFF files as byte vectors and saves them with a world file beside them. Both builders
 * append in one fixed order: header, a single tag directory, the data too large for its entries,
 * then the pixels as one uncompressed strip. The offsets in the directory are constants worked out
 * beforehand, so each append must write exactly the size they assume. Numbers are split into bytes
 * by shifts, which makes the output little-endian on every host.
 */
#include "survey/geotiff.h"

#include <cstdio>
#include <cstring>

#include "platform/replace_file.h"

namespace {

constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kDouble = 12;
// Fourteen entries after the header: their data begins at 182.
constexpr uint32_t kDsmData = 182, kDsmStrip = kDsmData + 24 + 48 + 32;
// 182 is 8 bytes of header, 2 of entry count, 14 entries of 12 and 4 for the next directory's
// offset. Then come four 2-byte bit depths (8), the pixel scale (24), the tie point (48) and the
// keys (32), so the colour strip starts at 294; the elevation strip, without bit depths, starts at
// 286.
constexpr uint32_t kRgbData = 182, kRgbStrip = kRgbData + 8 + 24 + 48 + 32;

// Writes the whole buffer to path through a temporary file; false with error.
bool write_whole_file(const std::string& path, const void* data, size_t n, std::string& error) {
    ReplacingFile out;
    if (!open_replacing_file(out, path, error)) return false;
    write_replacing_file(out, data, n);
    return commit_replacing_file(out, error);
}

void put_georeference(std::vector<uint8_t>& out, const RasterGrid& grid, int32_t epsg) {
    // Pixel scale.
    put_f64_le(out, double(grid.pixel_size));
    put_f64_le(out, double(grid.pixel_size));
    put_f64_le(out, 0.0);
    // Tie point: raster (0, 0) at the top-left cell's sample point.
    put_f64_le(out, 0.0);
    put_f64_le(out, 0.0);
    put_f64_le(out, 0.0);
    put_f64_le(out, double(grid.min_x) + grid.origin_x);
    // Row 0 is the top of the grid, so the tie point takes max_y, and the sum is made in double to
    // keep the fraction beside a large origin.
    put_f64_le(out, double(grid.max_y) + grid.origin_y);
    put_f64_le(out, 0.0);
    // Key directory: version 1, revision 1.0, three keys.
    const uint16_t model = epsg > 0 ? 1 : 32767;
    const uint16_t projected = epsg > 0 ? uint16_t(uint32_t(epsg) & 0xffffu) : 32767;
    // Each key after the header is four shorts: its id, 0 for a value held in place, a count of 1,
    // and the value. Without an EPSG code the model and projection are 32767, the user-defined
    // value.
    const uint16_t keys[16] = {1, 1, 0, 3, 1024, 0, 1, model, 1025, 0, 1, 2 /* pixel is point */, 3072, 0, 1, projected};
    for (uint16_t k : keys) put_u16_le(out, k);
}

GeoTiffWrite write_geotiff(const std::string& path, const std::vector<uint8_t>& bytes, const RasterGrid& grid,
                           int32_t epsg) {
    GeoTiffWrite result;
    if (bytes.empty()) {
        result.error = "nothing to write";
        return result;
    }
    if (!write_whole_file(path, bytes.data(), bytes.size(), result.error)) return result;
    result.ok = true;
    result.world_file = world_file_path(path);
    // The image is already in place, so a failure here leaves ok true and shows in world_file_ok
    // and error.
    result.world_file_ok = write_world_file(path, grid, epsg, result.error);
    return result;
}

}  // namespace

void put_u16_le(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xff));
    out.push_back(uint8_t(v >> 8));
}

void put_u32_le(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t((v >> (8 * i)) & 0xff));
}

void put_f64_le(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    // Copies the bit pattern, as reading a double through an integer pointer would be undefined.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t((bits >> (8 * i)) & 0xff));
}

// One 12-byte entry. Data of up to 4 bytes sits in value itself; anything larger is placed
// elsewhere and value is its offset from the start of the file.
void put_ifd_entry(std::vector<uint8_t>& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put_u16_le(out, tag);
    put_u16_le(out, type);
    put_u32_le(out, count);
    put_u32_le(out, value);
}

void put_ifd_short(std::vector<uint8_t>& out, uint16_t tag, uint16_t value) {
    put_u16_le(out, tag);
    put_u16_le(out, kShort);
    put_u32_le(out, 1);
    put_u16_le(out, value);
    put_u16_le(out, 0);
}

void put_ifd_long(std::vector<uint8_t>& out, uint16_t tag, uint32_t value) { put_ifd_entry(out, tag, kLong, 1, value); }

std::vector<uint8_t> dsm_geotiff_bytes(const std::vector<float>& values, const RasterGrid& grid, int32_t epsg) {
    if (grid.width < 1 || grid.height < 1 || values.empty()) return {};
    const size_t cells = size_t(grid.width) * size_t(grid.height);
    // The copy loop below reads one value per cell and relies on this check.
    if (values.size() != cells) return {};
    const uint32_t strip = uint32_t(cells * 4);
    std::vector<uint8_t> out;
    out.reserve(kDsmStrip + size_t(strip));
    out.insert(out.end(), {'I', 'I'});
    put_u16_le(out, 42);
    put_u32_le(out, 8);
    // The count must match the entries below, which TIFF wants in ascending tag order. Another
    // entry would also move kDsmData by 12.
    put_u16_le(out, 14);
    put_ifd_long(out, 256, uint32_t(grid.width));
    put_ifd_long(out, 257, uint32_t(grid.height));
    put_ifd_short(out, 258, 32);
    put_ifd_short(out, 259, 1);
    put_ifd_short(out, 262, 1);
    put_ifd_long(out, 273, kDsmStrip);
    put_ifd_short(out, 277, 1);
    put_ifd_long(out, 278, uint32_t(grid.height));
    put_ifd_long(out, 279, strip);
    put_ifd_short(out, 339, 3);
    put_ifd_entry(out, 33550, kDouble, 3, kDsmData);
    put_ifd_entry(out, 33922, kDouble, 6, kDsmData + 24);
    put_ifd_entry(out, 34735, kShort, 16, kDsmData + 72);
    // GDAL_NODATA: empty cells hold NaN, and readers are told so ("nan"
    // and its terminating zero fit in the entry itself).
    put_ifd_entry(out, 42113, kAscii, 4, uint32_t('n') | uint32_t('a') << 8 | uint32_t('n') << 16);
    put_u32_le(out, 0);
    put_georeference(out, grid, epsg);
    const size_t at = out.size();
    // The buffer now has 286 bytes, the value of kDsmStrip, so the pixels land where tag 273
    // points.
    out.resize(at + cells * 4);
    for (size_t i = 0; i < cells; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        for (int b = 0; b < 4; ++b) out[at + 4 * i + b] = uint8_t((bits >> (8 * b)) & 0xff);
    }
    return out;
}

std::vector<uint8_t> rgb_geotiff_bytes(const RasterGrid& grid, int32_t epsg) {
    if (grid.width < 1 || grid.height < 1 || grid.rgb.empty()) return {};
    const size_t cells = size_t(grid.width) * size_t(grid.height);
    if (grid.rgb.size() != 3 * cells) return {};
    const uint32_t strip = uint32_t(cells * 4);
    std::vector<uint8_t> out;
    out.reserve(kRgbStrip + size_t(strip));
    out.insert(out.end(), {'I', 'I'});
    put_u16_le(out, 42);
    put_u32_le(out, 8);
    put_u16_le(out, 14);
    put_ifd_long(out, 256, uint32_t(grid.width));
    put_ifd_long(out, 257, uint32_t(grid.height));
    put_ifd_entry(out, 258, kShort, 4, kRgbData);
    put_ifd_short(out, 259, 1);
    put_ifd_short(out, 262, 2);
    put_ifd_long(out, 273, kRgbStrip);
    put_ifd_short(out, 277, 4);
    put_ifd_long(out, 278, uint32_t(grid.height));
    put_ifd_long(out, 279, strip);
    put_ifd_short(out, 284, 1);
    put_ifd_short(out, 338, 2);  // the fourth sample is unassociated alpha
    put_ifd_entry(out, 33550, kDouble, 3, kRgbData + 8);
    put_ifd_entry(out, 33922, kDouble, 6, kRgbData + 32);
    put_ifd_entry(out, 34735, kShort, 16, kRgbData + 80);
    put_u32_le(out, 0);
    // These bit depths must come before the georeference block, whose offsets start 8 bytes after
    // kRgbData.
    for (int k = 0; k < 4; ++k) put_u16_le(out, 8);
    put_georeference(out, grid, epsg);
    // A cell no splat reached (and no background map filled) is transparent:
    // not data. A grid without coverage is taken as covered.
    const bool has_coverage = grid.coverage.size() == cells;
    const size_t at = out.size();
    out.resize(at + size_t(strip));
    for (size_t i = 0; i < cells; ++i) {
        uint8_t* px = out.data() + at + 4 * i;
        px[0] = grid.rgb[3 * i];
        px[1] = grid.rgb[3 * i + 1];
        px[2] = grid.rgb[3 * i + 2];
        // The conditional binds last: 255 if the grid has no coverage or this cell has some, else
        // 0.
        px[3] = !has_coverage || grid.coverage[i] > 0.0f ? 255 : 0;
    }
    return out;
}

GeoTiffWrite write_dsm_geotiff(const std::string& path, const std::vector<float>& values, const RasterGrid& grid,
                               int32_t epsg) {
    return write_geotiff(path, dsm_geotiff_bytes(values, grid, epsg), grid, epsg);
}

GeoTiffWrite write_rgb_geotiff(const std::string& path, const RasterGrid& grid, int32_t epsg) {
    return write_geotiff(path, rgb_geotiff_bytes(grid, epsg), grid, epsg);
}

std::string world_file_path(const std::string& image_path) {
    const size_t slash = image_path.find_last_of("/\\");
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = image_path.rfind('.');
    // A dot before the last separator belongs to a folder: a.b/dsm becomes a.b/dsm.tfw, and so
    // does a.b/dsm.tif.
    if (dot == std::string::npos || dot < name_start) return image_path + ".tfw";
    return image_path.substr(0, dot) + ".tfw";
}

std::string world_file_text(const RasterGrid& grid, int32_t epsg) {
    char line[96];
    std::string text;
    auto add = [&](double v) {
        std::snprintf(line, sizeof line, "%.6f\r\n", v);
        text += line;
    };
    // The order is fixed by the world file format: x size, two rotation terms, y size, then the
    // top-left sample point. For a pixel size of 0.5 the first four lines are 0.500000, 0.000000,
    // 0.000000 and -0.500000, negative because y falls as rows go down.
    add(double(grid.pixel_size));
    add(0.0);
    add(0.0);
    add(-double(grid.pixel_size));
    add(double(grid.min_x) + grid.origin_x);
    add(double(grid.max_y) + grid.origin_y);
    if (epsg > 0) text += "# EPSG:" + std::to_string(epsg) + "\r\n";
    return text;
}

bool write_world_file(const std::string& tiff_path, const RasterGrid& grid, int32_t epsg, std::string& error) {
    const std::string path = world_file_path(tiff_path);
    const std::string text = world_file_text(grid, epsg);
    std::string why;
    if (write_whole_file(path, text.data(), text.size(), why)) return true;
    error = "could not write the world file " + path + " (" + why + ")";
    return false;
}
