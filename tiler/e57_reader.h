#pragma once
// E57 reader: the XML section (pugixml), the binary sections in 1024-byte
// pages whose last four bytes are a CRC-32C of the other 1020, and the data
// packets of compressed vectors with bit-packed Float, Integer and
// ScaledInteger fields. Every page is verified as it is read.
//
// file header (page 0, logical offset 0, 48 bytes):
//   "ASTM-E57" @0 | major u32 @8 | minor u32 @12 | physical length u64 @16
//   | xml physical offset u64 @24 | xml logical length u64 @32 | page size u64 @40
// compressed vector section header (32 bytes):
//   id u8 (=1) @0 | reserved @1..7 | logical length u64 @8 | data offset u64 @16 | index offset u64 @24
// data packet: type u8 (=1) @0 | flags u8 @1 | length-1 u16 @2 | stream count u16 @4
//   | stream byte lengths u16 x count @6 | the streams' bytes, in prototype order

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tiler/file_io.h"
#include "tiler/las_reader.h"  // SourceError

namespace tiler {

struct E57Field {
    enum class Kind { Float, Integer, ScaledInteger };
    std::string name;
    Kind kind = Kind::Float;
    bool single = false;  // Float precision "single"
    int64_t minimum = 0, maximum = 0;
    double scale = 1, offset = 0;
    unsigned bits = 0;  // bits per value in the stream; 0 means every value is `minimum`
};

struct E57Scan {
    std::string guid;
    uint64_t record_count = 0;
    uint64_t section_offset = 0;  // physical
    uint64_t data_offset = 0;     // physical, first data packet
    uint64_t section_length = 0;  // logical bytes
    std::vector<E57Field> prototype;
    double rotation[4] = {1, 0, 0, 0};  // w, x, y, z as stored in the file
    double translation[3] = {0, 0, 0};
    bool spherical = false;   // positions as sphericalRange/Azimuth/Elevation, no Cartesian fields
    bool has_colour = false;  // colorRed, colorGreen and colorBlue all present
    bool has_intensity = false;
    double colour_min[3] = {0, 0, 0}, colour_max[3] = {0, 0, 0};
    // intensityLimits, else the prototype's integer range; 0 to 0 when unknown.
    double intensity_min = 0, intensity_max = 0;

    int field_index(const std::string& name) const;
};

class E57File {
public:
    // False when the file cannot be opened; throws SourceError when it opens
    // but its pages, XML or sections are broken.
    bool open(const std::filesystem::path& path);
    const std::vector<E57Scan>& scans() const { return scans_; }
    const std::string& name() const { return name_; }

    // Reads n bytes of the logical (checksum-free) byte sequence.
    void read_logical(uint64_t logical, void* out, size_t n);
    uint64_t logical_of_physical(uint64_t physical) const;
    uint64_t logical_length() const { return logical_length_; }

private:
    void parse_xml(const std::string& xml);
    const unsigned char* page(uint64_t index);

    InFile file_;
    std::string name_;
    uint64_t page_count_ = 0, logical_length_ = 0;
    uint64_t cached_page_ = UINT64_MAX;
    std::vector<unsigned char> page_buf_;
    std::vector<E57Scan> scans_;
};

// Streams the records of one scan's compressed vector, decoding the named
// fields (all of which must be in the prototype) into double columns.
class E57PointReader {
public:
    E57PointReader(E57File& file, size_t scan_index, const std::vector<std::string>& fields);
    // Decodes up to max records into columns[k] (one per requested field);
    // returns how many, 0 after the last.
    size_t read(std::vector<std::vector<double>>& columns, size_t max);

private:
    struct Stream {
        std::vector<unsigned char> bytes;
        size_t byte_pos = 0;
        unsigned bit_pos = 0;
        uint64_t available_bits() const { return (bytes.size() - byte_pos) * 8 - bit_pos; }
        uint64_t take(unsigned bits);
    };
    bool next_packet();
    [[noreturn]] void fail(const std::string& what) const;

    E57File& file_;
    const E57Scan& scan_;
    size_t scan_index_;
    std::vector<int> wanted_;           // prototype index per requested field
    std::vector<Stream> streams_;       // one per prototype field
    std::vector<bool> keep_;            // whether a prototype field's bytes are kept
    uint64_t packet_pos_ = 0, section_end_ = 0;
    uint64_t done_ = 0;
    std::vector<unsigned char> packet_;
};

}  // namespace tiler
