/*
 * Reads and writes the container around LAZ points: LAS header, VLRs, chunk offsets and chunk
 * table; the point compression itself is left to the laz:: functions. Reading starts with open(),
 * which checks the description and turns the chunk table into absolute file ranges, and decode()
 * then works from that list. Writing runs the other way: open() puts down a zeroed header and a
 * placeholder, chunks or plain records are appended while position and statistics accumulate, and
 * close() adds the table and EVLRs. Only then are counts, bounds and table offset known, so
 * close() patches them into the finished file.
 */
#include "tiler/laz_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <tbb/parallel_for.h>

#include "tiler/laz_coder.h"

namespace tiler {

namespace {

template <typename T>
T get(std::span<const uint8_t> b, size_t at) {
    // memcpy because LAS fields sit at unaligned offsets, such as a u32 at 107. Nothing checks the
    // range here, so callers test the size first. Bytes are taken in host order, which matches the
    // format on little-endian machines.
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
template <typename T>
void put(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <typename T>
void append(std::vector<uint8_t>& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}
// Fixed-width text field: shorter text is padded with zeros, longer text is cut. Text of exactly
// `width` bytes gets no terminator, so readers must bound their scan by the width.
void append_text(std::vector<uint8_t>& b, const std::string& s, size_t width) {
    const size_t at = b.size();
    b.resize(at + width, 0);
    std::memcpy(b.data() + at, s.data(), std::min(width, s.size()));
}

// A chunk may not claim more points than this, so that a hostile table
// cannot make the reader allocate without bound.
constexpr uint64_t kMaxChunkPoints = uint64_t(1) << 24;

// The 1.4 size follows from the fields close() writes from 235 on: 8 + 4 + 8 + 15 * 8 = 140 bytes,
// ending at 375.
uint16_t header_size_for(uint8_t minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }

}  // namespace

// Checks only that the bytes are there; whether the values make sense is judged by
// LazReader::open().
LazVlr parse_laz_vlr(std::span<const uint8_t> d, const std::string& name) {
    auto bad = [&](const std::string& what) { return SourceError("LAZ file '" + name + "': " + what); };
    if (d.size() < 34) throw bad("its compression description is too short");
    LazVlr v;
    v.compressor = get<uint16_t>(d, 0);
    v.coder = get<uint16_t>(d, 2);
    v.version_major = d[4];
    v.version_minor = d[5];
    v.version_revision = get<uint16_t>(d, 6);
    v.options = get<uint32_t>(d, 8);
    v.chunk_size = get<uint32_t>(d, 12);
    v.special_evlr_count = get<int64_t>(d, 16);
    v.special_evlr_offset = get<int64_t>(d, 24);
    const uint16_t n = get<uint16_t>(d, 32);
    // Each item takes three u16 after the 34 fixed bytes, so 3 items need 34 + 18 = 52 bytes.
    // Longer data is accepted and its tail ignored.
    if (d.size() < 34 + size_t(n) * 6) throw bad("its compression description lists more items than it holds");
    for (uint16_t i = 0; i < n; ++i)
        v.items.push_back({get<uint16_t>(d, 34 + 6 * i), get<uint16_t>(d, 36 + 6 * i), get<uint16_t>(d, 38 + 6 * i)});
    return v;
}

// Must mirror the field order of parse_laz_vlr(). Each field's width comes from the member's type,
// so changing a type in LazVlr changes the file layout.
std::vector<uint8_t> laz_vlr_bytes(const LazVlr& v) {
    std::vector<uint8_t> b;
    append(b, v.compressor);
    append(b, v.coder);
    append(b, v.version_major);
    append(b, v.version_minor);
    append(b, v.version_revision);
    append(b, v.options);
    append(b, v.chunk_size);
    append(b, v.special_evlr_count);
    append(b, v.special_evlr_offset);
    append(b, static_cast<uint16_t>(v.items.size()));
    for (const laz::Item& it : v.items) {
        append(b, it.type);
        append(b, it.size);
        append(b, it.version);
    }
    return b;
}

LazVlr laz_vlr_for(uint8_t format, uint16_t record_length, uint32_t chunk_size) {
    LazVlr v;
    const uint16_t min_len = las_min_record_length(format);
    // Bytes beyond the format's minimum become extra bytes: format 6 needs 30, so a record length
    // of 34 gives 4. The comparison keeps a shorter length from wrapping around. The item list can
    // come back empty, which LazWriter::open() tests for.
    v.items = laz::items_for_format(format, record_length > min_len ? record_length - min_len : 0);
    v.compressor = laz::layered(v.items) ? 3 : 2;
    v.chunk_size = chunk_size;
    return v;
}

// Entries hold sizes only, never offsets, so the chunks must lie back to back in the order listed.
std::vector<uint8_t> chunk_table_bytes(const std::vector<LazChunk>& chunks, bool variable) {
    std::vector<uint8_t> b;
    append(b, uint32_t(0));
    append(b, static_cast<uint32_t>(chunks.size()));
    // An empty table is just the 8 plain bytes; parse_chunk_table() likewise returns before it
    // starts a decoder.
    if (chunks.empty()) return b;
    laz::Encoder e;
    laz::IntegerCodec ic(32, 2);
    ic.reset();
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Each value is predicted from the same field of the previous chunk, the first from 0:
        // byte sizes 900 and 950 are coded as 900 given 0, then 950 given 900. Point counts use
        // context 0 and byte sizes context 1, and the parser must use the same contexts in the
        // same order.
        if (variable)
            ic.encode(e, i ? static_cast<int32_t>(chunks[i - 1].points) : 0, static_cast<int32_t>(chunks[i].points), 0);
        ic.encode(e, i ? static_cast<int32_t>(chunks[i - 1].bytes) : 0, static_cast<int32_t>(chunks[i].bytes), 1);
    }
    e.done();
    b.insert(b.end(), e.bytes().begin(), e.bytes().end());
    return b;
}

// Rebuilds the offsets by summing byte sizes: with first_chunk 1000 and sizes 400 and 300, the
// chunks start at 1000 and 1400. The point counts must add up to exactly point_count.
std::vector<LazChunk> parse_chunk_table(std::span<const uint8_t> t, bool variable, uint64_t first_chunk,
                                        uint32_t chunk_size, uint64_t point_count, const std::string& name) {
    auto bad = [&](const std::string& what) { return SourceError("LAZ file '" + name + "': " + what); };
    if (t.size() < 8) throw bad("its chunk table is cut off");
    if (get<uint32_t>(t, 0) != 0) throw bad("its chunk table has unknown version " + std::to_string(get<uint32_t>(t, 0)));
    const uint32_t n = get<uint32_t>(t, 4);
    std::vector<LazChunk> chunks;
    if (n == 0) {
        if (point_count) throw bad("its chunk table lists no chunks for " + std::to_string(point_count) + " points");
        return chunks;
    }
    // Bounds the count before reserve(), so a huge number in the file cannot ask for a huge
    // allocation.
    if (n > t.size()) throw bad("its chunk table lists more chunks than it can hold");
    laz::Decoder d;
    d.init(t.data() + 8, t.size() - 8);
    laz::IntegerCodec ic(32, 2);
    ic.reset();
    uint64_t offset = first_chunk, left = point_count;
    int32_t prev_points = 0, prev_bytes = 0;
    chunks.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        LazChunk c;
        if (variable) {
            prev_points = ic.decode(d, prev_points, 0);
            if (prev_points <= 0) throw bad("chunk " + std::to_string(i) + " claims " + std::to_string(prev_points) + " points");
            c.points = static_cast<uint64_t>(prev_points);
        } else {
            // Fixed-size chunks are full except perhaps the last: 120000 points at 50000 per chunk
            // give 50000, 50000 and 20000.
            c.points = std::min<uint64_t>(chunk_size, left);
        }
        prev_bytes = ic.decode(d, prev_bytes, 1);
        if (prev_bytes <= 0) throw bad("chunk " + std::to_string(i) + " claims a size of " + std::to_string(prev_bytes) + " bytes");
        c.bytes = static_cast<uint64_t>(prev_bytes);
        c.offset = offset;
        offset += c.bytes;
        // A fixed-size table with one entry too many arrives here with 0 points, since nothing is
        // left. The test also keeps the subtraction below from wrapping.
        if (c.points == 0 || c.points > left) throw bad("its chunk table lists more points than the header announces");
        if (c.points > kMaxChunkPoints) throw bad("chunk " + std::to_string(i) + " of " + std::to_string(c.points) + " points is larger than vardo reads");
        left -= c.points;
        chunks.push_back(c);
    }
    // Tested once the loop is over, because entries decoded past the end of the input could still
    // look plausible.
    if (d.overrun()) throw bad("its chunk table is cut off");
    if (left) throw bad("its chunks hold " + std::to_string(point_count - left) + " of the " + std::to_string(point_count) + " points the header announces");
    return chunks;
}

// Each check prepares the next step: the items are verified before the chunk size is used, and the
// table offset before the table is read.
bool LazReader::open(const std::filesystem::path& path) {
    name_ = narrow(path);
    if (!file_.open(path)) return false;
    auto bad = [&](const std::string& what) { return SourceError("LAZ file '" + name_ + "': " + what); };
    std::vector<uint8_t> head(375, 0);
    // Asks for the largest header size and shrinks to what was read, so the header parser sees the
    // true length of a short file.
    head.resize(file_.read_some(head.data(), head.size()));
    header_ = parse_las_header(head, name_);
    if (!header_.compressed) throw bad("its points are not compressed");
    const uint64_t size = file_.size();
    if (header_.point_offset > size) throw bad("its points start beyond the end of the file");

    // The VLRs between the header and the points.
    std::vector<uint8_t> area(header_.point_offset - header_.header_size);
    if (!file_.seek(header_.header_size) || !file_.read(area.data(), area.size())) throw bad("cannot read its VLRs");
    const uint32_t vlr_count = get<uint32_t>(std::span<const uint8_t>(head), 100);
    bool found = false;
    // The condition keeps the 54-byte VLR header inside the area. Fewer VLRs than announced simply
    // end the loop; what matters is whether the description was found. If there are several, the
    // last one wins.
    for (size_t at = 0, i = 0; i < vlr_count && at + 54 <= area.size(); ++i) {
        const std::span<const uint8_t> a(area);
        const uint16_t record = get<uint16_t>(a, at + 18), length = get<uint16_t>(a, at + 20);
        // A user id that fills all 16 bytes has no terminator, hence the bounded length.
        const std::string user(reinterpret_cast<const char*>(area.data() + at + 2),
                               strnlen(reinterpret_cast<const char*>(area.data() + at + 2), 16));
        if (at + 54 + length > area.size()) throw bad("a VLR runs into the points");
        if (user == "laszip encoded" && record == kLazRecordId) {
            vlr_ = parse_laz_vlr(a.subspan(at + 54, length), name_);
            found = true;
        }
        at += 54 + length;
    }
    if (!found) throw bad("it has no LAZ compression description (VLR 22204)");
    if (vlr_.coder != 0) throw bad("unknown coder " + std::to_string(vlr_.coder));
    if (const std::string why = laz::check_items(vlr_.items, header_.record_length); !why.empty()) throw bad(why);
    const bool layered = laz::layered(vlr_.items);
    // Layered items go with point formats 6 and up, pointwise items with the older ones; a
    // mismatch in either direction is refused.
    if (layered != (header_.point_format >= 6)) throw bad("its LAZ items do not fit point format " + std::to_string(header_.point_format));
    if (vlr_.compressor != (layered ? 3 : 2))
        throw bad("compressor " + std::to_string(vlr_.compressor) + " is not supported for these items");
    if (vlr_.chunk_size == 0) throw bad("its chunk size is 0");
    const bool variable = vlr_.chunk_size == kVariableChunks;

    chunks_.clear();
    // A file without points may stop before the table offset slot; it opens with an empty chunk
    // list.
    if (header_.point_count == 0 && size < uint64_t(header_.point_offset) + 8) return true;
    int64_t table_at = 0;
    if (!file_.seek(header_.point_offset) || !file_.read(&table_at, 8)) throw bad("it ends before its chunk table offset");
    if (table_at == -1) {
        // Written by a streaming writer: the offset is the file's last 8 bytes.
        if (size < 8 || !file_.seek(size - 8) || !file_.read(&table_at, 8)) throw bad("cannot read its chunk table offset");
    }
    const uint64_t first_chunk = uint64_t(header_.point_offset) + 8;
    // The signed comparison comes first and catches negative offsets, so the cast after it is
    // sound. The 8 extra bytes are the table's version and count.
    if (table_at < static_cast<int64_t>(first_chunk) || static_cast<uint64_t>(table_at) + 8 > size)
        throw bad("its chunk table offset " + std::to_string(table_at) + " lies outside the file (it may be truncated)");
    const uint64_t room = size - static_cast<uint64_t>(table_at);
    std::vector<uint8_t> table(8);
    if (!file_.seek(static_cast<uint64_t>(table_at)) || !file_.read(table.data(), 8)) throw bad("cannot read its chunk table");
    // The coded length is not stored, so this reads an estimate: 10 chunks give 8 + 120 + 64 = 192
    // bytes. The cap at the file's end matters for short tables, and the 64-bit product cannot
    // wrap.
    const uint64_t want = std::min<uint64_t>(room, 8 + uint64_t(get<uint32_t>(std::span<const uint8_t>(table), 4)) * 12 + 64);
    table.resize(want);
    if (!file_.read(table.data() + 8, want - 8)) throw bad("cannot read its chunk table");
    chunks_ = parse_chunk_table(table, variable, first_chunk, vlr_.chunk_size, header_.point_count, name_);
    // Chunks are contiguous, so checking the end of the last one covers them all.
    if (!chunks_.empty() && chunks_.back().offset + chunks_.back().bytes > static_cast<uint64_t>(table_at))
        throw bad("its chunks run into the chunk table (the file may be truncated)");
    return true;
}

// Reads are sequential because they share one file position; only decompression runs in parallel.
// That position and raw_ belong to the reader, so one reader must not run two decodes at once.
// `last` is clamped to the chunk count, and `first` must not exceed it.
void LazReader::decode(size_t first, size_t last, std::vector<uint8_t>& records) {
    last = std::min(last, chunks_.size());
    const size_t len = header_.record_length;
    std::vector<size_t> start;
    size_t total = 0;
    for (size_t i = first; i < last; ++i) {
        // Starts are counted in records: chunks of 50000, 50000 and 20000 points start at 0, 50000
        // and 100000. The tasks therefore write to separate parts of `records`, which must have
        // its full size before they begin.
        start.push_back(total);
        total += static_cast<size_t>(chunks_[i].points);
    }
    records.resize(total * len);
    // Kept as a member so that later calls can reuse the buffers.
    raw_.resize(last - first);
    for (size_t i = first; i < last; ++i) {
        std::vector<uint8_t>& r = raw_[i - first];
        r.resize(static_cast<size_t>(chunks_[i].bytes));
        if (!file_.seek(chunks_[i].offset) || !file_.read(r.data(), r.size()))
            throw SourceError("LAZ file '" + name_ + "': cannot read chunk " + std::to_string(i));
    }
    // One slot per chunk lets tasks report without a lock. An empty string means success, and the
    // scan afterwards names the lowest failing chunk whichever task finished first.
    std::vector<std::string> errors(last - first);
    tbb::parallel_for(size_t(0), last - first, [&](size_t j) {
        try {
            laz::decode_chunk(vlr_.items, raw_[j], static_cast<size_t>(chunks_[first + j].points),
                              records.data() + start[j] * len);
        } catch (const laz::ChunkError& e) {
            errors[j] = e.what();
        }
    });
    for (size_t j = 0; j < errors.size(); ++j)
        if (!errors[j].empty())
            throw SourceError("LAZ file '" + name_ + "': chunk " + std::to_string(first + j) + " is corrupt: " + errors[j]);
}

// ---------------------------------------------------------------------------

namespace {

// The fixed part is 2 + 16 + 2 + 2 + 32 = 54 bytes, the same 54 used when reading VLRs and when
// computing data offsets.
std::vector<uint8_t> vlr_bytes(const Vlr& v) {
    std::vector<uint8_t> b;
    append(b, uint16_t(0));
    append_text(b, v.user_id, 16);
    append(b, v.record_id);
    append(b, static_cast<uint16_t>(v.data.size()));
    append_text(b, v.description, 32);
    b.insert(b.end(), v.data.begin(), v.data.end());
    return b;
}

// Differs from vlr_bytes() only in the length field, which is 64 bits instead of 16, making the
// fixed part 60 bytes.
std::vector<uint8_t> evlr_bytes(const Vlr& v) {
    std::vector<uint8_t> b;
    append(b, uint16_t(0));
    append_text(b, v.user_id, 16);
    append(b, v.record_id);
    append(b, static_cast<uint64_t>(v.data.size()));
    append_text(b, v.description, 32);
    b.insert(b.end(), v.data.begin(), v.data.end());
    return b;
}

}  // namespace

// Every append must go through here, since chunk, VLR and table offsets all come from pos_. A
// failure is not reported at this point; it stays in out_ for open(), close() or add_records() to
// return.
void LazWriter::write(const void* p, size_t n) {
    out_.write(p, n);
    pos_ += n;
}

bool LazWriter::open(const std::filesystem::path& path, const LazWriteHeader& h) {
    path_ = path;
    h_ = h;
    error_.clear();
    const uint16_t min_len = las_min_record_length(h.point_format);
    // A minimum length of 0 marks a point format that is not known.
    if (min_len == 0 || h.record_length < min_len) {
        error_ = "unsupported point format " + std::to_string(h.point_format);
        return false;
    }
    // Worked out for plain records too, so a format without items is refused in either mode.
    const LazVlr vlr = laz_vlr_for(h.point_format, h.record_length, h.chunk_size);
    if (vlr.items.empty()) {
        error_ = "point format " + std::to_string(h.point_format) + " cannot be compressed here";
        return false;
    }
    items_ = vlr.items;
    if (!out_.open(path)) return false;
    const uint16_t hs = header_size_for(h.version_minor);
    std::vector<Vlr> all = h.vlrs;
    // Added last, so the caller's VLRs keep their indexes for vlr_data_offset().
    if (h.compressed) all.push_back({"laszip encoded", kLazRecordId, "compressed point data", laz_vlr_bytes(vlr)});
    std::vector<uint8_t> head(hs, 0);  // filled in by close()
    write(head.data(), head.size());
    vlr_offsets_.clear();
    for (const Vlr& v : all) {
        const std::vector<uint8_t> b = vlr_bytes(v);
        // Taken before the write: after a 375-byte header, the first VLR's data starts at 375 + 54
        // = 429.
        vlr_offsets_.push_back(pos_ + 54);
        write(b.data(), b.size());
    }
    // Serves twice: as the header's point offset, and as the place close() patches with the table
    // offset.
    table_slot_ = pos_;
    if (h.compressed) {
        const int64_t placeholder = -1;
        write(&placeholder, 8);
    }
    pending_.clear();
    pending_count_ = 0;
    chunks_.clear();
    stats_ = {};
    return out_.ok();
}

void LazWriter::flush_chunk() {
    // Avoids a chunk of 0 points, which parse_chunk_table() would refuse. close() can thus call
    // this even when the last chunk was just flushed or the caller supplied whole chunks.
    if (pending_count_ == 0) return;
    add_chunk(pending_.data(), pending_count_);
    pending_.clear();
    pending_count_ = 0;
}

void LazWriter::add(const uint8_t* record) {
    if (!h_.compressed) return add_records(record, 1);
    pending_.insert(pending_.end(), record, record + h_.record_length);
    // With a chunk size of 50000, the 50000th record triggers the flush; a partial chunk waits for
    // close().
    if (++pending_count_ >= h_.chunk_size) flush_chunk();
}

LazChunk LazWriter::add_chunk(const uint8_t* records, size_t n) {
    const std::vector<uint8_t> bytes = laz::encode_chunk(items_, records, n);
    // The raw records go along because the statistics are measured from them, not from the
    // compressed bytes.
    return add_encoded_chunk(bytes, records, n);
}

void LasRecordStats::add(const uint8_t* records, size_t n, uint8_t point_format, uint16_t record_length) {
    const bool new_format = point_format >= 6;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = records + i * record_length;
        for (int a = 0; a < 3; ++a) {
            int32_t v;
            // Coordinates stay unscaled integers here; close() applies scale and offset once.
            std::memcpy(&v, r + 4 * a, 4);
            min[a] = std::min(min[a], v);
            max[a] = std::max(max[a], v);
        }
        // The return number has 4 bits from format 6 on and 3 bits before: a byte of 0x4A gives 10
        // or 2. A return number of 0 counts towards `points` but towards no return.
        const unsigned ret = new_format ? (r[14] & 15) : (r[14] & 7);
        if (ret >= 1 && ret <= 15) ++by_return[ret - 1];
    }
    points += n;
}

// Merging is independent of order, and empty statistics change nothing because their box starts
// inverted, with min at INT32_MAX and max at INT32_MIN.
void LasRecordStats::add(const LasRecordStats& o) {
    for (int a = 0; a < 3; ++a) {
        min[a] = std::min(min[a], o.min[a]);
        max[a] = std::max(max[a], o.max[a]);
    }
    for (int i = 0; i < 15; ++i) by_return[i] += o.by_return[i];
    points += o.points;
}

LazChunk LazWriter::add_encoded_chunk(std::span<const uint8_t> bytes, const uint8_t* records, size_t n) {
    LasRecordStats s;
    s.add(records, n, h_.point_format, h_.record_length);
    return add_encoded_chunk(bytes, s);
}

LazChunk LazWriter::add_encoded_chunk(std::span<const uint8_t> bytes, const LasRecordStats& stats) {
    // Must be built before write() moves pos_. Chunks have to be appended one after another with
    // nothing between them, as the reader derives offsets from the sizes alone.
    LazChunk c{pos_, bytes.size(), stats.points};
    write(bytes.data(), bytes.size());
    chunks_.push_back(c);
    stats_.add(stats);
    return c;
}

void LazWriter::add_records(const uint8_t* records, size_t n) {
    write(records, n * h_.record_length);
    stats_.add(records, n, h_.point_format, h_.record_length);
}

bool LazWriter::add_records(const uint8_t* records, const LasRecordStats& stats) {
    // The byte count comes from stats.points, so the statistics must describe exactly the records
    // passed.
    write(records, static_cast<size_t>(stats.points) * h_.record_length);
    stats_.add(stats);
    return out_.ok();
}

// The order is fixed: the last partial chunk, then the table that lists it, then the EVLRs, and
// the header last. On false the file is incomplete, as its header or table offset may not have
// been filled in.
bool LazWriter::close(const std::vector<Vlr>& evlrs, uint64_t* evlr_start) {
    flush_chunk();
    const uint64_t table_at = pos_;
    if (h_.compressed) {
        const std::vector<uint8_t> table = chunk_table_bytes(chunks_, h_.chunk_size == kVariableChunks);
        write(table.data(), table.size());
    }
    const uint64_t first_evlr = pos_;
    // Set even without EVLRs, when it is simply the end of the file.
    if (evlr_start) *evlr_start = first_evlr;
    if (!evlrs.empty() && h_.version_minor < 4) {
        error_ = "EVLRs need LAS 1.4";
        out_.close();
        return false;
    }
    for (const Vlr& v : evlrs) {
        const std::vector<uint8_t> b = evlr_bytes(v);
        write(b.data(), b.size());
    }
    // The stream must be finished before patch_file() opens the same path. On failure error_ stays
    // empty, so error() falls back to the stream's message.
    if (!out_.close()) return false;

    const uint16_t hs = header_size_for(h_.version_minor);
    std::vector<uint8_t> b(hs, 0);
    std::memcpy(b.data(), "LASF", 4);
    put(b, 6, h_.global_encoding);
    b[24] = 1;
    b[25] = h_.version_minor;
    const char software[] = "vardo";
    std::memcpy(b.data() + 58, software, sizeof software - 1);
    put(b, 94, hs);
    const uint32_t point_offset = static_cast<uint32_t>(table_slot_);
    put(b, 96, point_offset);
    put(b, 100, static_cast<uint32_t>(h_.vlrs.size() + (h_.compressed ? 1 : 0)));
    // The top bit marks compressed points: format 6 is stored as 0x86.
    b[104] = static_cast<uint8_t>(h_.point_format | (h_.compressed ? 0x80 : 0));
    put(b, 105, h_.record_length);
    const bool new_format = h_.point_format >= 6;
    const uint64_t count = stats_.points;
    // The 32-bit counts stay 0 for formats 6 and up and for totals that do not fit; version 1.4
    // carries the full counts further down. No return count exceeds the total, so the casts below
    // lose nothing.
    if (!new_format && count <= UINT32_MAX) {
        put(b, 107, static_cast<uint32_t>(count));
        for (int i = 0; i < 5; ++i) put(b, 111 + 4 * i, static_cast<uint32_t>(stats_.by_return[i]));
    }
    for (int a = 0; a < 3; ++a) {
        put(b, 131 + 8 * a, h_.scale[a]);
        put(b, 155 + 8 * a, h_.offset[a]);
        // A coordinate of 123456 with scale 0.001 and offset 500000 becomes 500123.456. Without
        // points the box still holds its starting extremes, so 0 is written instead. The header
        // stores the maximum before the minimum on each axis.
        const double lo = count ? stats_.min[a] * h_.scale[a] + h_.offset[a] : 0;
        const double hi = count ? stats_.max[a] * h_.scale[a] + h_.offset[a] : 0;
        put(b, 179 + 16 * a, hi);
        put(b, 187 + 16 * a, lo);
    }
    if (h_.version_minor >= 4) {
        put(b, 235, evlrs.empty() ? uint64_t(0) : first_evlr);
        put(b, 243, static_cast<uint32_t>(evlrs.size()));
        put(b, 247, count);
        for (int i = 0; i < 15; ++i) put(b, 255 + 8 * i, stats_.by_return[i]);
    }
    std::string err;
    const int64_t table_offset = static_cast<int64_t>(table_at);
    // The second patch replaces the -1 placeholder with the table's absolute position; it is
    // skipped if the header patch failed.
    if (!patch_file(path_, 0, b.data(), b.size(), err) ||
        (h_.compressed && !patch_file(path_, table_slot_, &table_offset, 8, err))) {
        error_ = err;
        return false;
    }
    return true;
}

bool patch_file(const std::filesystem::path& path, uint64_t offset, const void* data, size_t size, std::string& error) {
    // Opened without O_CREAT or O_TRUNC: a missing file is an error, and bytes outside the patched
    // range are kept.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot reopen '" + narrow(path) + "': " + std::strerror(errno);
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        // pwrite may write less than asked, so the loop continues from `done`; an interrupted call
        // is retried without advancing.
        const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Treating 0 as failure keeps the loop from spinning without progress.
        if (n <= 0) {
            // The message is built before ::close, which could overwrite errno.
            error = "cannot write '" + narrow(path) + "': " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a write error only on close, so its result decides success too.
    if (::close(fd) != 0) {
        error = "cannot write '" + narrow(path) + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tiler
