#include "tiler/las_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tiler/scaled_range.h"

namespace tiler {

namespace {

template <typename T>
T get(std::span<const unsigned char> b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// A header number as a message shows it: "nan", "inf", "1e+300", "0.01".
std::string shown_number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

}  // namespace

size_t las_rgb_offset(uint8_t format) {
    switch (format) {
        case 2: return 20;
        case 3: case 5: return 28;
        case 7: case 8: case 10: return 30;
        default: return 0;
    }
}

size_t las_gps_offset(uint8_t format) {
    if (format == 0 || format == 2 || format > 10) return 0;
    return format >= 6 ? 22 : 20;
}

uint16_t las_min_record_length(uint8_t format) {
    static constexpr uint16_t sizes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format <= 10 ? sizes[format] : 0;
}

LasHeader parse_las_header(std::span<const unsigned char> b, const std::string& name) {
    auto bad = [&](const std::string& what) { return SourceError("LAS file '" + name + "': " + what); };
    if (b.size() < kLasHeaderMinSize) throw bad("too short for a LAS header");
    if (std::memcmp(b.data(), "LASF", 4) != 0) throw bad("no LASF signature");
    LasHeader h;
    h.version_major = b[24];
    h.version_minor = b[25];
    if (h.version_major != 1 || h.version_minor > 4)
        throw bad("unsupported LAS version " + std::to_string(h.version_major) + "." +
                  std::to_string(h.version_minor));
    h.global_encoding = get<uint16_t>(b, 6);
    h.header_size = get<uint16_t>(b, 94);
    h.point_offset = get<uint32_t>(b, 96);
    const uint8_t format_byte = b[104];
    h.compressed = (format_byte & 0xC0) != 0;
    h.point_format = format_byte & 0x3F;
    h.record_length = get<uint16_t>(b, 105);
    h.point_count = get<uint32_t>(b, 107);
    for (int a = 0; a < 3; ++a) {
        h.scale[a] = get<double>(b, 131 + 8 * a);
        h.offset[a] = get<double>(b, 155 + 8 * a);
        h.max[a] = get<double>(b, 179 + 16 * a);
        h.min[a] = get<double>(b, 187 + 16 * a);
    }
    // Every coordinate is an integer times the scale plus the offset, so a
    // scale and offset that are finite (and a scale other than 0) whose
    // extreme products stay finite make every coordinate of the file finite.
    static const char axis[3] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; ++a) {
        const std::string scale = shown_number(h.scale[a]), offset = shown_number(h.offset[a]);
        if (!std::isfinite(h.scale[a]) || h.scale[a] == 0)
            throw bad(std::string("its ") + axis[a] + " scale factor is " + scale +
                      "; a scale factor must be a finite number other than 0");
        if (!std::isfinite(h.offset[a]))
            throw bad(std::string("its ") + axis[a] + " offset is " + offset + "; an offset must be a finite number");
        if (!std::isfinite(std::fabs(h.scale[a]) * 2147483648.0 + std::fabs(h.offset[a])))
            throw bad(std::string("its ") + axis[a] + " scale factor " + scale + " and offset " + offset +
                      " give coordinates beyond the range of a double");
        // Records hold 32-bit integers: each of them must land on its own value.
        if (!scaled_range_usable(h.scale[a], h.offset[a], INT32_MIN, INT32_MAX))
            throw bad(std::string("its ") + axis[a] + " scale factor " + scale + " and offset " + offset +
                      " do not give distinct coordinates for the 32-bit integers of its records");
    }
    if (h.header_size < kLasHeaderMinSize) throw bad("header size " + std::to_string(h.header_size) + " is too small");
    if (h.version_minor >= 4 && h.header_size >= 375) {
        if (b.size() < 375) throw bad("too short for a LAS 1.4 header");
        const uint64_t count64 = get<uint64_t>(b, 247);
        if (count64 != 0 || h.point_count == 0) h.point_count = count64;
        h.evlr_offset = get<uint64_t>(b, 235);
        h.evlr_count = get<uint32_t>(b, 243);
    }
    h.vlr_count = get<uint32_t>(b, 100);
    if (h.point_offset < h.header_size) throw bad("point data starts inside the header");
    const uint16_t min_len = las_min_record_length(h.point_format);
    if (min_len == 0) throw bad("unsupported point format " + std::to_string(h.point_format));
    if (h.record_length < min_len)
        throw bad("record length " + std::to_string(h.record_length) + " is shorter than point format " +
                  std::to_string(h.point_format) + " needs (" + std::to_string(min_len) + ")");
    h.has_rgb = las_rgb_offset(h.point_format) != 0;
    return h;
}

void las_points(const LasHeader& h, const unsigned char* r, size_t n, LasPoint* out) {
    const size_t rgb = las_rgb_offset(h.point_format);
    const size_t len = h.record_length;
    for (size_t i = 0; i < n; ++i, r += len) {
        int32_t xyz[3];
        std::memcpy(xyz, r, 12);
        LasPoint& p = out[i];
        p.x = xyz[0] * h.scale[0] + h.offset[0];
        p.y = xyz[1] * h.scale[1] + h.offset[1];
        p.z = xyz[2] * h.scale[2] + h.offset[2];
        std::memcpy(&p.intensity, r + 12, 2);
        if (rgb) std::memcpy(p.rgb, r + rgb, 6);
        else p.rgb[0] = p.rgb[1] = p.rgb[2] = 0;
    }
}

LasHeader read_las_header(const std::filesystem::path& path) {
    InFile f;
    std::vector<unsigned char> head(375, 0);
    head.resize(f.open(path) ? f.read_some(head.data(), head.size()) : 0);
    return parse_las_header(head, narrow(path));
}

bool LasReader::open(const std::filesystem::path& path) {
    name_ = narrow(path);
    done_ = 0;
    if (!file_.open(path)) return false;
    std::vector<unsigned char> head(375, 0);
    const size_t got = file_.read_some(head.data(), head.size());
    head.resize(got);
    header_ = parse_las_header(head, name_);
    if (header_.compressed) throw SourceError("LAS file '" + name_ + "' holds LAZ-compressed points");
    // Divide rather than multiply: a hostile 64-bit count must not wrap around.
    const uint64_t room = file_.size() > header_.point_offset ? file_.size() - header_.point_offset : 0;
    if (header_.point_count > room / header_.record_length)
        throw SourceError("LAS file '" + name_ + "' is truncated: its header announces " +
                          std::to_string(header_.point_count) + " points of " +
                          std::to_string(header_.record_length) + " bytes after byte " +
                          std::to_string(header_.point_offset) + ", but the file has only " +
                          std::to_string(file_.size()) + " bytes");
    if (!file_.seek(header_.point_offset)) throw SourceError("LAS file '" + name_ + "': cannot seek to the points");
    return true;
}

size_t LasReader::read_records(std::vector<unsigned char>& out, size_t max) {
    const uint64_t left = header_.point_count - done_;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, max));
    out.resize(n * header_.record_length);
    if (n == 0) return 0;
    if (!file_.read(out.data(), out.size()))
        throw SourceError("LAS file '" + name_ + "' ends inside point record " + std::to_string(done_ + 1));
    done_ += n;
    return n;
}

size_t LasReader::read(std::vector<LasPoint>& out, size_t max) {
    const uint64_t left = header_.point_count - done_;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, max));
    out.resize(n);
    if (n == 0) return 0;
    const size_t len = header_.record_length;
    raw_.resize(n * len);
    if (!file_.read(raw_.data(), raw_.size()))
        throw SourceError("LAS file '" + name_ + "' ends inside point record " + std::to_string(done_ + 1));
    las_points(header_, raw_.data(), n, out.data());
    done_ += n;
    return n;
}

}  // namespace tiler
