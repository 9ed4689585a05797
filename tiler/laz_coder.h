#pragma once
// The entropy coder of LAZ: a 32-bit range coder with adaptive bit and
// symbol models, the corrector-based integer codec built on it, and the
// running median of five that the coordinate predictors use. Encoder and
// decoder must update their models identically, so every rounding step
// here is part of the file format.
//
// The decoder never reads outside its span: past the end it sees zero
// bytes and counts them, so corrupt or truncated input gives wrong values
// (caught by the caller through overrun()) but never a bad memory access.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tiler::laz {

constexpr uint32_t kMinLength = 0x01000000u;
constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
constexpr uint32_t kBitShift = 13;          // probability bits of a bit model
constexpr uint32_t kBitMaxCount = 1u << kBitShift;
constexpr uint32_t kSymbolShift = 15;       // probability bits of a symbol model
constexpr uint32_t kSymbolMaxCount = 1u << kSymbolShift;

struct BitModel {
    uint32_t prob0, count0, count, cycle, until_update;
    BitModel() { reset(); }
    void reset() {
        count0 = 1;
        count = 2;
        prob0 = 1u << (kBitShift - 1);
        cycle = until_update = 4;
    }
    void update();
};

struct SymbolModel {
    explicit SymbolModel(uint32_t symbols);
    void reset();
    // The new distribution and the decoder's table for it.
    void update();
    // The new distribution alone, for the encoder, which has no use for the table.
    void update_distribution();

    uint32_t symbols, last_symbol;
    uint32_t total = 0, cycle = 0, until_update = 0;
    uint32_t table_size = 0, table_shift = kSymbolShift;
    // One entry beyond the last symbol, never used, so that the coders may
    // read dist[sym + 1] before they know whether sym is the last.
    std::vector<uint32_t> dist, counts;
    // The decoder's first guess: table[t] is the highest symbol whose
    // interval starts below t << table_shift. Fine enough that the guess is
    // nearly always the symbol itself, so decoding seldom searches. Until a
    // decoder first updates the model it is only {0, last symbol} (with
    // table_size 0), which sends the decoder through a search of every
    // symbol: so an encoder, which never calls update(), never builds one.
    std::vector<uint16_t> table;

private:
    void fill_table();
};

class Decoder {
public:
    class Local;

    void init(const uint8_t* data, size_t size) {
        p_ = data;
        end_ = data + size;
        overrun_ = 0;
        value_ = 0;
        for (int i = 0; i < 4; ++i) value_ = value_ << 8 | byte();
        length_ = kMaxLength;
    }
    // Bytes wanted beyond the end of the input: non-zero means bad data.
    size_t overrun() const { return overrun_; }

    uint32_t bit(BitModel& m);
    uint32_t symbol(SymbolModel& m);
    uint32_t bits(uint32_t n);
    uint32_t u16();
    uint32_t u32();

private:
    uint32_t byte() {
        if (p_ < end_) return *p_++;
        ++overrun_;
        return 0;
    }

    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    size_t overrun_ = 0;
    uint32_t value_ = 0, length_ = kMaxLength;
};

// The decoder's state as local values for the symbols of one field or
// point, written back when it goes. The compiler keeps them in registers,
// where in the decoder itself every store to a model's counts or to the
// output could, for all it knows, change them, and they would go through
// memory between every two symbols. Decode only through the Local while it
// lives.
class Decoder::Local {
public:
    explicit Local(Decoder& d) : d_(d), p_(d.p_), value_(d.value_), length_(d.length_) {}
    ~Local() {
        d_.p_ = p_;
        d_.value_ = value_;
        d_.length_ = length_;
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;

    [[gnu::always_inline]] uint32_t bit(BitModel& m) {
        const uint32_t x = m.prob0 * (length_ >> kBitShift);
        const uint32_t sym = value_ >= x;
        value_ -= sym ? x : 0;
        length_ = sym ? length_ - x : x;
        m.count0 += sym ^ 1;
        if (length_ < kMinLength) renorm();
        if (--m.until_update == 0) m.update();
        return sym;
    }

    [[gnu::always_inline]] uint32_t symbol(SymbolModel& m) {
        const uint32_t* dist = m.dist.data();
        const uint32_t whole = length_;
        length_ >>= kSymbolShift;
        const uint32_t dv = value_ / length_;
        uint32_t t = dv >> m.table_shift;
        if (t > m.table_size) t = m.table_size;  // only corrupt data gets here
        uint32_t sym = m.table[t];
        uint32_t n = m.table[t + 1] + 1u;
        while (n > sym + 1) {
            const uint32_t k = (sym + n) >> 1;
            const bool above = dist[k] > dv;
            n = above ? k : n;
            sym = above ? sym : k;
        }
        const uint32_t x = dist[sym] * length_;
        const uint32_t y = sym != m.last_symbol ? dist[sym + 1] * length_ : whole;
        value_ -= x;
        length_ = y - x;
        if (length_ < kMinLength) renorm();
        ++m.counts[sym];
        if (--m.until_update == 0) m.update();
        return sym;
    }

    // Up to 32 raw bits; more than 19 come as 16 low bits and the rest.
    [[gnu::always_inline]] uint32_t bits(uint32_t n) {
        uint32_t low = 0, shift = 0;
        if (n > 19) {
            low = u16();
            n -= 16;
            shift = 16;
        }
        length_ >>= n;
        const uint32_t sym = value_ / length_;
        value_ -= length_ * sym;
        if (length_ < kMinLength) renorm();
        return sym << shift | low;
    }
    [[gnu::always_inline]] uint32_t u16() {
        length_ >>= 16;
        const uint32_t sym = value_ / length_;
        value_ -= length_ * sym;
        if (length_ < kMinLength) renorm();
        return sym & 0xFFFFu;
    }
    [[gnu::always_inline]] uint32_t u32() {
        const uint32_t low = u16();
        return u16() << 16 | low;
    }

private:
    [[gnu::always_inline]] uint32_t byte() {
        if (p_ < d_.end_) return *p_++;
        ++d_.overrun_;
        return 0;
    }
    // Shifts in as many bytes as bring the length back to at least
    // kMinLength: one to three, as the length is never zero.
    [[gnu::always_inline]] void renorm() {
        if (d_.end_ - p_ >= 4) {
            const uint32_t n = static_cast<uint32_t>(__builtin_clz(length_ | 1)) >> 3;
            const uint32_t next = static_cast<uint32_t>(p_[0]) << 24 | static_cast<uint32_t>(p_[1]) << 16 |
                                  static_cast<uint32_t>(p_[2]) << 8 | p_[3];
            value_ = static_cast<uint32_t>((static_cast<uint64_t>(value_) << 32 | next) >> (32 - 8 * n));
            length_ <<= 8 * n;
            p_ += n;
            return;
        }
        do {
            value_ = value_ << 8 | byte();
        } while ((length_ <<= 8) < kMinLength);
    }

    Decoder& d_;
    const uint8_t* p_;
    uint32_t value_, length_;
};

inline uint32_t Decoder::bit(BitModel& m) { return Local(*this).bit(m); }
inline uint32_t Decoder::symbol(SymbolModel& m) { return Local(*this).symbol(m); }
inline uint32_t Decoder::bits(uint32_t n) { return Local(*this).bits(n); }
inline uint32_t Decoder::u16() { return Local(*this).u16(); }
inline uint32_t Decoder::u32() { return Local(*this).u32(); }

class Encoder {
public:
    class Local;

    Encoder() = default;
    // Moving keeps the buffer, so the positions in it stay good; a copy would not.
    Encoder(Encoder&&) noexcept = default;
    Encoder& operator=(Encoder&&) noexcept = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    void bit(BitModel& m, uint32_t sym);
    void symbol(SymbolModel& m, uint32_t sym);
    void bits(uint32_t n, uint32_t value);
    void u16(uint32_t value);
    void u32(uint32_t value);

    // Ends the stream so that a decoder reading it stays in step to the last
    // byte. The bytes are whole only after it.
    void done();
    const std::vector<uint8_t>& bytes() const { return out_; }
    std::vector<uint8_t>& bytes() { return out_; }
    // Room for about n bytes of output before the buffer has to grow.
    void reserve(size_t n) {
        const size_t used = static_cast<size_t>(p_ - out_.data());
        if (out_.size() < n + kSlack) out_.resize(n + kSlack);
        p_ = out_.data() + used;
        limit_ = out_.data() + (out_.size() - kSlack);
    }
    // A new stream; the buffer keeps its room for it.
    void reset() {
        out_.clear();
        p_ = limit_ = out_.data();
        base_ = 0;
        length_ = kMaxLength;
    }

private:
    // Every renormalisation stores four bytes at once, of which it keeps
    // one to three; the buffer grows before fewer than this are left.
    static constexpr size_t kSlack = 8;
    // Makes room at p (where the next byte goes) and returns p in the
    // grown buffer.
    uint8_t* grow(uint8_t* p);
    // Adds the carry out of the base to the bytes already written before p.
    static void carry(uint8_t* begin, uint8_t* p) {
        while (p > begin && p[-1] == 0xFF) *--p = 0;
        if (p > begin) ++p[-1];
    }

    // Holds the bytes written (up to p_) and room beyond them; done() cuts
    // it to the bytes. Past limit_ fewer than kSlack bytes are left.
    std::vector<uint8_t> out_;
    uint8_t* p_ = nullptr;
    uint8_t* limit_ = nullptr;
    uint32_t base_ = 0, length_ = kMaxLength;
};

// The encoder's state as local values, for the same reason as the
// decoder's: the compiler keeps them in registers for the symbols of a
// field or point. Encode only through the Local while it lives.
class Encoder::Local {
public:
    explicit Local(Encoder& e) : e_(e), p_(e.p_), limit_(e.limit_), base_(e.base_), length_(e.length_) {}
    ~Local() {
        e_.p_ = p_;
        e_.base_ = base_;
        e_.length_ = length_;
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;

    [[gnu::always_inline]] void bit(BitModel& m, uint32_t sym) {
        const uint32_t x = m.prob0 * (length_ >> kBitShift);
        const uint32_t add = sym ? x : 0;
        base_ += add;
        length_ = sym ? length_ - x : x;
        m.count0 += sym ^ 1;
        if (base_ < add) carry();
        if (length_ < kMinLength) renorm();
        if (--m.until_update == 0) m.update();
    }

    [[gnu::always_inline]] void symbol(SymbolModel& m, uint32_t sym) {
        const uint32_t* dist = m.dist.data();
        const uint32_t l = length_ >> kSymbolShift;
        const uint32_t x = dist[sym] * l;
        const uint32_t y = sym != m.last_symbol ? dist[sym + 1] * l : length_;
        base_ += x;
        length_ = y - x;
        if (base_ < x) carry();
        renorm();
        ++m.counts[sym];
        if (--m.until_update == 0) m.update_distribution();
    }

    // Up to 32 raw bits; more than 19 go as 16 low bits and the rest.
    [[gnu::always_inline]] void bits(uint32_t n, uint32_t value) {
        if (n > 19) {
            u16(value & 0xFFFFu);
            value >>= 16;
            n -= 16;
        }
        raw(n, value);
    }
    [[gnu::always_inline]] void u16(uint32_t value) { raw(16, value); }
    [[gnu::always_inline]] void u32(uint32_t value) {
        u16(value & 0xFFFFu);
        u16(value >> 16);
    }

    // The last steps of done(); true when it wants a third zero byte.
    bool end() {
        const bool another = length_ > 2 * kMinLength;
        const uint32_t add = another ? kMinLength : kMinLength >> 1;
        base_ += add;
        length_ = another ? kMinLength >> 1 : kMinLength >> 9;
        if (base_ < add) carry();
        renorm();
        return another;
    }

private:
    [[gnu::always_inline]] void raw(uint32_t n, uint32_t value) {
        const uint32_t x = value * (length_ >>= n);
        base_ += x;
        if (base_ < x) carry();
        renorm();
    }
    void carry() { Encoder::carry(e_.out_.data(), p_); }
    // Writes the one to three top bytes of the base that bring the length
    // back to at least kMinLength, in one four-byte store. Symbols call it
    // whatever their length, as whether it is needed is hard to foresee: a
    // length still long enough stores four bytes beyond the output, which
    // the next store overwrites, and moves nothing. (A bit seldom shortens
    // the length that far, so it asks first.)
    [[gnu::always_inline]] void renorm() {
        if (p_ >= limit_) [[unlikely]] {
            p_ = e_.grow(p_);
            limit_ = e_.limit_;
        }
        const uint32_t n = static_cast<uint32_t>(__builtin_clz(length_ | 1)) >> 3;
        const uint32_t top = __builtin_bswap32(base_);
        std::memcpy(p_, &top, 4);
        p_ += n;
        base_ <<= 8 * n;
        length_ <<= 8 * n;
    }

    Encoder& e_;
    uint8_t* p_;
    uint8_t* limit_;
    uint32_t base_, length_;
};

inline void Encoder::bit(BitModel& m, uint32_t sym) { Local(*this).bit(m, sym); }
inline void Encoder::symbol(SymbolModel& m, uint32_t sym) { Local(*this).symbol(m, sym); }
inline void Encoder::bits(uint32_t n, uint32_t value) { Local(*this).bits(n, value); }
inline void Encoder::u16(uint32_t value) { Local(*this).u16(value); }
inline void Encoder::u32(uint32_t value) { Local(*this).u32(value); }

// Codes an integer as a correction of a prediction: first the bit length k
// of the correction (per context), then its value within that length.
class IntegerCodec {
public:
    explicit IntegerCodec(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bits_high = 8, uint32_t range = 0);
    void reset();
    // The same for an encoder: each correction model is reset when it is
    // first used, as most of the larger ones never are in a small chunk.
    // Only encode() looks for that, so a decoder needs reset().
    void reset_for_encoding();
    int32_t decode(Decoder& d, int32_t pred, uint32_t context = 0) {
        Decoder::Local local(d);
        return decode(local, pred, context);
    }
    [[gnu::always_inline]] int32_t decode(Decoder::Local& d, int32_t pred, uint32_t context = 0);
    void encode(Encoder& e, int32_t pred, int32_t real, uint32_t context = 0) {
        Encoder::Local local(e);
        encode(local, pred, real, context);
    }
    [[gnu::always_inline]] void encode(Encoder::Local& e, int32_t pred, int32_t real, uint32_t context = 0);
    // Bit length of the last correction: the context that later fields use.
    uint32_t k() const { return k_; }

private:
    uint32_t bits_, bits_high_, range_;
    int32_t min_, max_;
    // The correction model of bit length k, reset first if it is still as
    // the last chunk left it.
    [[gnu::always_inline]] SymbolModel& encoding_corr(uint32_t k) {
        if (!((fresh_ >> k) & 1)) [[unlikely]] freshen(k);
        return corr_[k - 1];
    }
    [[gnu::noinline]] void freshen(uint32_t k);

    uint32_t k_ = 0;
    std::vector<SymbolModel> mbits_;
    BitModel corr0_;
    std::vector<SymbolModel> corr_;  // corr_[i - 1] for bit length i
    uint64_t fresh_ = ~uint64_t(0);  // bit i: corr_[i - 1] is reset since the codec was
};

[[gnu::always_inline]] inline int32_t IntegerCodec::decode(Decoder::Local& d, int32_t pred, uint32_t context) {
    uint32_t c;
    k_ = d.symbol(mbits_[context]);
    if (k_ == 0) {
        c = d.bit(corr0_);
    } else if (k_ < 32) {
        if (k_ <= bits_high_) {
            c = d.symbol(corr_[k_ - 1]);
        } else {
            const uint32_t k1 = k_ - bits_high_;
            c = d.symbol(corr_[k_ - 1]);
            c = c << k1 | d.bits(k1);
        }
        // Back from [0, 2^k) to [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k].
        c = c + 1 - (static_cast<uint32_t>(c < (1u << (k_ - 1))) << k_);
    } else {
        c = static_cast<uint32_t>(min_);
    }
    uint32_t real = static_cast<uint32_t>(pred) + c;
    if (range_) {
        if (static_cast<int32_t>(real) < 0) real += range_;
        else if (real >= range_) real -= range_;
    }
    return static_cast<int32_t>(real);
}

[[gnu::always_inline]] inline void IntegerCodec::encode(Encoder::Local& e, int32_t pred, int32_t real,
                                                       uint32_t context) {
    uint32_t c = static_cast<uint32_t>(real) - static_cast<uint32_t>(pred);
    if (range_) {
        if (static_cast<int32_t>(c) < min_) c += range_;
        else if (static_cast<int32_t>(c) > max_) c -= range_;
    }
    // The tightest interval [-(2^k - 1), 2^k] holding c, and c's place in it:
    // [-(2^k - 1), -2^(k-1)] to [0, 2^(k-1)), [2^(k-1) + 1, 2^k] to [2^(k-1), 2^k).
    const bool negative = static_cast<int32_t>(c) <= 0;
    const uint32_t c1 = negative ? 0u - c : c - 1;
    k_ = static_cast<uint32_t>(std::bit_width(c1));
    e.symbol(mbits_[context], k_);
    if (k_ == 0) {
        e.bit(corr0_, c);
    } else if (k_ < 32) {
        const uint32_t v = negative ? c + ((1u << k_) - 1) : c - 1;
        SymbolModel& corr = encoding_corr(k_);
        if (k_ <= bits_high_) {
            e.symbol(corr, v);
        } else {
            const uint32_t k1 = k_ - bits_high_;
            e.symbol(corr, v >> k1);
            e.bits(k1, v & ((1u << k1) - 1));
        }
    }
}

// Median of the last five values, kept sorted with a direction flag.
struct Median5 {
    int32_t v[5] = {0, 0, 0, 0, 0};
    bool high = true;
    void reset() { *this = Median5{}; }
    int32_t get() const { return v[2]; }
    void add(int32_t x);
};

inline void Median5::add(int32_t x) {
    // Going up the oldest high value gives way, going down the oldest low
    // one; x is sorted into the four that stay. Selects rather than
    // branches, as the way x goes is hard to foresee.
    int32_t a[4];
    const int from = high ? 0 : 1;
    for (int i = 0; i < 4; ++i) a[i] = v[i + from];
    const bool next_high = high ? x < v[2] : x <= v[2];
    int32_t t = x;
    for (int i = 3; i >= 0; --i) {
        v[i + 1] = a[i] > t ? a[i] : t;
        t = a[i] > t ? t : a[i];
    }
    v[0] = t;
    high = next_high;
}

inline uint8_t fold8(int32_t n) { return static_cast<uint8_t>(n < 0 ? n + 256 : n > 255 ? n - 256 : n); }
inline int32_t clamp8(int32_t n) { return n <= 0 ? 0 : n >= 255 ? 255 : n; }

}  // namespace tiler::laz
