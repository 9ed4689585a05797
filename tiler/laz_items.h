#pragma once
// The compressed items of LAZ point records and the coding of one chunk.
//
// A record is a row of items (point10 + gpstime11 + rgb12 + bytes for LAS
// point formats 0 to 3, point14 + rgb14/rgbnir14 + byte14 for formats 6 to
// 8). Every chunk starts with its first record stored raw; the rest is
// either one arithmetic-coded stream with all items interleaved per point
// (the pointwise layout, item version 2) or, for the LAS 1.4 items, one
// stream per field group ("layer") so that a reader can skip what it does
// not need (the layered layout, item version 3).

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tiler::laz {

enum ItemType : uint16_t {
    kByte = 0,
    kPoint10 = 6,
    kGpsTime11 = 7,
    kRgb12 = 8,
    kWavePacket13 = 9,
    kPoint14 = 10,
    kRgb14 = 11,
    kRgbNir14 = 12,
    kWavePacket14 = 13,
    kByte14 = 14,
};

struct Item {
    uint16_t type = 0, size = 0, version = 0;
};

// A chunk whose bytes do not decode to the records they claim to hold.
struct ChunkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The items of a LAS point format with `extra` bytes beyond its own fields;
// empty for the formats that carry wave packets (4, 5, 9, 10).
std::vector<Item> items_for_format(uint8_t format, uint16_t extra);
// Empty when the items can be coded here, else what is wrong with them.
std::string check_items(const std::vector<Item>& items, uint16_t record_length);
bool layered(const std::vector<Item>& items);

// Decodes one chunk of `count` records (record_length each, the sum of the
// item sizes) into out. Throws ChunkError for data that does not decode.
void decode_chunk(const std::vector<Item>& items, std::span<const uint8_t> bytes, size_t count, uint8_t* out);
// Encodes `count` records (count >= 1) into the bytes of one chunk.
std::vector<uint8_t> encode_chunk(const std::vector<Item>& items, const uint8_t* records, size_t count);

}  // namespace tiler::laz
