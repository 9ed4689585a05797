#pragma once
// Small LAS and E57 files built in memory for tests, so every case states
// its own bytes instead of depending on a large sample file.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tiler/crc32c.h"

namespace tiler::testing {

struct LasFixturePoint {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint16_t rgb[3] = {0, 0, 0};
    // Written only when the fixture's `attributes` is set.
    uint8_t classification = 0;
    double gps_time = 0;
};

struct LasFixtureVlr {
    std::string user_id;
    uint16_t record_id = 0;
    std::vector<unsigned char> data;
};

inline std::vector<unsigned char> fixture_bytes(const std::string& text) {
    std::vector<unsigned char> b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

struct LasFixture {
    uint8_t minor = 2;
    uint8_t format = 0;
    uint16_t record_length = 0;  // 0: the format's own length
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
    std::vector<LasFixturePoint> points;
    int64_t header_count = -1;   // -1: points.size()
    uint16_t global_encoding = 0;
    std::vector<LasFixtureVlr> vlrs;   // between the header and the points
    std::vector<LasFixtureVlr> evlrs;  // LAS 1.4: after the points
    bool attributes = false;  // write classification and GPS time (formats 1 and up)
};

inline uint16_t las_fixture_min_length(uint8_t format) {
    static constexpr uint16_t sizes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return sizes[format];
}

inline std::vector<unsigned char> make_las(const LasFixture& f) {
    const uint16_t header_size = f.minor >= 4 ? 375 : f.minor == 3 ? 235 : 227;
    const uint16_t len = f.record_length ? f.record_length : las_fixture_min_length(f.format);
    const uint64_t count = f.header_count >= 0 ? static_cast<uint64_t>(f.header_count) : f.points.size();
    std::vector<unsigned char> b(header_size, 0);
    auto put = [&](size_t at, const auto& v) { std::memcpy(b.data() + at, &v, sizeof v); };
    std::memcpy(b.data(), "LASF", 4);
    put(6, f.global_encoding);
    b[24] = 1;
    b[25] = f.minor;
    put(94, header_size);
    uint32_t point_offset = header_size;
    for (const LasFixtureVlr& v : f.vlrs) {
        std::vector<unsigned char> r(54, 0);
        std::memcpy(r.data() + 2, v.user_id.data(), std::min<size_t>(16, v.user_id.size()));
        const uint16_t length = uint16_t(v.data.size());
        std::memcpy(r.data() + 18, &v.record_id, 2);
        std::memcpy(r.data() + 20, &length, 2);
        r.insert(r.end(), v.data.begin(), v.data.end());
        b.insert(b.end(), r.begin(), r.end());
        point_offset += uint32_t(r.size());
    }
    put(96, point_offset);
    put(100, uint32_t(f.vlrs.size()));
    b[104] = f.format;
    put(105, len);
    // LAS 1.4 files of the new formats keep the legacy count at 0.
    put(107, uint32_t(f.minor >= 4 && f.format >= 6 ? 0 : count));
    for (int a = 0; a < 3; ++a) {
        put(131 + 8 * a, f.scale[a]);
        put(155 + 8 * a, f.offset[a]);
    }
    if (f.minor >= 4) put(247, count);
    size_t rgb = 0;
    switch (f.format) {
        case 2: rgb = 20; break;
        case 3: case 5: rgb = 28; break;
        case 7: case 8: case 10: rgb = 30; break;
        default: break;
    }
    for (const LasFixturePoint& p : f.points) {
        std::vector<unsigned char> r(len, 0xAB);  // filler that a reader must not mistake for data
        std::memcpy(r.data(), &p.x, 4);
        std::memcpy(r.data() + 4, &p.y, 4);
        std::memcpy(r.data() + 8, &p.z, 4);
        std::memcpy(r.data() + 12, &p.intensity, 2);
        if (rgb) std::memcpy(r.data() + rgb, p.rgb, 6);
        if (f.attributes && f.format >= 6) {
            r[14] = 1 | 1 << 4;
            r[15] = 0;
            r[16] = p.classification;
            std::memcpy(r.data() + 22, &p.gps_time, 8);
        } else if (f.attributes) {
            r[14] = 1 | 1 << 3;
            r[15] = p.classification;
            if (f.format == 1 || f.format >= 3) std::memcpy(r.data() + 20, &p.gps_time, 8);
        }
        b.insert(b.end(), r.begin(), r.end());
    }
    if (f.minor >= 4 && !f.evlrs.empty()) {
        put(235, uint64_t(b.size()));
        put(243, uint32_t(f.evlrs.size()));
        for (const LasFixtureVlr& v : f.evlrs) {
            std::vector<unsigned char> r(60, 0);
            std::memcpy(r.data() + 2, v.user_id.data(), std::min<size_t>(16, v.user_id.size()));
            const uint64_t length = v.data.size();
            std::memcpy(r.data() + 18, &v.record_id, 2);
            std::memcpy(r.data() + 20, &length, 8);
            r.insert(r.end(), v.data.begin(), v.data.end());
            b.insert(b.end(), r.begin(), r.end());
        }
    }
    return b;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& b) {
    std::ofstream o(p, std::ios::binary);
    o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(i), {});
}

// --- E57 --------------------------------------------------------------------

// One scan of an E57 fixture: each field is a prototype element (its XML
// line) with the raw stream bytes that the writer packs for it.
struct E57FixtureField {
    std::string xml;                  // e.g. <cartesianX type="Float" precision="single"/>
    std::vector<unsigned char> bytes;  // the field's whole byte stream
};

struct E57FixtureScan {
    uint64_t records = 0;
    std::vector<E57FixtureField> fields;
    std::string extra_xml;  // pose, colorLimits ...
};

inline void append_bits(std::vector<unsigned char>& s, unsigned& bit, uint64_t v, unsigned bits) {
    for (unsigned k = 0; k < bits; ++k) {
        if (bit == 0) s.push_back(0);
        if ((v >> k) & 1) s.back() |= static_cast<unsigned char>(1u << bit);
        bit = (bit + 1) % 8;
    }
}

inline std::vector<unsigned char> float_stream(const std::vector<float>& v) {
    std::vector<unsigned char> s(v.size() * 4);
    std::memcpy(s.data(), v.data(), s.size());
    return s;
}

inline std::vector<unsigned char> int_stream(const std::vector<int64_t>& v, int64_t minimum, unsigned bits) {
    std::vector<unsigned char> s;
    unsigned bit = 0;
    for (int64_t x : v) append_bits(s, bit, static_cast<uint64_t>(x - minimum), bits);
    return s;
}

// Builds a whole E57 file: header, one compressed-vector section per scan
// (its streams split over packets of at most packet_bytes per stream, to
// exercise records that straddle packets), then the XML, all in CRC pages.
inline std::vector<unsigned char> make_e57(const std::vector<E57FixtureScan>& scans, size_t packet_bytes = 64,
                                           bool corrupt_last_page = false) {
    std::vector<unsigned char> logical(48, 0);  // file header, filled last
    auto put = [](std::vector<unsigned char>& b, size_t at, const auto& v) { std::memcpy(b.data() + at, &v, sizeof v); };
    auto physical = [](uint64_t logical_off) { return logical_off / 1020 * 1024 + logical_off % 1020; };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e57Root type=\"Structure\" "
                      "xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\">\n<data3D type=\"Vector\">\n";
    for (const E57FixtureScan& sc : scans) {
        while (logical.size() % 4) logical.push_back(0);
        const uint64_t section = logical.size();
        logical.resize(section + 32, 0);
        const uint64_t data = logical.size();
        std::vector<size_t> used(sc.fields.size(), 0);
        for (;;) {
            bool more = false;
            for (size_t k = 0; k < sc.fields.size(); ++k) more = more || used[k] < sc.fields[k].bytes.size();
            if (!more) break;
            std::vector<unsigned char> pk(6 + 2 * sc.fields.size(), 0);
            pk[0] = 1;
            put(pk, 4, uint16_t(sc.fields.size()));
            for (size_t k = 0; k < sc.fields.size(); ++k) {
                const size_t n = std::min(packet_bytes, sc.fields[k].bytes.size() - used[k]);
                put(pk, 6 + 2 * k, uint16_t(n));
                pk.insert(pk.end(), sc.fields[k].bytes.begin() + static_cast<std::ptrdiff_t>(used[k]),
                          sc.fields[k].bytes.begin() + static_cast<std::ptrdiff_t>(used[k] + n));
                used[k] += n;
            }
            while (pk.size() % 4) pk.push_back(0);
            put(pk, 2, uint16_t(pk.size() - 1));
            logical.insert(logical.end(), pk.begin(), pk.end());
        }
        logical[section] = 1;
        put(logical, section + 8, uint64_t(logical.size() - section));
        put(logical, section + 16, uint64_t(physical(data)));
        xml += "<vectorChild type=\"Structure\">" + sc.extra_xml +
               "<points type=\"CompressedVector\" fileOffset=\"" + std::to_string(physical(section)) +
               "\" recordCount=\"" + std::to_string(sc.records) + "\"><prototype type=\"Structure\">";
        for (const auto& f : sc.fields) xml += f.xml;
        xml += "</prototype><codecs type=\"Vector\"/></points></vectorChild>\n";
    }
    xml += "</data3D>\n</e57Root>\n";
    const uint64_t xml_at = logical.size();
    logical.insert(logical.end(), xml.begin(), xml.end());
    const uint64_t pages = (logical.size() + 1019) / 1020;
    logical.resize(pages * 1020, 0);
    std::memcpy(logical.data(), "ASTM-E57", 8);
    put(logical, 8, uint32_t(1));
    put(logical, 16, uint64_t(pages * 1024));
    put(logical, 24, uint64_t(physical(xml_at)));
    put(logical, 32, uint64_t(xml.size()));
    put(logical, 40, uint64_t(1024));
    std::vector<unsigned char> file;
    for (uint64_t p = 0; p < pages; ++p) {
        file.insert(file.end(), logical.begin() + static_cast<std::ptrdiff_t>(p * 1020),
                    logical.begin() + static_cast<std::ptrdiff_t>(p * 1020 + 1020));
        uint32_t c = crc32c(file.data() + p * 1024, 1020);
        if (corrupt_last_page && p + 1 == pages) c ^= 1;
        for (int k = 3; k >= 0; --k) file.push_back(static_cast<unsigned char>(c >> (8 * k)));
    }
    return file;
}

}  // namespace tiler::testing
