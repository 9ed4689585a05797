#include "tiler/laz_coder.h"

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

SymbolModel::SymbolModel(uint32_t n) : symbols(n), last_symbol(n - 1), dist(n), counts(n) {
    if (n > 16) {
        uint32_t table_bits = 3;
        while (n > (1u << (table_bits + 2))) ++table_bits;
        table_size = 1u << table_bits;
        table_shift = kSymbolShift - table_bits;
        table.assign(table_size + 2, 0);
    }
    reset();
}

void SymbolModel::reset() {
    total = 0;
    cycle = symbols;
    for (uint32_t& c : counts) c = 1;
    update();
    until_update = cycle = (symbols + 6) >> 1;
}

void SymbolModel::update() {
    if ((total += cycle) > kSymbolMaxCount) {
        total = 0;
        for (uint32_t& c : counts) total += (c = (c + 1) >> 1);
    }
    const uint32_t scale = 0x80000000u / total;
    uint32_t sum = 0;
    if (table_size == 0) {
        for (uint32_t k = 0; k < symbols; ++k) {
            dist[k] = (scale * sum) >> (31 - kSymbolShift);
            sum += counts[k];
        }
    } else {
        uint32_t s = 0;
        for (uint32_t k = 0; k < symbols; ++k) {
            dist[k] = (scale * sum) >> (31 - kSymbolShift);
            sum += counts[k];
            const uint32_t w = dist[k] >> table_shift;
            while (s < w) table[++s] = k - 1;
        }
        table[0] = 0;
        while (s <= table_size) table[++s] = symbols - 1;
    }
    cycle = (5 * cycle) >> 2;
    const uint32_t max_cycle = (symbols + 6) << 3;
    if (cycle > max_cycle) cycle = max_cycle;
    until_update = cycle;
}

void Encoder::done() {
    const uint32_t before = base_;
    bool another_byte = true;
    if (length_ > 2 * kMinLength) {
        base_ += kMinLength;
        length_ = kMinLength >> 1;
    } else {
        base_ += kMinLength >> 1;
        length_ = kMinLength >> 9;
        another_byte = false;
    }
    if (before > base_) carry();
    renorm();
    // The decoder reads four bytes ahead; these keep it inside the stream.
    out_.push_back(0);
    out_.push_back(0);
    if (another_byte) out_.push_back(0);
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
    k_ = 0;
}

int32_t IntegerCodec::decode(Decoder& d, int32_t pred, uint32_t context) {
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
        if (c >= (1u << (k_ - 1))) c += 1;
        else c -= (1u << k_) - 1;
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

void IntegerCodec::encode(Encoder& e, int32_t pred, int32_t real, uint32_t context) {
    int32_t c = static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(pred));
    if (range_) {
        if (c < min_) c = static_cast<int32_t>(static_cast<uint32_t>(c) + range_);
        else if (c > max_) c = static_cast<int32_t>(static_cast<uint32_t>(c) - range_);
    }
    // The tightest interval [-(2^k - 1), 2^k] holding c.
    uint32_t c1 = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
    k_ = static_cast<uint32_t>(std::bit_width(c1));
    e.symbol(mbits_[context], k_);
    if (k_ == 0) {
        e.bit(corr0_, static_cast<uint32_t>(c));
    } else if (k_ < 32) {
        uint32_t v = static_cast<uint32_t>(c);
        if (c < 0) v += (1u << k_) - 1;
        else v -= 1;
        if (k_ <= bits_high_) {
            e.symbol(corr_[k_ - 1], v);
        } else {
            const uint32_t k1 = k_ - bits_high_;
            e.symbol(corr_[k_ - 1], v >> k1);
            e.bits(k1, v & ((1u << k1) - 1));
        }
    }
}

void Median5::add(int32_t x) {
    if (high) {
        if (x < v[2]) {
            v[4] = v[3];
            v[3] = v[2];
            if (x < v[0]) {
                v[2] = v[1];
                v[1] = v[0];
                v[0] = x;
            } else if (x < v[1]) {
                v[2] = v[1];
                v[1] = x;
            } else {
                v[2] = x;
            }
        } else {
            if (x < v[3]) {
                v[4] = v[3];
                v[3] = x;
            } else {
                v[4] = x;
            }
            high = false;
        }
    } else {
        if (v[2] < x) {
            v[0] = v[1];
            v[1] = v[2];
            if (v[4] < x) {
                v[2] = v[3];
                v[3] = v[4];
                v[4] = x;
            } else if (v[3] < x) {
                v[2] = v[3];
                v[3] = x;
            } else {
                v[2] = x;
            }
        } else {
            if (v[1] < x) {
                v[0] = v[1];
                v[1] = x;
            } else {
                v[0] = x;
            }
            high = true;
        }
    }
}

}  // namespace tiler::laz
