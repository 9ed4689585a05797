/*
 * Checks the LAZ reader, writer and coders against sample files and against generated data. The
 * file tests read LAS records as raw bytes, run LAZ data through LazReader or LazWriter, and
 * compare whole records, so a single changed bit fails them. The coder tests work one level lower:
 * they code values into an Encoder, call done(), and hand its bytes to a Decoder. Models adapt as
 * they code, so each decoding loop repeats the order, contexts and resets of its encoding loop,
 * with models of its own. Random input comes from generators with fixed seeds, so a failure comes
 * back on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tiler/laz_coder.h"
#include "tiler/laz_file.h"
#include "tiler/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tiler;

// The samples lie in a directory beside the source tree, so a checkout without that sibling fails
// the tests that read files.
const fs::path kData = fs::path(KORVAN_SOURCE_DIR) / ".." / "shared" / "testdata" / "las";

// A file that cannot be opened gives an empty vector and no error, so a missing sample shows up
// only in whatever uses the bytes.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(i), {});
}

// Here records holds point_count * record_length bytes with no gaps, so record i starts at i *
// record_length.
struct LasRecords {
    LasHeader header;
    std::vector<uint8_t> records;
};

// The raw point records of an uncompressed LAS file.
LasRecords las_records(const fs::path& p) {
    const std::vector<uint8_t> b = slurp(p);
    LasRecords r;
    r.header = parse_las_header(b, p.string());
    // Only the point records are taken; bytes after the last one, if the file has them, are left
    // out of the comparison.
    const size_t n = r.header.point_count * r.header.record_length;
    r.records.assign(b.begin() + r.header.point_offset, b.begin() + r.header.point_offset + n);
    return r;
}

// Decodes the whole chunk range in one call, and passes the header out because the reader ends
// with this function. The check on open is an EXPECT since the ASSERT macros of GoogleTest return
// without a value and so cannot stand in a function that returns one.
std::vector<uint8_t> decode_all(const fs::path& p, LasHeader* header = nullptr) {
    LazReader reader;
    EXPECT_TRUE(reader.open(p));
    std::vector<uint8_t> out;
    reader.decode(0, reader.chunks().size(), out);
    if (header) *header = reader.header();
    return out;
}

// The LAS file of each pair is the expected result for the LAZ file beside it. One pair has no
// points, so loops over this table must cope with a point count of zero.
const std::pair<const char*, const char*> kPairs[] = {
    {"1815.las", "1815.laz"},
    {"extrabytes.las", "extrabytes.laz"},
    {"no-points-1.3.las", "no-points-1.3.laz"},
    {"point-color-time.las", "point-color-time.las.laz"},
    {"point-color.las", "point-color.las.laz"},
    {"point-time.las", "point-time.las.laz"},
    {"point10.las", "point10.las.laz"},
};

TEST(LazDecode, EveryTestFileGivesTheRecordsOfItsLasTwinByteForByte) {
    for (const auto& [las, laz] : kPairs) {
        SCOPED_TRACE(laz);
        const LasRecords want = las_records(kData / las);
        LasHeader h;
        const std::vector<uint8_t> got = decode_all(kData / laz, &h);
        EXPECT_EQ(h.point_count, want.header.point_count);
        EXPECT_EQ(h.point_format, want.header.point_format);
        ASSERT_EQ(got.size(), want.records.size());
        // Comparing inside EXPECT_TRUE reports only that the records differ, without printing
        // elements of two large vectors.
        EXPECT_TRUE(got == want.records);
    }
}

TEST(LazDecode, LasFourteenHeaderFileDecodesToItsCountWithinItsBounds) {
    const fs::path p = kData / "point-time-1.4.las.laz";
    LazReader reader;
    ASSERT_TRUE(reader.open(p));
    std::vector<uint8_t> out;
    reader.decode(0, reader.chunks().size(), out);
    const LasHeader& h = reader.header();
    ASSERT_EQ(h.point_count, 1065u);
    ASSERT_EQ(out.size(), h.point_count * h.record_length);
    const std::vector<uint8_t> file = slurp(p);
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // The header stores the bounds as a maximum and then a minimum for each axis, hence the
        // stride of 16: x has them at 179 and 187, y at 195 and 203, z at 211 and 219.
        std::memcpy(&hi[a], file.data() + 179 + 16 * a, 8);
        std::memcpy(&lo[a], file.data() + 187 + 16 * a, 8);
    }
    for (size_t i = 0; i < h.point_count; ++i) {
        int32_t xyz[3];
        std::memcpy(xyz, out.data() + i * h.record_length, 12);
        for (int a = 0; a < 3; ++a) {
            // Stored coordinates are integers, and the bounds are compared in real units after
            // scale and offset. One scale step of slack on either side absorbs the rounding: with
            // a scale of 0.01, a point may lie 0.01 outside.
            const double v = xyz[a] * h.scale[a] + h.offset[a];
            ASSERT_GE(v, lo[a] - h.scale[a]) << "point " << i;
            ASSERT_LE(v, hi[a] + h.scale[a]) << "point " << i;
        }
    }
    // The same points as the LAS 1.2 twin of this scan.
    EXPECT_TRUE(out == las_records(kData / "point-time.las").records);
}

// Our encoder makes the very bytes of the writers of the given files: each
// of their chunks, decoded and encoded again, comes back byte for byte.
TEST(LazEncode, EveryGivenChunkEncodesAgainToItsOwnBytes) {
    // The sample without points is not in this list, because the test demands at least one chunk
    // from each file.
    for (const char* name : {"1815.laz", "extrabytes.laz", "point-color-time.las.laz", "point-color.las.laz",
                             "point-time.las.laz", "point10.las.laz", "point-time-1.4.las.laz"}) {
        SCOPED_TRACE(name);
        LazReader reader;
        ASSERT_TRUE(reader.open(kData / name));
        const std::vector<uint8_t> file = slurp(kData / name);
        ASSERT_FALSE(reader.chunks().empty());
        for (size_t c = 0; c < reader.chunks().size(); ++c) {
            const LazChunk& chunk = reader.chunks()[c];
            std::vector<uint8_t> records;
            reader.decode(c, c + 1, records);
            // This has to hold before the two iterators are formed below, since an end beyond the
            // file would make them invalid.
            ASSERT_LE(chunk.offset + chunk.bytes, file.size());
            const std::vector<uint8_t> theirs(file.begin() + static_cast<ptrdiff_t>(chunk.offset),
                                              file.begin() + static_cast<ptrdiff_t>(chunk.offset + chunk.bytes));
            // The items come from the file's own VLR, so the chunk is encoded with the item types,
            // sizes and versions it was written with; another version would give other bytes. The
            // count is that of this chunk, which may be shorter than the others when it is the
            // last.
            const std::vector<uint8_t> ours = laz::encode_chunk(reader.vlr().items, records.data(), chunk.points);
            EXPECT_EQ(ours.size(), theirs.size()) << "chunk " << c;
            EXPECT_TRUE(ours == theirs) << "chunk " << c;
        }
    }
}

// Writes records as a LAZ file shaped like the source header.
fs::path encode(const fs::path& dir, const LasRecords& src, const std::string& name, uint32_t chunk = 50000) {
    // The calls go in the order open, add for each record, close; the path is returned only after
    // close, when the file can be read back. Failures are reported with EXPECT, so a caller still
    // gets a path and goes on to its own checks.
    LazWriteHeader h;
    // Only two minor versions are written: a source of 1.3 becomes 1.2, and anything from 1.4 up
    // becomes 1.4.
    h.version_minor = src.header.version_minor >= 4 ? 4 : 2;
    h.point_format = src.header.point_format;
    h.record_length = src.header.record_length;
    for (int a = 0; a < 3; ++a) {
        h.scale[a] = src.header.scale[a];
        h.offset[a] = src.header.offset[a];
    }
    h.chunk_size = chunk;
    const fs::path out = dir / name;
    LazWriter w;
    EXPECT_TRUE(w.open(out, h)) << w.error();
    for (size_t i = 0; i < src.header.point_count; ++i) w.add(src.records.data() + i * h.record_length);
    EXPECT_TRUE(w.close()) << w.error();
    return out;
}

TEST(LazEncode, RoundTripIsLosslessAndAboutAsSmallAsTheGivenFiles) {
    TempDir dir;
    for (const auto& [las, laz] : kPairs) {
        SCOPED_TRACE(las);
        const LasRecords src = las_records(kData / las);
        const fs::path out = encode(dir.path, src, las);
        LasHeader h;
        EXPECT_TRUE(decode_all(out, &h) == src.records);
        EXPECT_EQ(h.point_count, src.header.point_count);
        // The size comparison is relative to the compressed points, so it says nothing for a file
        // that has none; the record and count checks above have already run.
        if (src.header.point_count == 0) continue;
        // Compare the point data only: the VLRs of the given files differ.
        const double ours = static_cast<double>(fs::file_size(out) - h.point_offset);
        const LasHeader given = parse_las_header(slurp(kData / laz), laz);
        const double theirs = static_cast<double>(fs::file_size(kData / laz) - given.point_offset);
        // The limit is strict and works both ways: for a given size of 1000 bytes, ours may be
        // from 901 to 1099. A much smaller result is as suspect as a larger one.
        EXPECT_LT(std::abs(ours - theirs), 0.1 * theirs) << ours << " vs " << theirs;
    }
}

TEST(LazEncode, LasFourteenPointsRoundTripInSmallChunks) {
    TempDir dir;
    const LasRecords src = las_records(kData / "rand1_6.las");
    ASSERT_EQ(src.header.point_format, 6);
    const fs::path out = encode(dir.path, src, "rand.laz", 7001);
    LazReader reader;
    ASSERT_TRUE(reader.open(out));
    // Rounds up, so that a last, partly filled chunk counts: 7001 points make 14001 / 7001 = 1
    // chunk, and 7002 points make 2.
    EXPECT_EQ(reader.chunks().size(), (src.header.point_count + 7000) / 7001);
    std::vector<uint8_t> got;
    reader.decode(0, reader.chunks().size(), got);
    EXPECT_TRUE(got == src.records);
}

// Records of formats 7 and 8 with extra bytes, several scanner channels and
// every field moving, to reach the parts of the LAS 1.4 items that the
// sample files leave alone.
TEST(LazEncode, ColourInfraredExtraBytesAndScannerChannelsRoundTrip) {
    TempDir dir;
    for (uint8_t format : {uint8_t(7), uint8_t(8)}) {
        SCOPED_TRACE(int(format));
        // The three bytes beyond the format's own fields become extra bytes, so the record also
        // needs a byte item.
        const uint16_t len = static_cast<uint16_t>(las_min_record_length(format) + 3);
        std::mt19937 rng(format);
        std::vector<uint8_t> recs(len * 3000);
        uint64_t t = 0x41D0000000000000ull;
        for (size_t i = 0; i < 3000; ++i) {
            uint8_t* r = recs.data() + i * len;
            // Every byte is random to begin with; the lines below then overwrite the fields that
            // should move in a more regular way. What they leave alone, such as flags, colours and
            // extra bytes, stays noise.
            for (size_t b = 0; b < len; ++b) r[b] = static_cast<uint8_t>(rng());
            const int32_t xyz[3] = {int32_t(i * 10 + rng() % 7), int32_t(i * 3), int32_t(rng() % 1000)};
            std::memcpy(r, xyz, 12);
            const uint8_t n = 1 + rng() % 5;
            // The low four bits hold the return number and the high four the number of returns,
            // with the first never above the second. For n = 3 and a return number of 2 the byte
            // is 0x32.
            r[14] = static_cast<uint8_t>((1 + rng() % n) | n << 4);
            // About a third of the records keep the time of the one before, so both repeated and
            // changed times are coded. The step is added to the integer that holds the field's
            // eight bytes, which keeps most changes small.
            if (rng() % 3) t += rng() % 5000;
            std::memcpy(r + 22, &t, 8);
            if (i % 7) r[16] = 2;  // classification mostly steady
        }
        LazWriteHeader h;
        h.point_format = format;
        h.record_length = len;
        // 3000 records make three chunks, so the coders must also start afresh twice within the
        // file.
        h.chunk_size = 1000;
        LazWriter w;
        ASSERT_TRUE(w.open(dir.path / "c.laz", h));
        for (size_t i = 0; i < 3000; ++i) w.add(recs.data() + i * len);
        ASSERT_TRUE(w.close());
        EXPECT_TRUE(decode_all(dir.path / "c.laz") == recs);
    }
}

TEST(LazChunkTable, VariableChunksRoundTrip) {
    // The chunks lie end to end: 100 + 5000 = 5100 and 5100 + 70000 = 75100. Keep it so when
    // changing the sizes, because parsing is given only the first offset and has to return the
    // others.
    std::vector<LazChunk> chunks = {{100, 5000, 12}, {5100, 70000, 99999}, {75100, 1, 1}};
    const std::vector<uint8_t> b = chunk_table_bytes(chunks, true);
    const std::vector<LazChunk> back = parse_chunk_table(b, true, 100, kVariableChunks, 12 + 99999 + 1, "t");
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].offset, chunks[i].offset);
        EXPECT_EQ(back[i].bytes, chunks[i].bytes);
        EXPECT_EQ(back[i].points, chunks[i].points);
    }
    // The table holds 100012 points in all, so a stated total of 50 contradicts it and must be
    // refused.
    EXPECT_THROW(parse_chunk_table(b, true, 100, kVariableChunks, 50, "t"), SourceError);
}

TEST(LazCoder, IntegersOfEveryWidthRoundTrip) {
    std::mt19937 rng(5);
    for (uint32_t bits : {8u, 16u, 32u}) {
        laz::IntegerCodec enc(bits, 3), dec(bits, 3);
        // Both codecs start from the same state and must then see the same contexts in the same
        // order; their models adapt with each value, and one step out of line would spoil those
        // that follow.
        enc.reset();
        dec.reset();
        laz::Encoder e;
        std::vector<std::pair<int32_t, int32_t>> values;
        for (int i = 0; i < 20000; ++i) {
            int32_t pred = static_cast<int32_t>(rng()), real = static_cast<int32_t>(rng());
            if (bits < 32) {
                // For 8 and 16 bits the values are kept as unsigned numbers of that width, 0 to
                // 255 for 8 bits, which is the form the decoder is expected to return.
                pred &= int32_t((1u << bits) - 1);
                real &= int32_t((1u << bits) - 1);
            }
            // Every third value lies within 4 of its prediction. As the context is also i % 3,
            // context 0 sees only small corrections while the other two see mostly large ones.
            if (i % 3 == 0) real = pred + static_cast<int32_t>(rng() % 9) - 4;
            // Forces the lowest 32-bit value against a prediction of zero, an edge that random
            // numbers would hardly reach. Index 7 is not a multiple of 3, so the line above has
            // not touched it.
            if (i == 7 && bits == 32) real = INT32_MIN, pred = 0;
            // The small step can leave the range of a narrow width, so the value is wrapped again:
            // with 8 bits, a prediction of 2 and a step of -4 give -2, which becomes 254.
            if (bits < 32) real &= int32_t((1u << bits) - 1);
            values.push_back({pred, real});
            enc.encode(e, pred, real, i % 3);
        }
        e.done();
        laz::Decoder d;
        d.init(e.bytes().data(), e.bytes().size());
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(dec.decode(d, values[i].first, i % 3), values[i].second) << bits << " bits, value " << i;
        EXPECT_EQ(d.overrun(), 0u);
    }
}

// Symbol models of every size the items use, bit models and raw bits of
// every width, interleaved in one stream: the decoder's lookup tables, its
// first and last symbols, and the renormalisation after each kind of step.
TEST(LazCoder, SymbolsBitsAndRawBitsOfEverySizeRoundTrip) {
    const uint32_t sizes[] = {2, 4, 6, 8, 16, 32, 33, 64, 128, 256, 515, 516};
    std::mt19937 rng(9);
    for (const bool skewed : {false, true}) {
        SCOPED_TRACE(skewed ? "skewed" : "uniform");
        // Encoder and decoder need separate models, because each side adapts its own as it goes;
        // sharing them would start decoding from the state that encoding ended in.
        std::vector<laz::SymbolModel> enc_models, dec_models;
        for (uint32_t n : sizes) {
            enc_models.emplace_back(n);
            dec_models.emplace_back(n);
        }
        laz::BitModel enc_bit, dec_bit;
        struct Step {
            int kind;  // 0 symbol, 1 bit, 2 raw bits
            // For a symbol, model is an index into sizes; for raw bits it is replaced by the
            // width. For a single bit it is drawn but not used.
            uint32_t model, value;
        };
        std::vector<Step> steps;
        laz::Encoder e;
        for (int i = 0; i < 60000; ++i) {
            // Of every five steps, three code a symbol, one a modelled bit and one raw bits, so
            // each kind follows another in the same stream.
            const int kind = i % 5 == 3 ? 1 : i % 5 == 4 ? 2 : 0;
            Step s{kind, static_cast<uint32_t>(rng() % std::size(sizes)), 0};
            if (kind == 0) {
                const uint32_t n = sizes[s.model];
                // Skewed: mostly the first symbols or the last, now and then any.
                const uint32_t r = rng() % 10;
                // In the skewed run r from 0 to 4 picks one of the first two symbols, 5 to 8 one
                // of the last two, and 9 any symbol. For n = 256 that is half 0 or 1, four tenths
                // 254 or 255, and one tenth spread over all.
                s.value = !skewed || r == 9 ? rng() % n : r < 5 ? rng() % 2 : n - 1 - rng() % 2;
                e.symbol(enc_models[s.model], s.value);
            } else if (kind == 1) {
                s.value = skewed ? (rng() % 8 == 0) : rng() % 2;
                e.bit(enc_bit, s.value);
            } else {
                s.model = 1 + rng() % 32;  // the width
                // Width 32 is a case of its own because shifting a 32-bit 1 by 32 is undefined.
                // For smaller widths the mask keeps the value in range: width 3 allows 0 to 7.
                s.value = s.model == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng()) & ((1u << s.model) - 1);
                e.bits(s.model, s.value);
            }
            steps.push_back(s);
        }
        e.done();
        laz::Decoder d;
        d.init(e.bytes().data(), e.bytes().size());
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            const uint32_t got = s.kind == 0 ? d.symbol(dec_models[s.model]) : s.kind == 1 ? d.bit(dec_bit) : d.bits(s.model);
            ASSERT_EQ(got, s.value) << "step " << i << ", kind " << s.kind << ", model or width " << s.model;
        }
        EXPECT_EQ(d.overrun(), 0u);
    }
}

// An encoder needs only a model's distribution: its models never build the
// decoder's lookup table, however many updates and resets they go through,
// while a decoder's models build theirs and decode the same symbols.
TEST(LazCoder, EncodingModelsHoldNoDecoderTable) {
    std::mt19937 rng(3);
    for (uint32_t n : {2u, 16u, 64u, 256u, 516u}) {
        SCOPED_TRACE(n);
        laz::SymbolModel enc(n), dec(n);
        laz::IntegerCodec ienc(32, 2), idec(32, 2);
        ienc.reset();
        idec.reset();
        laz::Encoder e;
        std::vector<uint32_t> symbols;
        for (int i = 0; i < 5000; ++i) {
            // The last symbol comes up at least two times in three, so the distribution grows
            // lopsided as the model updates.
            symbols.push_back(rng() % 3 == 0 ? rng() % n : n - 1);
            e.symbol(enc, symbols.back());
            ienc.encode(e, 0, static_cast<int32_t>(symbols.back()) - 100, i & 1);
            // The reset falls after symbol 2500 is coded. The decoding loop resets at the same
            // index; one symbol earlier or later, the two distributions would differ and decoding
            // would go wrong.
            if (i == 2500) enc.reset();
        }
        e.done();
        EXPECT_EQ(enc.table_size, 0u);
        // The bound is on the vector as well as on table_size, so memory set aside but not used
        // would fail too.
        EXPECT_LE(enc.table.size(), 2u);
        laz::Decoder d;
        d.init(e.bytes().data(), e.bytes().size());
        for (size_t i = 0; i < symbols.size(); ++i) {
            ASSERT_EQ(d.symbol(dec), symbols[i]) << "symbol " << i;
            ASSERT_EQ(idec.decode(d, 0, i & 1), static_cast<int32_t>(symbols[i]) - 100) << "integer " << i;
            if (i == 2500) dec.reset();
        }
        EXPECT_EQ(d.overrun(), 0u);
        // The same must hold for the smallest model of two symbols, so decoding models of every
        // size here build a table.
        EXPECT_GT(dec.table_size, 0u);
        EXPECT_GT(dec.table.size(), 2u);
    }
}

// An encoder and integer codec used before and then reset code a stream to
// the very bytes of new ones: the codec's larger models, reset only as they
// are first used again, start where new ones do.
TEST(LazCoder, ResetEncoderAndCodecCodeAsNewOnes) {
    std::mt19937 rng(5);
    auto values = [&](int count, uint32_t width) {
        std::vector<int32_t> v;
        // Gives signed values centred on zero: width 3 yields -4 to 3. At width 31, the widest
        // used, the difference between any two values still fits in an int32_t.
        for (int i = 0; i < count; ++i) v.push_back(static_cast<int32_t>(rng() & ((uint64_t(1) << width) - 1)) - (1 << (width - 1)));
        return v;
    };
    // Each value is predicted from the one before it, the first from zero. The bytes are returned
    // as a copy, so a later reset of the encoder cannot change a result kept for comparison.
    auto code = [](laz::Encoder& e, laz::IntegerCodec& ic, const std::vector<int32_t>& v) {
        for (size_t i = 0; i < v.size(); ++i) ic.encode(e, i ? v[i - 1] : 0, v[i], i & 1);
        e.done();
        return e.bytes();
    };
    // Wide values first reach every correction model; the second stream
    // uses some of them again.
    std::vector<int32_t> busy;
    // Forty values at each of 30 widths step the size of the corrections up gradually, leaving
    // models of many sizes in a used state before the reset.
    for (uint32_t w = 2; w <= 31; ++w)
        for (int32_t x : values(40, w)) busy.push_back(x);
    for (uint32_t width : {3u, 12u, 31u}) {
        SCOPED_TRACE(width);
        const std::vector<int32_t> next = values(3000, width);
        laz::Encoder fresh_e;
        laz::IntegerCodec fresh_ic(32, 2);
        const std::vector<uint8_t> want = code(fresh_e, fresh_ic, next);
        laz::Encoder e;
        laz::IntegerCodec ic(32, 2);
        code(e, ic, busy);
        e.reset();
        // The two ways of resetting are checked in turn on the same codec, each after a stream has
        // been coded, and both must lead to the bytes of a new one.
        ic.reset_for_encoding();
        EXPECT_TRUE(code(e, ic, next) == want);
        e.reset();
        ic.reset();
        EXPECT_TRUE(code(e, ic, next) == want);
    }
}

// A chunk of point format 8 with extra bytes where every record is the
// first but for its position and, in the last record alone, one field:
// coded on a thread whose encoders have just coded a chunk with every field
// moving on four scanner channels, it decodes to its records, its bytes are
// those a new thread makes, and only the layers of what changed hold bytes.
TEST(LazEncode, OneFieldChangingOnceAfterABusyChunk) {
    constexpr uint16_t kLen = 38 + 3;
    const std::vector<laz::Item> items = laz::items_for_format(8, 3);
    // Layers: point (coordinates, height, class, flags, intensity, angle,
    // user, source, time), colour, infrared, three extra bytes.
    enum { kXY, kZ, kClass, kFlags, kIntensity, kAngle, kUser, kSource, kTime, kRgb, kNir, kExtra0 };
    constexpr size_t kLayers = 14;
    // One case flips bits of a single byte in the last record and lists the layers that must then
    // hold data. The scanner channel lists none, so its change may show only in the two layers
    // left out of the list, coordinates and height.
    struct Case {
        const char* field;
        size_t byte;
        uint8_t flip;
        std::vector<size_t> layers;  // beside the coordinates and height
    } cases[] = {
        {"nothing", 0, 0, {}},
        {"intensity", 12, 0x01, {kIntensity}},
        {"edge of flight line", 15, 0x80, {kFlags}},
        {"scanner channel", 15, 0x20, {}},
        {"classification", 16, 0x04, {kClass}},
        {"user data", 17, 0x40, {kUser}},
        {"scan angle", 19, 0x01, {kAngle}},
        {"point source", 20, 0x08, {kSource}},
        {"GPS time", 23, 0x01, {kTime}},
        {"blue", 35, 0x01, {kRgb}},
        {"infrared", 36, 0x10, {kNir}},
        {"second extra byte", 39, 0x02, {kExtra0 + 1}},
    };
    std::mt19937 rng(11);
    std::vector<uint8_t> busy(kLen * 2000);
    for (size_t i = 0; i < 2000; ++i) {
        uint8_t* r = busy.data() + i * kLen;
        for (size_t b = 0; b < kLen; ++b) r[b] = static_cast<uint8_t>(rng());
        const int32_t xyz[3] = {int32_t(i * 10 + rng() % 7), int32_t(i * 3), int32_t(rng() % 1000)};
        std::memcpy(r, xyz, 12);
        const uint8_t n = 1 + rng() % 5;
        r[14] = static_cast<uint8_t>((1 + rng() % n) | n << 4);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<uint8_t> recs(kLen * 300);
        for (size_t b = 0; b < kLen; ++b) recs[b] = static_cast<uint8_t>(rng());
        // A single return of one, the byte 0x11, replaces the random value; all later records copy
        // it.
        recs[14] = 1 | 1 << 4;
        for (size_t i = 1; i < 300; ++i) {
            uint8_t* r = recs.data() + i * kLen;
            std::memcpy(r, recs.data(), kLen);
            const int32_t xyz[3] = {int32_t(i * 10 + rng() % 7), int32_t(i * 3), int32_t(rng() % 1000)};
            std::memcpy(r, xyz, 12);
        }
        // The flip is an XOR, so a nonzero mask changes the byte whatever its random value, and
        // the zero mask of the first case leaves the record as it was.
        recs[299 * kLen + c.byte] ^= c.flip;

        std::vector<uint8_t> from_new;
        // A new thread has no encoders left from earlier chunks, which makes its bytes the
        // reference. The join must come before from_new is read.
        std::thread([&] { from_new = laz::encode_chunk(items, recs.data(), 300); }).join();
        // The result is dropped on purpose: the call is here to leave this thread's encoders used,
        // and it has to stay directly before the encoding that is compared.
        laz::encode_chunk(items, busy.data(), 2000);
        const std::vector<uint8_t> bytes = laz::encode_chunk(items, recs.data(), 300);
        EXPECT_TRUE(bytes == from_new);
        std::vector<uint8_t> back(recs.size());
        laz::decode_chunk(items, bytes, 300, back.data());
        EXPECT_TRUE(back == recs);

        // The chunk opens with the raw first record, four more bytes and a four-byte size for each
        // layer, 41 + 4 + 56 = 101 bytes here. Without them the loop below would read past the
        // end.
        ASSERT_GE(bytes.size(), kLen + 4 + 4 * kLayers);
        std::vector<size_t> filled;
        for (size_t l = 0; l < kLayers; ++l) {
            uint32_t size;
            std::memcpy(&size, bytes.data() + kLen + 4 + 4 * l, 4);
            // Coordinates move in every record, so their layers are passed over. The others are
            // collected in rising order, which is why each case must list its layers in that
            // order.
            if (size > 0 && l != kXY && l != kZ) filled.push_back(l);
        }
        EXPECT_EQ(filled, c.layers);
    }
}

TEST(LazDecode, TruncatedOrCorruptFilesAreErrorsNotCrashes) {
    TempDir dir;
    const std::vector<uint8_t> good = slurp(kData / "point-color-time.las.laz");
    const LasHeader h = parse_las_header(good, "x");
    int64_t table_at;
    // The point data starts with eight bytes that give the position of the chunk table; the cuts
    // below are placed around it.
    std::memcpy(&table_at, good.data() + h.point_offset, 8);
    const size_t t = static_cast<size_t>(table_at);
    // Cut anywhere inside the points or the table (what follows the table is padding).
    for (size_t cut : {size_t(h.point_offset + 4), size_t(h.point_offset + 500), t - 10, t + 4, t + 10}) {
        SCOPED_TRACE(cut);
        tiler::testing::write_bytes(dir.path / "cut.laz", std::vector<unsigned char>(good.begin(), good.begin() + cut));
        LazReader r;
        std::vector<uint8_t> out;
        // Either call may be the one that throws. An open that merely returns false would fail the
        // test, since a damaged file has to be reported as an error.
        EXPECT_THROW({
            if (r.open(dir.path / "cut.laz")) r.decode(0, r.chunks().size(), out);
        }, SourceError);
    }
    // Flipped bytes may decode to other values but must never crash.
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        std::vector<unsigned char> bad(good.begin(), good.end());
        // Up to four bits are flipped, from point_offset on, so the header stays intact and the
        // damage reaches the table position, the chunks, the table or what follows it.
        for (int k = 0; k < 4; ++k) bad[h.point_offset + rng() % (bad.size() - h.point_offset)] ^= 1u << (rng() % 8);
        tiler::testing::write_bytes(dir.path / "bad.laz", bad);
        LazReader r;
        std::vector<uint8_t> out;
        // Both decoding to other values and a SourceError are accepted. An exception of another
        // type is not caught here and fails the test.
        try {
            if (r.open(dir.path / "bad.laz")) r.decode(0, r.chunks().size(), out);
        } catch (const SourceError&) {
        }
    }
}

}  // namespace
