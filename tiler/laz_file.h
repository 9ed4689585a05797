#pragma once
// LAZ files: the compression description VLR ("laszip encoded", record
// 22204), the chunk table that follows the points, a reader that decodes
// chunks in parallel, and a writer of LAS 1.2-1.4 files with LAZ points
// (or, on request, with plain records).
//
// file: header | VLRs (one is the LAZ description) | i64 chunk table offset |
//       chunk 0 | chunk 1 | ... | chunk table | EVLRs
// chunk table: u32 version 0 | u32 chunk count | arithmetic-coded entries
//              (point count when chunks vary in size, then byte size; each
//              predicted from the entry before).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tiler/file_io.h"
#include "tiler/las_reader.h"
#include "tiler/laz_items.h"

namespace tiler {

constexpr uint16_t kLazRecordId = 22204;
constexpr uint32_t kVariableChunks = 0xFFFFFFFFu;

struct LazVlr {
    uint16_t compressor = 2;  // 2 pointwise chunked, 3 layered chunked
    uint16_t coder = 0;
    uint8_t version_major = 3, version_minor = 4;
    uint16_t version_revision = 3;
    uint32_t options = 0;
    uint32_t chunk_size = 50000;
    int64_t special_evlr_count = -1, special_evlr_offset = -1;
    std::vector<laz::Item> items;
};

// Throws SourceError (naming `name`) for a record that is not one.
LazVlr parse_laz_vlr(std::span<const uint8_t> data, const std::string& name);
std::vector<uint8_t> laz_vlr_bytes(const LazVlr& vlr);
// The description vardo writes for a LAS point format with extra bytes.
LazVlr laz_vlr_for(uint8_t format, uint16_t record_length, uint32_t chunk_size);

struct LazChunk {
    uint64_t offset = 0;  // in the file
    uint64_t bytes = 0;
    uint64_t points = 0;
};

std::vector<uint8_t> chunk_table_bytes(const std::vector<LazChunk>& chunks, bool variable);
// Decodes the table's entries; chunk offsets start at first_chunk.
// Throws SourceError when the table does not decode.
std::vector<LazChunk> parse_chunk_table(std::span<const uint8_t> table, bool variable, uint64_t first_chunk,
                                        uint32_t chunk_size, uint64_t point_count, const std::string& name);

class LazReader {
public:
    // False when the file cannot be opened at all; throws SourceError when
    // it is not a LAZ file this reader can decode.
    bool open(const std::filesystem::path& path);
    const LasHeader& header() const { return header_; }
    const LazVlr& vlr() const { return vlr_; }
    const std::vector<LazChunk>& chunks() const { return chunks_; }
    // Decodes chunks [first, last) into consecutive records, several
    // chunks at once across the cores. Throws SourceError for bad data.
    void decode(size_t first, size_t last, std::vector<uint8_t>& records);

private:
    InFile file_;
    std::string name_;
    LasHeader header_;
    LazVlr vlr_;
    std::vector<LazChunk> chunks_;
    std::vector<std::vector<uint8_t>> raw_;
};

struct Vlr {
    std::string user_id;  // at most 16 bytes
    uint16_t record_id = 0;
    std::string description;  // at most 32 bytes
    std::vector<uint8_t> data;
};

struct LazWriteHeader {
    uint8_t version_minor = 4;  // 2 or 4
    uint8_t point_format = 6;
    uint16_t record_length = 30;
    double scale[3] = {0.001, 0.001, 0.001};
    double offset[3] = {0, 0, 0};
    uint16_t global_encoding = 0;
    std::vector<Vlr> vlrs;  // written before the LAZ description, in order
    uint32_t chunk_size = 50000;  // kVariableChunks: the caller forms each chunk
    bool compressed = true;       // false: plain records, no LAZ description or chunk table
};

// What the header's counts and bounds take from records: their number,
// the box of their integer coordinates and their count per return number.
struct LasRecordStats {
    uint64_t points = 0;
    int32_t min[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, max[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    uint64_t by_return[15] = {};

    void add(const uint8_t* records, size_t n, uint8_t point_format, uint16_t record_length);
    void add(const LasRecordStats& other);
};

// Writes a LAZ file: records are buffered into chunks and compressed as
// each chunk fills; close() writes the chunk table and any EVLRs and then
// fills in the header's counts and bounds.
class LazWriter {
public:
    bool open(const std::filesystem::path& path, const LazWriteHeader& header);
    // One record of record_length bytes (fixed chunk sizes only).
    void add(const uint8_t* record);
    // A whole chunk of n >= 1 records; returns where it starts in the file
    // (variable chunk sizes).
    LazChunk add_chunk(const uint8_t* records, size_t n);
    // A chunk that laz::encode_chunk already made of these n records, with
    // items(): callers that encode several chunks at once hand them over
    // here in file order. With a fixed chunk size every chunk but the last
    // must hold exactly chunk_size records; add() is not mixed with this.
    LazChunk add_encoded_chunk(std::span<const uint8_t> bytes, const uint8_t* records, size_t n);
    // The same for a chunk whose records are gone: their stats stand in.
    LazChunk add_encoded_chunk(std::span<const uint8_t> bytes, const LasRecordStats& stats);
    // n records as they are, into a file opened with `compressed` false.
    void add_records(const uint8_t* records, size_t n);
    // The same for stats.points records whose stats the caller measured;
    // false once a write has failed.
    bool add_records(const uint8_t* records, const LasRecordStats& stats);
    uint8_t point_format() const { return h_.point_format; }
    uint16_t record_length() const { return h_.record_length; }
    // The LAZ items the chunks are coded with (set by open()).
    const std::vector<laz::Item>& items() const { return items_; }
    // Where the next byte would go: the end of the points until close().
    uint64_t position() const { return pos_; }
    // Writes the chunk table and the EVLRs; evlr_start receives where they begin.
    bool close(const std::vector<Vlr>& evlrs = {}, uint64_t* evlr_start = nullptr);
    // The file's writing to disk started as it grows (OutFile::write_behind).
    void write_behind(uint64_t every) { out_.write_behind(every); }
    const std::string& error() const { return error_.empty() ? out_.error() : error_; }
    uint64_t point_count() const { return stats_.points; }
    // Byte offset of the data of the i-th VLR given in the header.
    uint64_t vlr_data_offset(size_t i) const { return vlr_offsets_.at(i); }

private:
    void flush_chunk();
    void write(const void* p, size_t n);

    OutFile out_;
    std::filesystem::path path_;
    LazWriteHeader h_;
    std::vector<laz::Item> items_;
    std::vector<uint8_t> pending_;
    size_t pending_count_ = 0;
    std::vector<LazChunk> chunks_;
    std::vector<uint64_t> vlr_offsets_;
    uint64_t pos_ = 0, table_slot_ = 0;
    LasRecordStats stats_;
    std::string error_;
};

// Rewrites `size` bytes at `offset` of an existing file.
bool patch_file(const std::filesystem::path& path, uint64_t offset, const void* data, size_t size, std::string& error);

}  // namespace tiler
