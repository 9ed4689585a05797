/*
 * Codes chunks of LAS point records into the LAZ layout and back. encode_chunk and decode_chunk
 * make one codec per item of the record; the chunk's first record is stored raw and seeds the
 * codecs, and later records are coded field by field against the values before them. Point formats
 * 0 to 3 send all items through one coder stream, while formats 6 to 8 give each group of fields
 * its own layer, with the layer sizes listed ahead of the data. The stream never says which model
 * coded a symbol, so both directions must pick the same models and update the same state in the
 * same order.
 */
#include "tiler/laz_items.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tiler/laz_coder.h"

namespace tiler::laz {

namespace {

// Records are packed, so a field may sit at any offset: the GPS time of the 30-byte point starts
// at byte 22, where a cast pointer could be misaligned. memcpy avoids that and takes the value in
// the host's byte order.
uint16_t get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
int32_t get32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
uint64_t get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Coordinate differences can leave the int32_t range, where signed arithmetic is undefined, so
// these wrap through uint32_t. add32 undoes sub32 even then: -2147483648 less 1 gives 2147483647,
// and 1 plus 2147483647 gives -2147483648 again.
int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// A model of a context made on its first use; the rare making stays out of
// line, so that the check alone joins the coder's loop.
[[gnu::noinline]] SymbolModel& make_model(std::unique_ptr<SymbolModel>& p, uint32_t symbols) {
    p = std::make_unique<SymbolModel>(symbols);
    return *p;
}
// The symbol count matters only on the first use of a slot, so every call for one slot has to pass
// the same count.
[[gnu::always_inline]] inline SymbolModel& lazy(std::unique_ptr<SymbolModel>& p, uint32_t symbols) {
    return p ? *p : make_model(p, symbols);
}
// Slots still empty are left so. A reused encoder resets a model here that the decoder may make
// new in the same chunk, so a new model and a reset one must behave alike.
template <size_t N>
void reset_all(std::unique_ptr<SymbolModel> (&models)[N]) {
    for (auto& m : models)
        if (m) m->reset();
}
std::vector<SymbolModel> models(size_t n, uint32_t symbols) {
    std::vector<SymbolModel> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) v.emplace_back(symbols);
    return v;
}

// Return contexts of the LAS 1.0-1.3 point: [number of returns][return number].
constexpr uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9},     {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},   {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// The LAS 1.4 point's six coordinate contexts, [number of returns][return number].
constexpr uint8_t kReturnMap6[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

// Both arguments are three-bit fields, so the distance is at most 7 and can index last_height_
// directly.
uint32_t level8(uint32_t n, uint32_t r) { return n > r ? n - r : r - n; }
// Here both arguments are four-bit fields, so the distance is capped to fit last_z: n = 5 and r =
// 2 give 3, while n = 15 and r = 1 give 14 and so 7.
uint32_t level16(uint32_t n, uint32_t r) {
    const uint32_t d = n > r ? n - r : r - n;
    return d < 7 ? d : 7;
}
// Rounds k down to an even number and caps it, leaving the lowest bit free for the caller's (n ==
// 1). With cap 20, k = 13 gives 12, or context 13 for a single return; the highest context is 20 +
// 1 = 21, which is why the y codec has 22 contexts. Cap 18 gives the z codec its 20 in the same
// way.
uint32_t even_below(uint32_t k, uint32_t cap) { return k < cap ? (k & ~1u) : cap; }

// ---------------------------------------------------------------------------
// GPS time: differences against up to four interleaved time sequences, coded
// as multiples of the sequence's last difference. The LAS 1.4 variant drops
// the "unchanged" codes, since its point only codes times that changed.

class GpsCoder {
public:
    // In both variants symbols 0 to 510 of multi_ stand for multiples. The older one then has 511
    // for an unchanged time, 512 for a new sequence and 513 to 515 for a switch; the LAS 1.4 one
    // has 511 for a new sequence and 512 to 514 for a switch. The nine contexts of ic_ are one for
    // each kind of number coded: 0 for a first difference, 1 to 7 for the kinds of multiple, 8 for
    // the high word of a new sequence.
    explicit GpsCoder(bool v3) : v3_(v3), multi_(v3 ? 515 : 516), zero_(v3 ? 5 : 6), ic_(32, 9) {}

    // An encoder's models may be reset as they are first used.
    void reset(uint64_t first, bool encoding = false) {
        multi_.reset();
        zero_.reset();
        if (encoding) ic_.reset_for_encoding();
        else ic_.reset();
        last_ = next_ = 0;
        for (int i = 0; i < 4; ++i) {
            t_[i] = 0;
            diff_[i] = 0;
            extreme_[i] = 0;
        }
        // Only sequence 0 begins with a real time. The other three hold time 0 and difference 0,
        // the same on both sides, so even a switch to one not yet started decodes correctly.
        t_[0] = first;
    }
    uint64_t current() const { return t_[last_]; }

    void decode(Decoder& dec) {
        Decoder::Local d(dec);
        const uint32_t shift = v3_ ? 1 : 0;  // the zero model's symbols in the older numbering
        for (int switches = 0;; ++switches) {
            // A switch codes no time, it only restarts the loop in another sequence. The encoder
            // here never switches twice for one time, but damaged data could go on switching, so
            // the fifth pass throws.
            if (switches > 3) throw ChunkError("GPS time switches sequence without end");
            // A stored difference of 0 means there is nothing to take multiples of, so the smaller
            // zero_ model is used until a difference is known.
            if (diff_[last_] == 0) {
                const uint32_t s = d.symbol(zero_) + shift;
                if (s == 0) return;
                if (s == 1) {
                    // The first difference of a sequence is coded against 0 and becomes the unit
                    // for the multiples that follow.
                    diff_[last_] = ic_.decode(d, 0, 0);
                    t_[last_] += static_cast<uint64_t>(static_cast<int64_t>(diff_[last_]));
                    extreme_[last_] = 0;
                    return;
                }
                if (s == 2) {
                    new_sequence(d);
                    return;
                }
                // After the shift, s is 3 to 5 here and moves 1 to 3 sequences on, wrapping at
                // four: from sequence 3, s = 4 gives (3 + 2) & 3 = 1.
                last_ = (last_ + s - 2) & 3;
                continue;
            }
            const uint32_t m = d.symbol(multi_);
            // A multiple of exactly 1 is the regular case. It clears the count of extremes but
            // leaves diff_ as it is, so small corrections do not make the unit drift.
            if (m == 1) {
                t_[last_] += static_cast<uint64_t>(static_cast<int64_t>(ic_.decode(d, diff_[last_], 1)));
                extreme_[last_] = 0;
                return;
            }
            if (m < 511) {
                int32_t gd;
                if (m == 0) {
                    gd = ic_.decode(d, 0, 7);
                    extreme(gd);
                } else if (m < 500) {
                    // The symbol gives the predicted multiple and ic_ the correction to it. With
                    // diff_ = 100, symbol 3 predicts 300, and the context separates multiples 2 to
                    // 9 from 10 to 499.
                    gd = ic_.decode(d, mul32(static_cast<int32_t>(m), diff_[last_]), m < 10 ? 2 : 3);
                } else if (m == 500) {
                    gd = ic_.decode(d, mul32(500, diff_[last_]), 4);
                    extreme(gd);
                } else {
                    // Symbols 501 to 510 are the multiples -1 to -10. The last one also covers
                    // everything below -10, so it counts as an extreme, as 500 does at the other
                    // end.
                    const int32_t mm = 500 - static_cast<int32_t>(m);
                    if (mm > -10) {
                        gd = ic_.decode(d, mul32(mm, diff_[last_]), 5);
                    } else {
                        gd = ic_.decode(d, mul32(-10, diff_[last_]), 6);
                        extreme(gd);
                    }
                }
                t_[last_] += static_cast<uint64_t>(static_cast<int64_t>(gd));
                return;
            }
            if (!v3_ && m == 511) return;
            if (m == full()) {
                new_sequence(d);
                return;
            }
            // Only symbols above full() get this far, so the step is 1 to 3 and never stays on the
            // same sequence.
            last_ = (last_ + m - full()) & 3;
        }
    }

    // Mirrors decode symbol for symbol. A switch writes its symbol and runs the loop again; the
    // second pass always finishes, because other_sequence returns only a sequence from which the
    // time is within 32 bits.
    void encode(Encoder& enc, uint64_t now) {
        Encoder::Local e(enc);
        const uint32_t shift = v3_ ? 1 : 0;
        for (;;) {
            const bool same = now == t_[last_];
            if (diff_[last_] == 0) {
                if (same && !v3_) {
                    e.symbol(zero_, 0);
                    return;
                }
                // The unsigned subtraction wraps, and the result counts as a usable difference
                // only if it survives the cut to 32 bits. Otherwise the time needs another
                // sequence or a new one.
                const int64_t d64 = static_cast<int64_t>(now - t_[last_]);
                const int32_t d32 = static_cast<int32_t>(d64);
                if (d64 == d32) {
                    e.symbol(zero_, 1 - shift);
                    ic_.encode(e, 0, d32, 0);
                    diff_[last_] = d32;
                    extreme_[last_] = 0;
                } else {
                    if (const uint32_t i = other_sequence(now)) {
                        e.symbol(zero_, i + 2 - shift);
                        last_ = (last_ + i) & 3;
                        continue;
                    }
                    e.symbol(zero_, 2 - shift);
                    start_sequence(e, now);
                }
                // After start_sequence last_ already names the new sequence, so this stores the
                // time there and leaves the old sequence's time intact.
                t_[last_] = now;
                return;
            }
            if (same && !v3_) {
                e.symbol(multi_, 511);
                return;
            }
            const int64_t d64 = static_cast<int64_t>(now - t_[last_]);
            const int32_t d32 = static_cast<int32_t>(d64);
            if (d64 == d32) {
                // The multiple is the ratio rounded to the nearest whole number: diff_ = 100 and a
                // difference of 250 give 2.5, then 3, so 300 is predicted and the correction is
                // -50.
                float f = static_cast<float>(d32) / static_cast<float>(diff_[last_]);
                // The bound keeps the conversion to int32_t in range. It loses nothing, since
                // ratios from 500 up share one symbol and so do those from -10 down.
                f = f < -1000.0f ? -1000.0f : f > 1000.0f ? 1000.0f : f;
                const int32_t m = f >= 0 ? static_cast<int32_t>(f + 0.5f) : static_cast<int32_t>(f - 0.5f);
                if (m == 1) {
                    e.symbol(multi_, 1);
                    ic_.encode(e, diff_[last_], d32, 1);
                    extreme_[last_] = 0;
                } else if (m > 0) {
                    if (m < 500) {
                        e.symbol(multi_, static_cast<uint32_t>(m));
                        ic_.encode(e, mul32(m, diff_[last_]), d32, m < 10 ? 2 : 3);
                    } else {
                        e.symbol(multi_, 500);
                        ic_.encode(e, mul32(500, diff_[last_]), d32, 4);
                        extreme(d32);
                    }
                } else if (m < 0) {
                    if (m > -10) {
                        e.symbol(multi_, static_cast<uint32_t>(500 - m));
                        ic_.encode(e, mul32(m, diff_[last_]), d32, 5);
                    } else {
                        e.symbol(multi_, 510);
                        ic_.encode(e, mul32(-10, diff_[last_]), d32, 6);
                        extreme(d32);
                    }
                } else {
                    e.symbol(multi_, 0);
                    ic_.encode(e, 0, d32, 7);
                    extreme(d32);
                }
            } else {
                if (const uint32_t i = other_sequence(now)) {
                    e.symbol(multi_, full() + i);
                    last_ = (last_ + i) & 3;
                    continue;
                }
                e.symbol(multi_, full());
                start_sequence(e, now);
            }
            t_[last_] = now;
            return;
        }
    }

private:
    uint32_t full() const { return v3_ ? 511 : 512; }
    // Counts multiples of 0, of 500 or more and of -10 or less since the last multiple of exactly
    // 1. The fourth one makes its own difference the new unit, so a changed pulse rate is followed
    // while a few gaps are not. If that difference is 0, the sequence goes back to the zero_
    // model.
    void extreme(int32_t gd) {
        if (++extreme_[last_] > 3) {
            diff_[last_] = gd;
            extreme_[last_] = 0;
        }
    }
    // Looks for a sequence whose last time is within 32 bits of now, nearest step first. The
    // result is the step from last_, so 0 is free to mean none.
    uint32_t other_sequence(uint64_t now) const {
        for (uint32_t i = 1; i < 4; ++i) {
            const int64_t d = static_cast<int64_t>(now - t_[(last_ + i) & 3]);
            if (d == static_cast<int32_t>(d)) return i;
        }
        return 0;
    }
    // The high word is predicted from the sequence being left, so last_ must not move before it is
    // decoded; the low word follows uncompressed. The slot after next_ is taken even if it holds
    // an older sequence, so the fourth new sequence overwrites sequence 0.
    void new_sequence(Decoder::Local& d) {
        next_ = (next_ + 1) & 3;
        const uint32_t high = static_cast<uint32_t>(ic_.decode(d, static_cast<int32_t>(t_[last_] >> 32), 8));
        t_[next_] = static_cast<uint64_t>(high) << 32 | d.u32();
        last_ = next_;
        diff_[last_] = 0;
        extreme_[last_] = 0;
    }
    // Writes the two words in the order new_sequence reads them. The new time is not stored here:
    // the caller does that through last_ after the return.
    void start_sequence(Encoder::Local& e, uint64_t now) {
        ic_.encode(e, static_cast<int32_t>(t_[last_] >> 32), static_cast<int32_t>(now >> 32), 8);
        e.u32(static_cast<uint32_t>(now));
        next_ = (next_ + 1) & 3;
        last_ = next_;
        diff_[last_] = 0;
        extreme_[last_] = 0;
    }

    bool v3_;
    SymbolModel multi_, zero_;
    IntegerCodec ic_;
    uint32_t last_ = 0, next_ = 0;
    uint64_t t_[4] = {0, 0, 0, 0};
    int32_t diff_[4] = {0, 0, 0, 0};
    int32_t extreme_[4] = {0, 0, 0, 0};
};

// ---------------------------------------------------------------------------
// RGB: low and high bytes per channel; green and blue predicted from red's
// change. Shared by the pointwise and the layered colour items.

struct RgbModels {
    // One bit for each of the six colour bytes that changed, and a seventh for colours that are
    // not grey, make 128 symbols. The models in diff are red low, red high, green low, green high,
    // blue low, blue high.
    SymbolModel used{128};
    std::vector<SymbolModel> diff = models(6, 256);
    void reset() {
        used.reset();
        for (SymbolModel& m : diff) m.reset();
    }
};

// out must not be the same array as last: green and blue are predicted from last after out[0] has
// been written.
void rgb_decode(Decoder& dec, RgbModels& m, const uint16_t last[3], uint16_t out[3]) {
    Decoder::Local d(dec);
    const uint32_t sym = d.symbol(m.used);
    out[0] = (sym & 1) ? fold8(static_cast<int32_t>(d.symbol(m.diff[0])) + (last[0] & 255)) : (last[0] & 0xFF);
    if (sym & 2) out[0] |= static_cast<uint16_t>(fold8(static_cast<int32_t>(d.symbol(m.diff[1])) + (last[0] >> 8)) << 8);
    else out[0] |= last[0] & 0xFF00;
    // With bit 6 clear, green and blue are copies of red and no symbols follow for them, even if
    // the mask's bits for their bytes are set.
    if (sym & 64) {
        // Green is expected to change as red did, and blue by the mean of red's and green's
        // changes. If red's low byte goes from 10 to 14 and green's from 100 to 106, green was
        // predicted as 104 and blue is predicted as its last value plus (4 + 6) / 2 = 5.
        int32_t diff = (out[0] & 0xFF) - (last[0] & 0xFF);
        if (sym & 4)
            out[1] = fold8(static_cast<int32_t>(d.symbol(m.diff[2])) + clamp8(diff + (last[1] & 255)));
        else
            out[1] = last[1] & 0xFF;
        if (sym & 16) {
            const int32_t corr = static_cast<int32_t>(d.symbol(m.diff[4]));
            diff = (diff + ((out[1] & 0xFF) - (last[1] & 0xFF))) / 2;
            out[2] = fold8(corr + clamp8(diff + (last[2] & 255)));
        } else {
            out[2] = last[2] & 0xFF;
        }
        // The high bytes come after both low bytes, so the stream holds green low, blue low, green
        // high, blue high. rgb_encode writes them in that order, and a change here needs the same
        // change there.
        diff = (out[0] >> 8) - (last[0] >> 8);
        if (sym & 8)
            out[1] |= static_cast<uint16_t>(fold8(static_cast<int32_t>(d.symbol(m.diff[3])) + clamp8(diff + (last[1] >> 8))) << 8);
        else
            out[1] |= last[1] & 0xFF00;
        if (sym & 32) {
            const int32_t corr = static_cast<int32_t>(d.symbol(m.diff[5]));
            diff = (diff + ((out[1] >> 8) - (last[1] >> 8))) / 2;
            out[2] |= static_cast<uint16_t>(fold8(corr + clamp8(diff + (last[2] >> 8))) << 8);
        } else {
            out[2] |= last[2] & 0xFF00;
        }
    } else {
        out[1] = out[0];
        out[2] = out[0];
    }
}

void rgb_encode(Encoder& enc, RgbModels& m, const uint16_t last[3], const uint16_t c[3]) {
    Encoder::Local e(enc);
    uint32_t sym = ((last[0] & 0x00FF) != (c[0] & 0x00FF)) << 0;
    sym |= ((last[0] & 0xFF00) != (c[0] & 0xFF00)) << 1;
    sym |= ((last[1] & 0x00FF) != (c[1] & 0x00FF)) << 2;
    sym |= ((last[1] & 0xFF00) != (c[1] & 0xFF00)) << 3;
    sym |= ((last[2] & 0x00FF) != (c[2] & 0x00FF)) << 4;
    sym |= ((last[2] & 0xFF00) != (c[2] & 0xFF00)) << 5;
    // Set as soon as any two channels differ. Bits 2 to 5 are filled in even for a grey colour and
    // coded with the rest of the mask, though the decoder then ignores them.
    sym |= ((c[0] & 0x00FF) != (c[1] & 0x00FF) || (c[0] & 0x00FF) != (c[2] & 0x00FF) ||
            (c[0] & 0xFF00) != (c[1] & 0xFF00) || (c[0] & 0xFF00) != (c[2] & 0xFF00))
           << 6;
    e.symbol(m.used, sym);
    // Stays 0 for a red byte that did not change, which is the difference the decoder works out
    // for itself from equal bytes.
    int32_t diff_l = 0, diff_h = 0;
    if (sym & 1) {
        diff_l = (c[0] & 255) - (last[0] & 255);
        e.symbol(m.diff[0], fold8(diff_l));
    }
    if (sym & 2) {
        diff_h = (c[0] >> 8) - (last[0] >> 8);
        e.symbol(m.diff[1], fold8(diff_h));
    }
    if (sym & 64) {
        if (sym & 4) e.symbol(m.diff[2], fold8((c[1] & 255) - clamp8(diff_l + (last[1] & 255))));
        if (sym & 16) {
            diff_l = (diff_l + (c[1] & 255) - (last[1] & 255)) / 2;
            e.symbol(m.diff[4], fold8((c[2] & 255) - clamp8(diff_l + (last[2] & 255))));
        }
        if (sym & 8) e.symbol(m.diff[3], fold8((c[1] >> 8) - clamp8(diff_h + (last[1] >> 8))));
        if (sym & 32) {
            diff_h = (diff_h + (c[1] >> 8) - (last[1] >> 8)) / 2;
            e.symbol(m.diff[5], fold8((c[2] >> 8) - clamp8(diff_h + (last[2] >> 8))));
        }
    }
}

void load_rgb(const uint8_t* p, uint16_t c[3]) { std::memcpy(c, p, 6); }
void store_rgb(uint8_t* p, const uint16_t c[3]) { std::memcpy(p, c, 6); }

// ---------------------------------------------------------------------------
// Pointwise items (version 2): one shared stream.

struct PointwiseItem {
    virtual ~PointwiseItem() = default;
    // init takes the item's bytes from the raw first record and must run before any decode or
    // encode. The items share one coder, so they have to be called in record order for each point.
    virtual void init(const uint8_t* first) = 0;
    virtual void decode(Decoder& d, uint8_t* item) = 0;
    virtual void encode(Encoder& e, const uint8_t* item) = 0;
};

class Point10 final : public PointwiseItem {
public:
    void init(const uint8_t* first) override {
        for (int i = 0; i < 16; ++i) {
            mx_[i].reset();
            my_[i].reset();
            last_intensity_[i] = 0;
        }
        // Heights are not seeded from the first point: the first z coded at each level is
        // predicted from 0.
        for (int32_t& h : last_height_) h = 0;
        changed_.reset();
        intensity_.reset();
        for (SymbolModel& m : angle_) m.reset();
        psid_.reset();
        reset_all(bit_byte_);
        reset_all(cls_);
        reset_all(user_);
        dx_.reset();
        dy_.reset();
        z_.reset();
        std::memcpy(last_, first, 20);
        // The running intensity starts at 0, as last_intensity_ does.
        last_[12] = last_[13] = 0;
    }

    void decode(Decoder& dec, uint8_t* item) override {
        Decoder::Local d(dec);
        // The six bits tell what changed: 32 the return byte, 16 the intensity, 8 the class, 4 the
        // angle, 2 the user byte, 1 the source id. Fields without their bit keep the value in
        // last_.
        const uint32_t changed = d.symbol(changed_);
        uint32_t n, m, l;
        if (changed) {
            // The return byte is decoded first because the contexts m and l, the angle's model and
            // the (n == 1) below all come from its new value. Its own model is chosen by the old
            // one.
            if (changed & 32) last_[14] = static_cast<uint8_t>(d.symbol(lazy(bit_byte_[last_[14]], 256)));
            const uint32_t r = last_[14] & 7;
            n = (last_[14] >> 3) & 7;
            m = kReturnMap[n][r];
            l = level8(n, r);
            if (changed & 16) {
                last_intensity_[m] = static_cast<uint16_t>(intensity_.decode(d, last_intensity_[m], m < 3 ? m : 3));
            }
            // The running intensity belongs to the return context, so it has to be copied even
            // when bit 16 is clear: a new return byte may have picked another context with another
            // value.
            put16(last_ + 12, last_intensity_[m]);
            if (changed & 8) last_[15] = static_cast<uint8_t>(d.symbol(lazy(cls_[last_[15]], 256)));
            if (changed & 4) {
                const int32_t v = static_cast<int32_t>(d.symbol(angle_[(last_[14] >> 6) & 1]));
                last_[16] = fold8(v + last_[16]);
            }
            if (changed & 2) last_[17] = static_cast<uint8_t>(d.symbol(lazy(user_[last_[17]], 256)));
            if (changed & 1) put16(last_ + 18, static_cast<uint16_t>(psid_.decode(d, get16(last_ + 18))));
        } else {
            // With no bit set the return byte is that of the point before, and so is m. The
            // intensity in last_ is therefore already last_intensity_[m] and needs no copy.
            const uint32_t r = last_[14] & 7;
            n = (last_[14] >> 3) & 7;
            m = kReturnMap[n][r];
            l = level8(n, r);
        }
        // x and y are coded as differences from the last point, predicted by the median kept for
        // this return context. The median is read before the new difference is added to it, in
        // both directions.
        int32_t diff = dx_.decode(d, mx_[m].get(), n == 1);
        put32(last_, add32(get32(last_), diff));
        mx_[m].add(diff);
        uint32_t k = dx_.k();
        // dx_.k() reflects the x correction just decoded and picks the context for y; both
        // together pick the one for z. The order x, y, z is therefore fixed.
        diff = dy_.decode(d, my_[m].get(), (n == 1) + even_below(k, 20));
        put32(last_ + 4, add32(get32(last_ + 4), diff));
        my_[m].add(diff);
        k = (dx_.k() + dy_.k()) / 2;
        // z is predicted from the last height at the same distance between number of returns and
        // return number, not from the point before, which may have hit another surface.
        const int32_t z = z_.decode(d, last_height_[l], (n == 1) + even_below(k, 18));
        put32(last_ + 8, z);
        last_height_[l] = z;
        std::memcpy(item, last_, 20);
    }

    void encode(Encoder& enc, const uint8_t* item) override {
        Encoder::Local e(enc);
        const uint32_t r = item[14] & 7, n = (item[14] >> 3) & 7;
        const uint32_t m = kReturnMap[n][r], l = level8(n, r);
        const uint16_t intensity = get16(item + 12);
        // The intensity is compared with the running value of this return context, since that is
        // what the decoder will fall back on, and not with the intensity of the point before.
        const uint32_t changed = (last_[14] != item[14]) << 5 | (last_intensity_[m] != intensity) << 4 |
                                 (last_[15] != item[15]) << 3 | (last_[16] != item[16]) << 2 |
                                 (last_[17] != item[17]) << 1 | (get16(last_ + 18) != get16(item + 18));
        e.symbol(changed_, changed);
        if (changed & 32) e.symbol(lazy(bit_byte_[last_[14]], 256), item[14]);
        if (changed & 16) {
            intensity_.encode(e, last_intensity_[m], intensity, m < 3 ? m : 3);
            last_intensity_[m] = intensity;
        }
        if (changed & 8) e.symbol(lazy(cls_[last_[15]], 256), item[15]);
        // The angle's model depends on bit 6 of the new return byte. The decoder has that byte
        // already, as it comes earlier in the stream.
        if (changed & 4) e.symbol(angle_[(item[14] >> 6) & 1], fold8(item[16] - last_[16]));
        if (changed & 2) e.symbol(lazy(user_[last_[17]], 256), item[17]);
        if (changed & 1) psid_.encode(e, get16(last_ + 18), get16(item + 18));
        int32_t diff = sub32(get32(item), get32(last_));
        dx_.encode(e, mx_[m].get(), diff, n == 1);
        mx_[m].add(diff);
        uint32_t k = dx_.k();
        diff = sub32(get32(item + 4), get32(last_ + 4));
        dy_.encode(e, my_[m].get(), diff, (n == 1) + even_below(k, 20));
        my_[m].add(diff);
        k = (dx_.k() + dy_.k()) / 2;
        const int32_t z = get32(item + 8);
        z_.encode(e, last_height_[l], z, (n == 1) + even_below(k, 18));
        last_height_[l] = z;
        std::memcpy(last_, item, 20);
    }

private:
    uint8_t last_[20] = {};
    uint16_t last_intensity_[16] = {};
    int32_t last_height_[8] = {};
    Median5 mx_[16], my_[16];
    SymbolModel changed_{64};
    IntegerCodec intensity_{16, 4};
    std::vector<SymbolModel> angle_ = models(2, 256);
    IntegerCodec psid_{16};
    // One model for each previous value of the byte, up to 768 in all; they are made only for the
    // values that turn up, which is few in most chunks.
    std::unique_ptr<SymbolModel> bit_byte_[256], cls_[256], user_[256];
    IntegerCodec dx_{32, 2}, dy_{32, 22}, z_{32, 20};
};

class GpsTime11 final : public PointwiseItem {
public:
    void init(const uint8_t* first) override { gps_.reset(get64(first)); }
    void decode(Decoder& d, uint8_t* item) override {
        gps_.decode(d);
        put64(item, gps_.current());
    }
    void encode(Encoder& e, const uint8_t* item) override { gps_.encode(e, get64(item)); }

private:
    GpsCoder gps_{false};
};

class Rgb12 final : public PointwiseItem {
public:
    void init(const uint8_t* first) override {
        m_.reset();
        load_rgb(first, last_);
    }
    void decode(Decoder& d, uint8_t* item) override {
        uint16_t c[3];
        rgb_decode(d, m_, last_, c);
        store_rgb(item, c);
        std::memcpy(last_, c, 6);
    }
    void encode(Encoder& e, const uint8_t* item) override {
        uint16_t c[3];
        load_rgb(item, c);
        rgb_encode(e, m_, last_, c);
        std::memcpy(last_, c, 6);
    }

private:
    RgbModels m_;
    uint16_t last_[3] = {0, 0, 0};
};

class Byte10 final : public PointwiseItem {
public:
    // Each extra byte has a model and a last value of its own and is coded as the difference from
    // the same byte of the point before.
    explicit Byte10(size_t n) : m_(models(n, 256)), last_(n) {}
    void init(const uint8_t* first) override {
        for (SymbolModel& m : m_) m.reset();
        std::memcpy(last_.data(), first, last_.size());
    }
    void decode(Decoder& d, uint8_t* item) override {
        for (size_t i = 0; i < last_.size(); ++i)
            item[i] = last_[i] = fold8(static_cast<int32_t>(last_[i] + d.symbol(m_[i])));
    }
    void encode(Encoder& enc, const uint8_t* item) override {
        Encoder::Local e(enc);
        for (size_t i = 0; i < last_.size(); ++i) {
            e.symbol(m_[i], fold8(item[i] - last_[i]));
            last_[i] = item[i];
        }
    }

private:
    std::vector<SymbolModel> m_;
    std::vector<uint8_t> last_;
};

// ---------------------------------------------------------------------------
// Layered items (version 3): each owns its layers; up to four scanner
// channels keep their own models and last values.
//
// Two habits of the established LAZ writers are part of the format here:
// the point tells the other items a channel only on the point where the
// channel changed (0 on every other point), and an item switching to a
// channel it has seen before still predicts that one point from the last
// values of the channel it leaves.

struct Layer {
    // A codec uses one of the two coders, according to its direction.
    Decoder dec;
    Encoder enc;
    bool present = false;  // decoding: the layer has bytes; encoding: its values changed
};

struct LayeredItem {
    virtual ~LayeredItem() = default;
    virtual size_t layer_count() const = 0;
    virtual void init(const uint8_t* first, uint32_t& context) = 0;
    virtual void decode(uint8_t* item, uint32_t& context) = 0;
    // Encoding: `varies` has a bit set at each bit of the item where some
    // record of the chunk differs from the first. A layer whose fields never
    // differ is left empty whatever is coded into it, so it is not coded.
    virtual void plan(const uint8_t* varies) = 0;
    virtual void encode(const uint8_t* item, uint32_t& context) = 0;
    // Encoding: empty layers for a new chunk (the codec is used again).
    void start_layers() {
        for (Layer& l : layers) {
            l.enc.reset();
            l.present = false;
        }
    }
    // Encoding: the finished layers; empty for those that never changed.
    virtual void finish() {
        for (Layer& l : layers) {
            // A layer put back to empty is written with size 0, which set_layer turns into present
            // = false; the decoder then repeats the last values and reads nothing.
            if (l.present) l.enc.done();
            else l.enc.reset();
        }
    }
    // An empty layer's decoder is never set up, so decode and overrun must look at present before
    // using it.
    void set_layer(size_t i, std::span<const uint8_t> bytes) {
        layers[i].present = !bytes.empty();
        if (layers[i].present) layers[i].dec.init(bytes.data(), bytes.size());
    }
    bool overrun() const {
        for (const Layer& l : layers)
            if (l.present && l.dec.overrun()) return true;
        return false;
    }
    std::vector<Layer> layers;
};

// The 30-byte LAS 1.4 point with its packed bytes taken apart. Byte 14 holds the return number
// below the number of returns; byte 15 holds four flag bits, two of channel, one of scan direction
// and one of flight-line edge.
struct P14 {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint32_t r = 0, n = 0;
    uint32_t cflags = 0, channel = 0, dir = 0, edge = 0;
    uint32_t cls = 0, user = 0;
    int16_t angle = 0;
    uint16_t psid = 0;
    uint64_t gps = 0;
    // Not part of the record: it remembers whether this point's time changed, which helps choose
    // the model for the next point's mask.
    bool gps_change = false;

    void load(const uint8_t* b) {
        x = get32(b);
        y = get32(b + 4);
        z = get32(b + 8);
        intensity = get16(b + 12);
        r = b[14] & 15;
        n = b[14] >> 4;
        cflags = b[15] & 15;
        channel = (b[15] >> 4) & 3;
        dir = (b[15] >> 6) & 1;
        edge = b[15] >> 7;
        cls = b[16];
        user = b[17];
        angle = static_cast<int16_t>(get16(b + 18));
        psid = get16(b + 20);
        gps = get64(b + 22);
    }
    void store(uint8_t* b) const {
        put32(b, x);
        put32(b + 4, y);
        put32(b + 8, z);
        put16(b + 12, intensity);
        b[14] = static_cast<uint8_t>(r | n << 4);
        b[15] = static_cast<uint8_t>(cflags | channel << 4 | dir << 6 | edge << 7);
        b[16] = static_cast<uint8_t>(cls);
        b[17] = static_cast<uint8_t>(user);
        put16(b + 18, static_cast<uint16_t>(angle));
        put16(b + 20, psid);
        put64(b + 22, gps);
    }
    // The flags as one six-bit symbol, without the channel, which is coded elsewhere. Byte 15 =
    // 0xD3 has edge 1, direction 1, channel 1 and low flags 3, so this gives 32 + 16 + 3 = 51.
    uint32_t flags() const { return edge << 5 | dir << 4 | cflags; }
};

// Everything one scanner channel needs for predicting its next point. The array sizes follow from
// the contexts: twelve medians for six return contexts with and without a change of time, eight
// intensities for four return kinds with and without it.
struct P14Context {
    P14 last;
    uint16_t last_intensity[8] = {};
    int32_t last_z[8] = {};
    Median5 mx[12], my[12];
    std::vector<SymbolModel> changed = models(8, 128);
    SymbolModel channel{3};
    std::unique_ptr<SymbolModel> nret[16], rnum[16];
    // 13 symbols are enough because return numbers that stay, rise by one or fall by one are told
    // by the mask, which leaves 16 - 3 steps.
    SymbolModel rnum_same{13};
    IntegerCodec dx{32, 2}, dy{32, 22}, z{32, 20};
    std::unique_ptr<SymbolModel> cls[64], flags[64], user[64];
    IntegerCodec intensity{16, 4}, angle{16, 2}, psid{16};
    GpsCoder gps{true};

    // Every model as new; an encoder's integer codecs reset their larger
    // models as they are first used.
    void start(const P14& seed, bool encoding) {
        for (SymbolModel& m : changed) m.reset();
        channel.reset();
        reset_all(nret);
        reset_all(rnum);
        rnum_same.reset();
        for (IntegerCodec* ic : {&dx, &dy, &z, &intensity, &angle, &psid}) {
            if (encoding) ic->reset_for_encoding();
            else ic->reset();
        }
        reset_all(cls);
        reset_all(flags);
        reset_all(user);
        last = seed;
        last.gps_change = false;
        // Unlike in the older point, the running intensities and heights start from the seed, so
        // the first point of a new channel is predicted from a nearby one.
        for (int i = 0; i < 8; ++i) {
            last_intensity[i] = seed.intensity;
            last_z[i] = seed.z;
        }
        for (int i = 0; i < 12; ++i) {
            mx[i].reset();
            my[i].reset();
        }
        gps.reset(seed.gps, encoding);
    }
};

class Point14 final : public LayeredItem {
    // The order of the layers in the chunk. The first also carries the mask of changes, the
    // channel and the return numbers, so the other layers cannot be decoded without it.
    enum { kXY, kZ, kClass, kFlags, kIntensity, kAngle, kUser, kSource, kGps, kLayers };

public:
    explicit Point14(bool encoding) : encoding_(encoding) { layers.resize(kLayers); }
    size_t layer_count() const override { return kLayers; }

    // Restarts the first point's channel and hands it on through context, so the items after the
    // point start the same channel. The other channels restart when the chunk first reaches them.
    void init(const uint8_t* first, uint32_t& context) override {
        for (bool& live : live_) live = false;
        P14 p;
        p.load(first);
        current_ = p.channel;
        context = current_;
        use(current_).start(p, encoding_);
    }

    void plan(const uint8_t* varies) override {
        code_intensity_ = (varies[12] | varies[13]) != 0;
        code_flags_ = (varies[15] & 0xCF) != 0;  // the channel goes with the coordinates
        code_class_ = varies[16] != 0;
        code_user_ = varies[17] != 0;
    }

    void decode(uint8_t* item, uint32_t& context) override {
        P14Context* c = ctx_[current_].get();
        Decoder::Local xy(layers[kXY].dec);
        // Chosen from the last point of the channel in use before this point, since a change of
        // channel is itself told by the symbol about to be read.
        uint32_t lpr = (c->last.r == 1 ? 1 : 0) + (c->last.r >= c->last.n ? 2 : 0) + (c->last.gps_change ? 4 : 0);
        const uint32_t changed = xy.symbol(c->changed[lpr]);
        if (changed & 64) {
            const uint32_t diff = xy.symbol(c->channel);
            // A change never leads back to the same channel, so only three steps are coded. From
            // channel 2 to channel 1 the encoder writes (1 + 4 - 2 - 1) % 4 = 2, and here (2 + 2 +
            // 1) % 4 = 1.
            const uint32_t next = (current_ + diff + 1) % 4;
            // A channel new to this chunk starts from the last point of the one being left; one
            // already started goes on from its own last point.
            if (!live_[next]) use(next).start(c->last, encoding_);
            current_ = next;
            context = next;
            c = ctx_[current_].get();
            c->last.channel = next;
        }
        P14& last = c->last;
        const bool source_change = changed & 32, gps_change = changed & 16, angle_change = changed & 8;
        // Kept aside because last.n is overwritten on the next line, while the models for both
        // numbers are chosen by the old values.
        const uint32_t last_n = last.n, last_r = last.r;
        if (changed & 4) last.n = xy.symbol(lazy(c->nret[last_n], 16));
        switch (changed & 3) {
            case 1: last.r = (last_r + 1) % 16; break;
            case 2: last.r = (last_r + 15) % 16; break;
            case 3:
                // Without a change of time the return number is coded as a step, less the cases
                // the mask covers: from 1 to 5 the symbol is (5 + 16 - 1 - 2) % 16 = 2, and 1 + 2
                // + 2 gives 5. After a change of time it is coded whole, under a model picked by
                // the old number.
                if (gps_change) last.r = xy.symbol(lazy(c->rnum[last_r], 16));
                else last.r = (last_r + xy.symbol(c->rnum_same) + 2) % 16;
                break;
            default: break;
        }
        const uint32_t n = last.n, r = last.r;
        const uint32_t m = kReturnMap6[n][r], l = level16(n, r);
        // 3 for a single return, 2 for the first of several, 1 for the last of several and 0 for
        // those between.
        const uint32_t cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
        const uint32_t median_at = m << 1 | gps_change;

        int32_t diff = c->dx.decode(xy, c->mx[median_at].get(), n == 1);
        last.x = add32(last.x, diff);
        c->mx[median_at].add(diff);
        uint32_t k = c->dx.k();
        diff = c->dy.decode(xy, c->my[median_at].get(), (n == 1) + even_below(k, 20));
        last.y = add32(last.y, diff);
        c->my[median_at].add(diff);

        if (layers[kZ].present) {
            // The context for z comes from the corrections of x and y, so the coordinate layer has
            // to be decoded first for every point.
            k = (c->dx.k() + c->dy.k()) / 2;
            last.z = c->z.decode(layers[kZ].dec, c->last_z[l], (n == 1) + even_below(k, 18));
            c->last_z[l] = last.z;
        }
        if (layers[kClass].present) {
            const uint32_t ccc = ((last.cls & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
            last.cls = layers[kClass].dec.symbol(lazy(c->cls[ccc], 256));
        }
        if (layers[kFlags].present) {
            const uint32_t f = layers[kFlags].dec.symbol(lazy(c->flags[last.flags()], 64));
            last.edge = (f >> 5) & 1;
            last.dir = (f >> 4) & 1;
            last.cflags = f & 15;
        }
        if (layers[kIntensity].present) {
            // The running intensity is kept apart for each return kind and for points with and
            // without a new time, giving indexes 0 to 7.
            const uint32_t at = cpr << 1 | gps_change;
            last.intensity = static_cast<uint16_t>(c->intensity.decode(layers[kIntensity].dec, c->last_intensity[at], cpr));
            c->last_intensity[at] = last.intensity;
        }
        // The angle, source and time layers hold a value only for points whose mask bit is set,
        // unlike the class, flag, intensity and user layers, which hold one for every point once
        // present.
        if (layers[kAngle].present && angle_change)
            last.angle = static_cast<int16_t>(c->angle.decode(layers[kAngle].dec, last.angle, gps_change));
        if (layers[kUser].present)
            last.user = layers[kUser].dec.symbol(lazy(c->user[last.user / 4], 256));
        if (layers[kSource].present && source_change)
            last.psid = static_cast<uint16_t>(c->psid.decode(layers[kSource].dec, last.psid));
        if (layers[kGps].present && gps_change) {
            c->gps.decode(layers[kGps].dec);
            last.gps = c->gps.current();
        }
        last.store(item);
        last.gps_change = gps_change;
    }

    void encode(const uint8_t* item, uint32_t& context) override {
        P14 p;
        p.load(item);
        P14Context* c = ctx_[current_].get();
        const uint32_t lpr = (c->last.r == 1 ? 1 : 0) + (c->last.r >= c->last.n ? 2 : 0) + (c->last.gps_change ? 4 : 0);
        const uint32_t channel = p.channel;
        P14Context* target = c;
        // The new channel must be started before the mask is built, because the mask compares the
        // point with that channel's last values. The mask itself, and the step to the new channel,
        // are still coded with the models of the channel being left.
        if (channel != current_) {
            if (!live_[channel]) use(channel).start(c->last, encoding_);
            target = ctx_[channel].get();
            target->last.channel = channel;
        }
        P14& last = target->last;
        const bool source_change = p.psid != last.psid, gps_change = p.gps != last.gps, angle_change = p.angle != last.angle;
        const uint32_t last_n = last.n, last_r = last.r, n = p.n, r = p.r;
        uint32_t changed = (channel != current_) << 6 | source_change << 5 | gps_change << 4 | angle_change << 3 |
                           (n != last_n) << 2;
        if (r != last_r) {
            if (r == (last_r + 1) % 16) changed |= 1;
            else if (r == (last_r + 15) % 16) changed |= 2;
            else changed |= 3;
        }
        Encoder::Local xy(layers[kXY].enc);
        xy.symbol(c->changed[lpr], changed);
        if (changed & 64) {
            xy.symbol(c->channel, (channel + 4 - current_ - 1) % 4);
            current_ = channel;
            context = channel;
            c = target;
        }
        if (changed & 4) xy.symbol(lazy(c->nret[last_n], 16), n);
        if ((changed & 3) == 3) {
            if (gps_change) xy.symbol(lazy(c->rnum[last_r], 16), r);
            else xy.symbol(c->rnum_same, (r + 16 - last_r - 2) % 16);
        }
        const uint32_t m = kReturnMap6[n][r], l = level16(n, r);
        const uint32_t cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
        const uint32_t median_at = m << 1 | gps_change;

        int32_t diff = sub32(p.x, last.x);
        c->dx.encode(xy, c->mx[median_at].get(), diff, n == 1);
        c->mx[median_at].add(diff);
        uint32_t k = c->dx.k();
        diff = sub32(p.y, last.y);
        c->dy.encode(xy, c->my[median_at].get(), diff, (n == 1) + even_below(k, 20));
        c->my[median_at].add(diff);

        k = (c->dx.k() + c->dy.k()) / 2;
        {
            Encoder::Local z(layers[kZ].enc);  // the codec inlined, as for the coordinates above
            c->z.encode(z, c->last_z[l], p.z, (n == 1) + even_below(k, 18));
        }
        c->last_z[l] = p.z;
        layers[kZ].present = true;

        if (code_class_) {
            // The symbol is coded even where the value did not change, because a decoder that
            // finds the layer reads one for every point. The layer is kept only if some point
            // differed from its prediction base, and finish drops it otherwise.
            layers[kClass].present |= p.cls != last.cls;
            layers[kClass].enc.symbol(lazy(c->cls[((last.cls & 0x1F) << 1) + (cpr == 3 ? 1 : 0)], 256), p.cls);
        }
        if (code_flags_) {
            layers[kFlags].present |= p.flags() != last.flags();
            layers[kFlags].enc.symbol(lazy(c->flags[last.flags()], 64), p.flags());
        }
        if (code_intensity_) {
            layers[kIntensity].present |= p.intensity != last.intensity;
            const uint32_t at = cpr << 1 | gps_change;
            Encoder::Local e(layers[kIntensity].enc);
            c->intensity.encode(e, c->last_intensity[at], p.intensity, cpr);
            c->last_intensity[at] = p.intensity;
        }
        if (angle_change) {
            layers[kAngle].present = true;
            c->angle.encode(layers[kAngle].enc, last.angle, p.angle, gps_change);
        }
        if (code_user_) {
            layers[kUser].present |= p.user != last.user;
            layers[kUser].enc.symbol(lazy(c->user[last.user / 4], 256), p.user);
        }
        if (source_change) {
            layers[kSource].present = true;
            c->psid.encode(layers[kSource].enc, last.psid, p.psid);
        }
        if (gps_change) {
            layers[kGps].present = true;
            c->gps.encode(layers[kGps].enc, p.gps);
        }
        // The record just loaded has gps_change false, so the flag must be set after this copy;
        // the next point's mask depends on it.
        last = p;
        last.gps_change = gps_change;
    }

    void finish() override {
        // The coordinate layers are always kept, as readers expect them.
        layers[kXY].present = layers[kZ].present = true;
        LayeredItem::finish();
    }

private:
    // A channel's context, kept from chunk to chunk for its models; live
    // once started in this chunk.
    P14Context& use(uint32_t channel) {
        if (!ctx_[channel]) ctx_[channel] = std::make_unique<P14Context>();
        live_[channel] = true;
        return *ctx_[channel];
    }
    bool encoding_;
    std::unique_ptr<P14Context> ctx_[4];
    bool live_[4] = {false, false, false, false};
    uint32_t current_ = 0;
    bool code_intensity_ = true, code_flags_ = true, code_class_ = true, code_user_ = true;
};

// Colour (and near infrared) of the LAS 1.4 formats: one layer each.
class Rgb14 final : public LayeredItem {
public:
    explicit Rgb14(bool nir) : nir_(nir) { layers.resize(nir ? 2 : 1); }
    size_t layer_count() const override { return layers.size(); }

    void init(const uint8_t* first, uint32_t& context) override {
        for (bool& live : live_) live = false;
        // The point item runs first and has put the first record's channel into context.
        current_ = context;
        uint16_t v[4] = {0, 0, 0, 0};
        std::memcpy(v, first, nir_ ? 8 : 6);
        start(current_, v);
    }

    void plan(const uint8_t* varies) override {
        code_rgb_ = (varies[0] | varies[1] | varies[2] | varies[3] | varies[4] | varies[5]) != 0;
        code_nir_ = nir_ && (varies[6] | varies[7]) != 0;
    }

    void decode(uint8_t* item, uint32_t& context) override {
        // Taken before the switch on purpose: for a channel already seen, last goes on pointing at
        // the values of the channel being left, and this point is both predicted from them and
        // written back to them.
        uint16_t* last = ctx_[current_]->last;
        switch_to(context, last);
        Context& c = *ctx_[current_];
        // Starts as a copy of the last values, so a channel whose layer is missing simply repeats
        // them.
        uint16_t v[4] = {last[0], last[1], last[2], last[3]};
        if (layers[0].present) rgb_decode(layers[0].dec, c.rgb, last, v);
        if (nir_ && layers[1].present) {
            Decoder& d = layers[1].dec;
            const uint32_t sym = d.symbol(c.nir_used);
            v[3] = (sym & 1) ? fold8(static_cast<int32_t>(d.symbol(c.nir_diff[0])) + (last[3] & 255)) : (last[3] & 0xFF);
            if (sym & 2)
                v[3] |= static_cast<uint16_t>(fold8(static_cast<int32_t>(d.symbol(c.nir_diff[1])) + (last[3] >> 8)) << 8);
            else
                v[3] |= last[3] & 0xFF00;
        }
        std::memcpy(item, v, nir_ ? 8 : 6);
        std::memcpy(last, v, 8);
    }

    void encode(const uint8_t* item, uint32_t& context) override {
        uint16_t* last = ctx_[current_]->last;
        switch_to(context, last);
        Context& c = *ctx_[current_];
        uint16_t v[4] = {0, 0, 0, 0};
        std::memcpy(v, item, nir_ ? 8 : 6);
        // The colour is coded for every point once any of its bytes varies in the chunk, even if
        // this point repeats the last colour, as the decoder reads a mask for each point.
        if (code_rgb_) {
            if (v[0] != last[0] || v[1] != last[1] || v[2] != last[2]) layers[0].present = true;
            rgb_encode(layers[0].enc, c.rgb, last, v);
        }
        if (code_nir_) {
            Encoder::Local e(layers[1].enc);
            const uint32_t sym = ((last[3] & 0x00FF) != (v[3] & 0x00FF)) | ((last[3] & 0xFF00) != (v[3] & 0xFF00)) << 1;
            if (sym) layers[1].present = true;
            e.symbol(c.nir_used, sym);
            if (sym & 1) e.symbol(c.nir_diff[0], fold8((v[3] & 255) - (last[3] & 255)));
            if (sym & 2) e.symbol(c.nir_diff[1], fold8((v[3] >> 8) - (last[3] >> 8)));
        }
        std::memcpy(last, v, 8);
    }

private:
    struct Context {
        RgbModels rgb;
        SymbolModel nir_used{4};
        std::vector<SymbolModel> nir_diff = models(2, 256);
        uint16_t last[4] = {0, 0, 0, 0};
    };
    void start(uint32_t channel, const uint16_t seed[4]) {
        if (!ctx_[channel]) ctx_[channel] = std::make_unique<Context>();
        live_[channel] = true;
        Context& c = *ctx_[channel];
        c.rgb.reset();
        c.nir_used.reset();
        for (SymbolModel& m : c.nir_diff) m.reset();
        std::memcpy(c.last, seed, 8);
    }
    // Moves to another channel's models, and to its last values only if it starts here. As context
    // is 0 on points without a change, a switch from channel 0 to 2 uses context 2 for one point
    // and then returns to 0.
    void switch_to(uint32_t context, uint16_t*& last) {
        if (context == current_) return;
        current_ = context;
        if (!live_[current_]) {
            start(current_, last);
            last = ctx_[current_]->last;
        }
    }
    bool nir_;
    std::unique_ptr<Context> ctx_[4];  // kept from chunk to chunk; live once started in this one
    bool live_[4] = {false, false, false, false};
    uint32_t current_ = 0;
    bool code_rgb_ = true, code_nir_ = true;
};

// Extra bytes of the LAS 1.4 formats: one layer per byte.
class Byte14 final : public LayeredItem {
public:
    explicit Byte14(size_t n) : n_(n) { layers.resize(n); }
    size_t layer_count() const override { return n_; }

    void init(const uint8_t* first, uint32_t& context) override {
        for (bool& live : live_) live = false;
        current_ = context;
        start(current_, first);
    }
    // Must run before encode, which looks up code_ for every byte; the vector is empty until then.
    void plan(const uint8_t* varies) override { code_.assign(varies, varies + n_); }
    void decode(uint8_t* item, uint32_t& context) override {
        // As with the colours, this may stay on the bytes of the channel being left, which are
        // then both the prediction and the place the new bytes are stored.
        uint8_t* last = ctx_[current_]->last.data();
        switch_to(context, last);
        Context& c = *ctx_[current_];
        for (size_t i = 0; i < n_; ++i) {
            if (layers[i].present) last[i] = fold8(static_cast<int32_t>(last[i] + layers[i].dec.symbol(c.m[i])));
            item[i] = last[i];
        }
    }
    void encode(const uint8_t* item, uint32_t& context) override {
        uint8_t* last = ctx_[current_]->last.data();
        switch_to(context, last);
        Context& c = *ctx_[current_];
        for (size_t i = 0; i < n_; ++i) {
            if (code_[i]) {
                if (item[i] != last[i]) layers[i].present = true;
                layers[i].enc.symbol(c.m[i], fold8(item[i] - last[i]));
            }
            // Stored even for a byte that is not coded, because it may seed another channel later
            // in the chunk.
            last[i] = item[i];
        }
    }

private:
    struct Context {
        std::vector<SymbolModel> m;
        std::vector<uint8_t> last;
    };
    // The seed is either the raw record or another channel's last bytes. It can never be this
    // channel's own vector, which assign would not allow, since only a channel not yet live is
    // started.
    void start(uint32_t channel, const uint8_t* seed) {
        if (!ctx_[channel]) ctx_[channel] = std::make_unique<Context>(Context{models(n_, 256), {}});
        live_[channel] = true;
        Context& c = *ctx_[channel];
        for (SymbolModel& m : c.m) m.reset();
        c.last.assign(seed, seed + n_);
    }
    void switch_to(uint32_t context, uint8_t*& last) {
        if (context == current_) return;
        current_ = context;
        if (!live_[current_]) {
            start(current_, last);
            last = ctx_[current_]->last.data();
        }
    }
    size_t n_;
    std::unique_ptr<Context> ctx_[4];  // kept from chunk to chunk; live once started in this one
    bool live_[4] = {false, false, false, false};
    uint32_t current_ = 0;
    std::vector<uint8_t> code_;  // encoding: the bytes that vary in the chunk
};

// The rows of the LAS 1.0-1.3 formats without extra bytes (0 to 3), with
// the items' own decoders called directly rather than through the table of
// virtual functions, so that the compiler can inline them.
template <bool Gps, bool Rgb>
void decode_point10_rows(std::vector<std::unique_ptr<PointwiseItem>>& codecs, Decoder& d, uint8_t* rec, size_t rows,
                         size_t len) {
    // The casts are not checked at run time: they hold only after point10_row has accepted the
    // items, since the codecs are made from the same list in the same order.
    Point10& point = static_cast<Point10&>(*codecs[0]);
    GpsTime11* gps = Gps ? static_cast<GpsTime11*>(codecs[1].get()) : nullptr;
    Rgb12* rgb = Rgb ? static_cast<Rgb12*>(codecs[Gps ? 2 : 1].get()) : nullptr;
    for (size_t i = 0; i < rows; ++i, rec += len) {
        point.decode(d, rec);
        if constexpr (Gps) gps->decode(d, rec + 20);
        if constexpr (Rgb) rgb->decode(d, rec + (Gps ? 28 : 20));
    }
}

// Whether the items are a row of the formats above, and which of GPS time
// and colour it holds.
bool point10_row(const std::vector<Item>& items, bool& gps, bool& rgb) {
    // Three items are the longest row the templates know, and the sizes are compared because the
    // offsets 20 and 28 are fixed there.
    if (items.empty() || items[0].type != kPoint10 || items[0].size != 20 || items.size() > 3) return false;
    gps = rgb = false;
    for (size_t i = 1; i < items.size(); ++i) {
        // GPS time is accepted only directly after the point, and colour once. Together these make
        // the codec positions 1 and 2 and their offsets certain; any other order takes the general
        // loop.
        if (items[i].type == kGpsTime11 && items[i].size == 8 && i == 1) gps = true;
        else if (items[i].type == kRgb12 && items[i].size == 6 && !rgb) rgb = true;
        else return false;
    }
    return true;
}

// Decodes rows of the formats above and returns true; false for any other row.
bool decode_point10_rows(const std::vector<Item>& items, std::vector<std::unique_ptr<PointwiseItem>>& codecs,
                         Decoder& d, uint8_t* rec, size_t rows, size_t len) {
    bool gps = false, rgb = false;
    // Nothing has been read from the decoder yet, so the caller can start its general loop from
    // the same place.
    if (!point10_row(items, gps, rgb)) return false;
    if (gps && rgb) decode_point10_rows<true, true>(codecs, d, rec, rows, len);
    else if (gps) decode_point10_rows<true, false>(codecs, d, rec, rows, len);
    else if (rgb) decode_point10_rows<false, true>(codecs, d, rec, rows, len);
    else decode_point10_rows<false, false>(codecs, d, rec, rows, len);
    return true;
}

// The same rows encoded.
template <bool Gps, bool Rgb>
void encode_point10_rows(std::vector<std::unique_ptr<PointwiseItem>>& codecs, Encoder& e, const uint8_t* rec,
                         size_t rows, size_t len) {
    Point10& point = static_cast<Point10&>(*codecs[0]);
    GpsTime11* gps = Gps ? static_cast<GpsTime11*>(codecs[1].get()) : nullptr;
    Rgb12* rgb = Rgb ? static_cast<Rgb12*>(codecs[Gps ? 2 : 1].get()) : nullptr;
    for (size_t i = 0; i < rows; ++i, rec += len) {
        point.encode(e, rec);
        if constexpr (Gps) gps->encode(e, rec + 20);
        if constexpr (Rgb) rgb->encode(e, rec + (Gps ? 28 : 20));
    }
}

// Encodes rows of the formats above and returns true; false for any other row.
bool encode_point10_rows(const std::vector<Item>& items, std::vector<std::unique_ptr<PointwiseItem>>& codecs,
                         Encoder& e, const uint8_t* rec, size_t rows, size_t len) {
    bool gps = false, rgb = false;
    if (!point10_row(items, gps, rgb)) return false;
    if (gps && rgb) encode_point10_rows<true, true>(codecs, e, rec, rows, len);
    else if (gps) encode_point10_rows<true, false>(codecs, e, rec, rows, len);
    else if (rgb) encode_point10_rows<false, true>(codecs, e, rec, rows, len);
    else encode_point10_rows<false, false>(codecs, e, rec, rows, len);
    return true;
}

std::unique_ptr<PointwiseItem> make_pointwise(const Item& it) {
    switch (it.type) {
        case kPoint10: return std::make_unique<Point10>();
        case kGpsTime11: return std::make_unique<GpsTime11>();
        case kRgb12: return std::make_unique<Rgb12>();
        case kByte: return std::make_unique<Byte10>(it.size);
        default: throw ChunkError("LAZ item type " + std::to_string(it.type) + " cannot be coded");
    }
}

std::unique_ptr<LayeredItem> make_layered(const Item& it, bool encoding) {
    switch (it.type) {
        case kPoint14: return std::make_unique<Point14>(encoding);
        case kRgb14: return std::make_unique<Rgb14>(false);
        case kRgbNir14: return std::make_unique<Rgb14>(true);
        case kByte14: return std::make_unique<Byte14>(it.size);
        default: throw ChunkError("LAZ item type " + std::to_string(it.type) + " cannot be coded");
    }
}

size_t record_length(const std::vector<Item>& items) {
    size_t n = 0;
    for (const Item& it : items) n += it.size;
    return n;
}

// This thread's encoders of one row of layered items, used again for every
// chunk of that row: making their models anew for each of a few thousand
// points would cost more than coding them.
std::vector<std::unique_ptr<LayeredItem>>& layered_encoders(const std::vector<Item>& items) {
    // The reference returned stays valid for the thread, but a call with another row of items
    // replaces the codecs behind it. Each chunk must go through start_layers, init and plan, since
    // the codecs still hold the state of the one before.
    thread_local std::vector<Item> row;
    thread_local std::vector<std::unique_ptr<LayeredItem>> codecs;
    const auto same = [](const Item& a, const Item& b) {
        return a.type == b.type && a.size == b.size && a.version == b.version;
    };
    if (!std::equal(items.begin(), items.end(), row.begin(), row.end(), same)) {
        codecs.clear();
        // The row is cleared before the codecs are made and set only afterwards: if make_layered
        // throws, the next call finds no match and builds them again instead of using half a set.
        row.clear();
        for (const Item& it : items) codecs.push_back(make_layered(it, true));
        row = items;
    }
    return codecs;
}

// Sets the bits of varies where any of the count records differs from the
// first: eight bytes at a time where the record allows.
// The varying bits of the words at 0, 8, 16, ..., the last one ending with
// the record (so it may overlap the one before it). Words is their number
// for the common records, so that the loop over them unrolls, and 0 where
// `words` says it.
template <size_t Words>
void varying_words(const uint8_t* records, size_t count, size_t len, size_t words, uint8_t* varies) {
    const size_t n = Words ? Words : words;
    // Room for 16 words, so the record may have at most 128 bytes, and at least 8 for the offset
    // below not to wrap. varying_bits sends other lengths to its byte loop.
    size_t at[16];
    uint64_t first[16], acc[16] = {};
    for (size_t w = 0; w < n; ++w) {
        // For a record of 30 bytes the words start at 0, 8, 16 and 22, so bytes 22 and 23 are
        // looked at twice. That does no harm, as the results are combined with OR.
        at[w] = std::min(8 * w, len - 8);
        std::memcpy(&first[w], records + at[w], 8);
    }
    for (size_t p = 1; p < count; ++p) {
        const uint8_t* r = records + p * len;
        for (size_t w = 0; w < n; ++w) {
            uint64_t v;
            std::memcpy(&v, r + at[w], 8);
            acc[w] |= v ^ first[w];
        }
    }
    for (size_t w = 0; w < n; ++w) {
        uint8_t b[8];
        std::memcpy(b, &acc[w], 8);
        for (size_t i = 0; i < 8; ++i) varies[at[w] + i] |= b[i];
    }
}

void varying_bits(const uint8_t* records, size_t count, size_t len, uint8_t* varies) {
    // The bits are only ever added below, so the buffer must start at zero; with a single record
    // it stays so, and nothing counts as varying.
    std::memset(varies, 0, len);
    const size_t words = (len + 7) / 8;
    if (len < 8 || words > 16) {
        for (size_t p = 1; p < count; ++p)
            for (size_t b = 0; b < len; ++b) varies[b] |= records[p * len + b] ^ records[b];
        return;
    }
    switch (words) {
        case 4: return varying_words<4>(records, count, len, words, varies);  // point format 6
        case 5: return varying_words<5>(records, count, len, words, varies);  // formats 7 and 8
        default: return varying_words<0>(records, count, len, words, varies);
    }
}

uint32_t read_u32(std::span<const uint8_t> b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

// Lists the items in record order, with any extra bytes last. Formats not listed give an empty
// list, which check_items reports as an error.
std::vector<Item> items_for_format(uint8_t format, uint16_t extra) {
    std::vector<Item> v;
    switch (format) {
        case 0: v = {{kPoint10, 20, 2}}; break;
        case 1: v = {{kPoint10, 20, 2}, {kGpsTime11, 8, 2}}; break;
        case 2: v = {{kPoint10, 20, 2}, {kRgb12, 6, 2}}; break;
        case 3: v = {{kPoint10, 20, 2}, {kGpsTime11, 8, 2}, {kRgb12, 6, 2}}; break;
        case 6: v = {{kPoint14, 30, 3}}; break;
        case 7: v = {{kPoint14, 30, 3}, {kRgb14, 6, 3}}; break;
        case 8: v = {{kPoint14, 30, 3}, {kRgbNir14, 8, 3}}; break;
        default: return {};
    }
    if (extra) v.push_back(format >= 6 ? Item{kByte14, extra, 3} : Item{kByte, extra, 2});
    return v;
}

// The first item decides for the whole row; check_items refuses rows that mix the two kinds.
bool layered(const std::vector<Item>& items) { return !items.empty() && items[0].type == kPoint14; }

// Returns the reason why the items cannot be coded, or an empty string if they can. The codecs
// rely on these rules: a point first and only there, one generation of items, fixed sizes and one
// version for each generation.
std::string check_items(const std::vector<Item>& items, uint16_t record_len) {
    if (items.empty()) return "the LAZ description lists no items";
    const bool is_layered = layered(items);
    if (!is_layered && items[0].type != kPoint10) return "the first LAZ item is not a point";
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        // Depends on the order of the type numbers: the LAS 1.4 items are those from kPoint14 up.
        const bool new_kind = it.type >= kPoint14;
        if (it.type == kWavePacket13 || it.type == kWavePacket14) return "LAZ files with wave packets are not supported";
        if (it.type > kByte14 || (it.type >= 1 && it.type <= 5)) return "unknown LAZ item type " + std::to_string(it.type);
        if (i > 0 && (it.type == kPoint10 || it.type == kPoint14)) return "a LAZ point item that is not first";
        if (new_kind != is_layered && it.type != kByte) return "LAZ items of LAS 1.4 and older formats are mixed";
        if (is_layered && it.type == kByte) return "LAZ items of LAS 1.4 and older formats are mixed";
        // Extra bytes have no fixed size, so they get 0 here and skip the comparison; an empty
        // item is caught by the test after it.
        const uint16_t want = it.type == kPoint10 ? 20 : it.type == kGpsTime11 ? 8 : it.type == kRgb12 ? 6
                              : it.type == kPoint14 ? 30 : it.type == kRgb14 ? 6 : it.type == kRgbNir14 ? 8 : 0;
        if (want && it.size != want) return "LAZ item type " + std::to_string(it.type) + " has size " + std::to_string(it.size);
        if (it.size == 0) return "a LAZ item of size 0";
        const uint16_t version = is_layered ? 3 : 2;
        if (it.version != version)
            return "LAZ item type " + std::to_string(it.type) + " version " + std::to_string(it.version) +
                   " is not supported (only version " + std::to_string(version) + ")";
    }
    if (record_length(items) != record_len)
        return "the LAZ items make records of " + std::to_string(record_length(items)) + " bytes, the header says " +
               std::to_string(record_len);
    return {};
}

// out needs room for count records of record_length(items) bytes. Bad data throws ChunkError, and
// rows decoded by then are left in out.
void decode_chunk(const std::vector<Item>& items, std::span<const uint8_t> bytes, size_t count, uint8_t* out) {
    if (count == 0) return;
    const size_t len = record_length(items);
    if (bytes.size() < len) throw ChunkError("chunk is shorter than one point");
    std::memcpy(out, bytes.data(), len);
    size_t pos = len;
    if (!layered(items)) {
        std::vector<std::unique_ptr<PointwiseItem>> codecs;
        for (const Item& it : items) codecs.push_back(make_pointwise(it));
        size_t at = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            codecs[i]->init(out + at);
            at += items[i].size;
        }
        // A single point is complete as its raw record, so nothing more is asked of the data.
        if (count == 1) return;
        Decoder d;
        d.init(bytes.data() + pos, bytes.size() - pos);
        uint8_t* rec = out + len;
        if (!decode_point10_rows(items, codecs, d, rec, count - 1, len)) {
            for (size_t p = 1; p < count; ++p, rec += len) {
                at = 0;
                for (size_t i = 0; i < items.size(); ++i) {
                    codecs[i]->decode(d, rec + at);
                    at += items[i].size;
                }
            }
        }
        // Looked at once, after all points, instead of in the inner loop; rows decoded beyond the
        // end hold meaningless values, and the throw tells the caller so.
        if (d.overrun()) throw ChunkError("chunk data ends before its last point");
        return;
    }
    if (bytes.size() < pos + 4) throw ChunkError("chunk ends before its point count");
    const uint32_t stored = read_u32(bytes, pos);
    pos += 4;
    if (stored != count)
        throw ChunkError("chunk holds " + std::to_string(stored) + " points where " + std::to_string(count) +
                         " were expected");
    std::vector<std::unique_ptr<LayeredItem>> codecs;
    std::vector<uint32_t> sizes;
    // The sizes of all layers of all items come together before the first layer. For format 6 that
    // is 30 bytes of point, 4 of count and 9 sizes of 4 bytes, so the first layer starts at byte
    // 70.
    for (const Item& it : items) {
        codecs.push_back(make_layered(it, false));
        for (size_t l = 0; l < codecs.back()->layer_count(); ++l) {
            if (bytes.size() < pos + 4) throw ChunkError("chunk ends inside its layer sizes");
            sizes.push_back(read_u32(bytes, pos));
            pos += 4;
        }
    }
    size_t s = 0;
    for (auto& c : codecs) {
        for (size_t l = 0; l < c->layer_count(); ++l, ++s) {
            // pos never passes the end of the data, so the subtraction cannot wrap, whereas pos +
            // sizes[s] could where size_t has 32 bits.
            if (sizes[s] > bytes.size() - pos) throw ChunkError("chunk ends inside a layer");
            c->set_layer(l, bytes.subspan(pos, sizes[s]));
            pos += sizes[s];
        }
    }
    // Point14 reads its first layer without asking whether it is present, so the layer has to be
    // there once a second point exists.
    if (count > 1 && !codecs[0]->layers[0].present) throw ChunkError("chunk has no coordinate layer");
    uint32_t context = 0;
    size_t at = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        codecs[i]->init(out + at, context);
        at += items[i].size;
    }
    uint8_t* rec = out + len;
    for (size_t p = 1; p < count; ++p, rec += len) {
        // Cleared for every point, since the point item writes context only when the channel
        // changes. Carrying the old channel over would pick other models for colours and extra
        // bytes than the encoder used.
        context = 0;
        at = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            codecs[i]->decode(rec + at, context);
            at += items[i].size;
        }
    }
    for (auto& c : codecs)
        if (c->overrun()) throw ChunkError("a layer of the chunk ends before its last point");
}

// Needs at least one record: the first is copied and used as the seed whatever count says.
std::vector<uint8_t> encode_chunk(const std::vector<Item>& items, const uint8_t* records, size_t count) {
    const size_t len = record_length(items);
    std::vector<uint8_t> out(records, records + len);
    if (!layered(items)) {
        std::vector<std::unique_ptr<PointwiseItem>> codecs;
        for (const Item& it : items) codecs.push_back(make_pointwise(it));
        size_t at = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            codecs[i]->init(records + at);
            at += items[i].size;
        }
        Encoder e;
        // Only a guess at the size, a third of the raw records, to save growing the buffer.
        e.reserve(count * len / 3);
        const uint8_t* rec = records + len;
        if (count > 1 && !encode_point10_rows(items, codecs, e, rec, count - 1, len)) {
            for (size_t p = 1; p < count; ++p, rec += len) {
                at = 0;
                for (size_t i = 0; i < items.size(); ++i) {
                    codecs[i]->encode(e, rec + at);
                    at += items[i].size;
                }
            }
        }
        e.done();
        out.insert(out.end(), e.bytes().begin(), e.bytes().end());
        return out;
    }
    std::vector<std::unique_ptr<LayeredItem>>& codecs = layered_encoders(items);
    std::vector<uint8_t> varies(len);
    // Done over the whole chunk before any coding, since plan has to know whether a field ever
    // differs before its first symbol would be written.
    varying_bits(records, count, len, varies.data());
    uint32_t context = 0;
    size_t at = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        codecs[i]->start_layers();
        // The items go in record order, as the point's init supplies the channel that the
        // following items start with.
        codecs[i]->init(records + at, context);
        codecs[i]->plan(varies.data() + at);
        at += items[i].size;
    }
    const uint8_t* rec = records + len;
    for (size_t p = 1; p < count; ++p, rec += len) {
        context = 0;
        at = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            codecs[i]->encode(rec + at, context);
            at += items[i].size;
        }
    }
    auto put = [&out](uint32_t v) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), b, b + 4);
    };
    put(static_cast<uint32_t>(count));
    for (auto& c : codecs) {
        // Must come before the sizes are taken: it ends the layers in use and empties those that
        // never changed, and either alters the number of bytes.
        c->finish();
        for (const Layer& l : c->layers) put(static_cast<uint32_t>(l.enc.bytes().size()));
    }
    // A second loop, because decode_chunk expects the sizes of every item before the bytes of the
    // first layer.
    for (auto& c : codecs)
        for (const Layer& l : c->layers) out.insert(out.end(), l.enc.bytes().begin(), l.enc.bytes().end());
    return out;
}

}  // namespace tiler::laz
