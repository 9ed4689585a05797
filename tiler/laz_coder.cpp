#include "tiler/laz_coder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>

namespace tiler::laz {

void BitModel::update() {
    // Halve the counts before they outgrow the probability's precision.
    if ((count += cycle) > kBitMaxCount) {
        count = (count + 1) >> 1;
        count0 = (count0 + 1) >> 1;
        if (count0 == count) ++count;
    }
    const uint32_t scale = 0x80000000u / count;
    prob0 = (count0 * scale) >> (31 - kBitShift);
    cycle = (5 * cycle) >> 2;
    if (cycle > 64) cycle = 64;
    until_update = cycle;
}

SymbolModel::SymbolModel(uint32_t n)
    : symbols(n), last_symbol(n - 1), dist(n + 1), counts(n), table{0, static_cast<uint16_t>(n - 1)} {
    reset();
}

void SymbolModel::reset() {
    total = 0;
    cycle = symbols;
    for (uint32_t& c : counts) c = 1;
    update_distribution();
    if (table_size) fill_table();
    until_update = cycle = (symbols + 6) >> 1;
}

void SymbolModel::update() {
    update_distribution();
    fill_table();
}

void SymbolModel::fill_table() {
    if (table_size == 0) {
        // Four table entries a symbol, at most 1024; the table must not be
        // finer than the distribution's own precision.
        uint32_t table_bits = 2;
        while (table_bits < 10 && symbols * 4 > (1u << table_bits)) ++table_bits;
        table_size = 1u << table_bits;
        table_shift = kSymbolShift - table_bits;
        table.assign(table_size + 6, 0);  // four beyond the last slot for the fill below
    }
    // Symbol k - 1 takes the slots up to the start of symbol k. Four slots
    // are written each time, whether or not they are all its own, as the
    // next symbols write over what is not: with four slots a symbol on
    // average, the loop for more is seldom entered.
    uint16_t* slot = table.data();
    uint32_t s = 0;
    for (uint32_t k = 1; k < symbols; ++k) {
        const uint32_t w = dist[k] >> table_shift;
        const uint16_t owner = static_cast<uint16_t>(k - 1);
        slot[s + 1] = slot[s + 2] = slot[s + 3] = slot[s + 4] = owner;
        for (uint32_t i = s + 5; i <= w; ++i) slot[i] = owner;
        s = w > s ? w : s;
    }
    slot[0] = 0;
    while (s <= table_size) slot[++s] = static_cast<uint16_t>(symbols - 1);
}

void SymbolModel::update_distribution() {
    if ((total += cycle) > kSymbolMaxCount) {
        total = 0;
        for (uint32_t& c : counts) total += (c = (c + 1) >> 1);
    }
    const uint32_t scale = 0x80000000u / total;
    const uint32_t* count = counts.data();
    uint32_t* out = dist.data();
    uint32_t k = 0, sum = 0;
#if defined(__SSE2__)
    // Four symbols a step: the running sums before each of them (a prefix
    // sum within the four, plus the sum of all before), times the scale.
    // The products stay below 2^31, so their low halves are the same values
    // as the one-at-a-time loop's.
    const __m128i factor = _mm_set1_epi32(static_cast<int>(scale));
    __m128i before = _mm_setzero_si128();
    for (; k + 4 <= symbols; k += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + k));
        __m128i upto = _mm_add_epi32(c, _mm_slli_si128(c, 4));
        upto = _mm_add_epi32(upto, _mm_slli_si128(upto, 8));
        const __m128i sums = _mm_add_epi32(_mm_sub_epi32(upto, c), before);
        const __m128i even = _mm_mul_epu32(sums, factor);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(sums, 32), factor);
        const __m128i products = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                    _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_srli_epi32(products, 31 - kSymbolShift));
        before = _mm_add_epi32(before, _mm_shuffle_epi32(upto, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    sum = static_cast<uint32_t>(_mm_cvtsi128_si32(before));
#endif
    for (; k < symbols; ++k) {
        out[k] = (scale * sum) >> (31 - kSymbolShift);
        sum += count[k];
    }
    cycle = (5 * cycle) >> 2;
    const uint32_t max_cycle = (symbols + 6) << 3;
    if (cycle > max_cycle) cycle = max_cycle;
    until_update = cycle;
}

void Encoder::done() {
    const bool another_byte = Local(*this).end();
    out_.resize(static_cast<size_t>(p_ - out_.data()));
    // The decoder reads four bytes ahead; these keep it inside the stream.
    out_.push_back(0);
    out_.push_back(0);
    if (another_byte) out_.push_back(0);
    // Any more symbols would first grow the buffer.
    p_ = limit_ = out_.data() + out_.size();
}

uint8_t* Encoder::grow(uint8_t* p) {
    const size_t used = static_cast<size_t>(p - out_.data());
    out_.resize(std::max(2 * out_.size(), used + 4096));
    limit_ = out_.data() + (out_.size() - kSlack);
    return out_.data() + used;
}

IntegerCodec::IntegerCodec(uint32_t bits, uint32_t contexts, uint32_t bits_high, uint32_t range)
    : bits_high_(bits_high) {
    if (range) {
        uint32_t r = range;
        bits_ = 0;
        while (r) {
            r >>= 1;
            ++bits_;
        }
        if (range == (1u << (bits_ - 1))) --bits_;
        range_ = range;
        min_ = -static_cast<int32_t>(range_ / 2);
        max_ = static_cast<int32_t>(static_cast<uint32_t>(min_) + range_ - 1);
    } else if (bits && bits < 32) {
        bits_ = bits;
        range_ = 1u << bits;
        min_ = -static_cast<int32_t>(range_ / 2);
        max_ = static_cast<int32_t>(static_cast<uint32_t>(min_) + range_ - 1);
    } else {
        bits_ = 32;
        range_ = 0;
        min_ = INT32_MIN;
        max_ = INT32_MAX;
    }
    mbits_.reserve(contexts);
    for (uint32_t i = 0; i < contexts; ++i) mbits_.emplace_back(bits_ + 1);
    corr_.reserve(bits_);
    for (uint32_t i = 1; i <= bits_; ++i) corr_.emplace_back(i <= bits_high_ ? 1u << i : 1u << bits_high_);
}

void IntegerCodec::reset() {
    for (SymbolModel& m : mbits_) m.reset();
    corr0_.reset();
    for (SymbolModel& m : corr_) m.reset();
    fresh_ = ~uint64_t(0);
    k_ = 0;
}

void IntegerCodec::reset_for_encoding() {
    for (SymbolModel& m : mbits_) m.reset();
    corr0_.reset();
    fresh_ = 0;
    k_ = 0;
}

void IntegerCodec::freshen(uint32_t k) {
    corr_[k - 1].reset();
    fresh_ |= uint64_t(1) << k;
}

}  // namespace tiler::laz
