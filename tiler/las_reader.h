#pragma once
// LAS 1.0 to 1.4 reader for point formats 0 to 10. Only what the tiler needs
// is decoded: position, intensity and RGB; any bytes a record carries beyond
// its format's fields (extra bytes) are skipped by the record length.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tiler/file_io.h"

namespace tiler {

// A source file that cannot be read as what it claims to be. The message
// names the file and what is wrong with it.
struct SourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LasHeader {
    uint8_t version_major = 0, version_minor = 0;
    uint16_t header_size = 0;
    uint32_t point_offset = 0;
    uint8_t point_format = 0;     // with the compression bits cleared
    bool compressed = false;      // LAZ marks the format byte with bit 7 or 6
    uint16_t record_length = 0;
    uint64_t point_count = 0;     // the 64-bit count of LAS 1.4 when present
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};
    // The extent the header states, in the file's units: writers usually
    // give the exact extremes of the points, but nothing checks it.
    double max[3] = {0, 0, 0}, min[3] = {0, 0, 0};
    bool has_rgb = false;
    uint16_t global_encoding = 0;  // bit 4: the coordinate system is given as WKT
    uint32_t vlr_count = 0;        // VLRs from header_size on
    uint64_t evlr_offset = 0;      // LAS 1.4: extended VLRs after the points
    uint32_t evlr_count = 0;
};

constexpr size_t kLasHeaderMinSize = 227;

// Decodes the public header block; throws SourceError naming `name`.
LasHeader parse_las_header(std::span<const unsigned char> bytes, const std::string& name);
// The header of the file at path, read and decoded; throws SourceError when
// it is not a LAS or LAZ header (a file that cannot be read has none).
LasHeader read_las_header(const std::filesystem::path& path);
// Smallest record of a point format, or 0 when the format is not 0 to 10.
uint16_t las_min_record_length(uint8_t format);
// Byte offset of red in a record of the point format, or 0 for formats
// without RGB.
size_t las_rgb_offset(uint8_t format);
// Byte offset of the GPS time in a record of the point format, or 0 for
// formats without it.
size_t las_gps_offset(uint8_t format);

struct LasPoint {
    double x, y, z;  // scaled and offset
    uint16_t intensity;
    uint16_t rgb[3];
};

// Positions, intensity and RGB of n raw records of the header's format.
void las_points(const LasHeader& header, const unsigned char* raw, size_t n, LasPoint* out);

class LasReader {
public:
    // False when the file cannot be opened at all (missing, a directory).
    // Throws SourceError when it opens but is not a readable LAS file.
    bool open(const std::filesystem::path& path);
    const LasHeader& header() const { return header_; }
    // Fills up to max points; returns how many (0 after the last record).
    // Throws SourceError when the file ends before the header's count.
    size_t read(std::vector<LasPoint>& out, size_t max);
    // The same for the raw records (record_length bytes each), as stored.
    size_t read_records(std::vector<unsigned char>& out, size_t max);

private:
    InFile file_;
    LasHeader header_;
    std::string name_;
    uint64_t done_ = 0;
    std::vector<unsigned char> raw_;
};

}  // namespace tiler
