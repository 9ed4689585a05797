#include "tiler/source_units.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "tiler/events.h"
#include "tiler/file_io.h"

namespace tiler {

namespace {

// One bracketed element of a WKT text: its keyword, its plain values
// (quoted texts without their quotes, numbers and bare words, in order) and
// the elements inside it.
struct WktNode {
    std::string key;
    std::vector<std::string> values;
    std::vector<WktNode> children;
};

class WktParser {
public:
    explicit WktParser(std::string_view s) : s_(s) {}

    bool parse(WktNode& out) { return node(out, 0) && (skip(), at_ == s_.size() || s_[at_] == '\0'); }

private:
    void skip() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    std::string word() {
        const size_t from = at_;
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_' ||
                                   s_[at_] == '.' || s_[at_] == '-' || s_[at_] == '+'))
            ++at_;
        return std::string(s_.substr(from, at_ - from));
    }
    bool node(WktNode& n, int depth) {
        if (depth > 64) return false;  // a hostile nesting must not exhaust the stack
        skip();
        n.key = word();
        if (n.key.empty()) return false;
        for (char& c : n.key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        skip();
        if (at_ >= s_.size() || (s_[at_] != '[' && s_[at_] != '(')) return true;  // a bare word
        const char close = s_[at_] == '[' ? ']' : ')';
        ++at_;
        for (;;) {
            skip();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == '"') {
                std::string text;
                for (++at_;; ++at_) {
                    if (at_ >= s_.size()) return false;
                    if (s_[at_] == '"') {
                        if (at_ + 1 < s_.size() && s_[at_ + 1] == '"') {
                            text += '"';
                            ++at_;
                            continue;
                        }
                        ++at_;
                        break;
                    }
                    text += s_[at_];
                }
                n.values.push_back(std::move(text));
            } else {
                const size_t before = at_;
                WktNode child;
                if (!node(child, depth + 1)) {
                    at_ = before;
                    const std::string w = word();
                    if (w.empty()) return false;
                    n.values.push_back(w);
                } else if (child.children.empty() && child.values.empty() && !had_brackets(before)) {
                    n.values.push_back(child.key);  // a number or an enumeration word
                } else {
                    n.children.push_back(std::move(child));
                }
            }
            skip();
            if (at_ >= s_.size()) return false;
            if (s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (s_[at_] == close) {
                ++at_;
                return true;
            }
            return false;
        }
    }
    // Whether the element that began at `from` had brackets of its own.
    bool had_brackets(size_t from) const {
        for (size_t i = from; i < at_; ++i)
            if (s_[i] == '[' || s_[i] == '(') return true;
        return false;
    }

    std::string_view s_;
    size_t at_ = 0;
};

bool one_of(const std::string& key, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (key == k) return true;
    return false;
}

// A UNIT or LENGTHUNIT element: its name and metres per unit.
bool length_unit_of(const WktNode& n, LengthUnit& u) {
    if (!one_of(n.key, {"UNIT", "LENGTHUNIT"}) || n.values.size() < 2) return false;
    char* end = nullptr;
    const double m = std::strtod(n.values[1].c_str(), &end);
    if (end == n.values[1].c_str() || !std::isfinite(m) || !(m > 0)) return false;
    u.name = n.values[0];
    u.metres = m;
    u.stated = true;
    return true;
}

// The length unit of a projected or vertical system: a unit of its own, or
// that of its first axis (WKT 2 may give it there). The units inside its
// base system, projection and parameters are not its own.
LengthUnit system_unit(const WktNode& crs) {
    LengthUnit u;
    for (const WktNode& c : crs.children)
        if (length_unit_of(c, u)) return u;
    for (const WktNode& c : crs.children)
        if (c.key == "AXIS")
            for (const WktNode& a : c.children)
                if (length_unit_of(a, u)) return u;
    return u;
}

const WktNode* find_child(const WktNode& n, std::initializer_list<const char*> keys) {
    for (const WktNode& c : n.children)
        if (one_of(c.key, keys)) return &c;
    return nullptr;
}

constexpr std::initializer_list<const char*> kProjected = {"PROJCS", "PROJCRS", "PROJECTEDCRS"};
constexpr std::initializer_list<const char*> kVertical = {"VERT_CS", "VERTCRS", "VERTICALCRS"};
constexpr std::initializer_list<const char*> kCompound = {"COMPD_CS", "COMPOUNDCRS"};

// A bound system (WKT 2's BOUNDCRS) stands for its source system.
const WktNode* unwrap(const WktNode* n) {
    for (int i = 0; n && n->key == "BOUNDCRS" && i < 8; ++i) {
        const WktNode* source = find_child(*n, {"SOURCECRS"});
        n = source && !source->children.empty() ? &source->children.front() : nullptr;
    }
    return n;
}

template <typename T>
T get(std::span<const uint8_t> b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

std::string fixed_text(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// Length units of the EPSG codes that GeoTIFF keys use.
bool epsg_length_unit(uint16_t code, LengthUnit& u) {
    struct Known {
        uint16_t code;
        const char* name;
        double metres;
    };
    static const Known known[] = {
        {9001, "metre", 1.0},
        {9002, "foot", 0.3048},
        {9003, "US survey foot", 1200.0 / 3937.0},
        {9005, "Clarke's foot", 0.3047972654},
        {9014, "fathom", 1.8288},
        {9030, "nautical mile", 1852.0},
        {9035, "statute mile", 1609.344},
        {9036, "kilometre", 1000.0},
        {9037, "Clarke's yard", 0.9143917962},
        {9040, "British yard (Sears 1922)", 0.914398414616029},
        {9041, "British foot (Sears 1922)", 0.304799471538676},
        {9042, "British chain (Sears 1922)", 20.1167651215526},
        {9070, "British foot (1865)", 0.30480083333333},
        {9093, "US survey mile", 1609.347218694},
        {9094, "Gold Coast foot", 0.3047997101815},
        {9095, "British foot (1936)", 0.3048007491},
        {9096, "yard", 0.9144},
    };
    for (const Known& k : known)
        if (k.code == code) {
            u.name = k.name;
            u.metres = k.metres;
            u.stated = true;
            return true;
        }
    return false;
}

}  // namespace

SourceUnits wkt_units(std::string_view wkt) {
    SourceUnits units;
    while (!wkt.empty() && wkt.back() == '\0') wkt.remove_suffix(1);
    WktNode root;
    if (!WktParser(wkt).parse(root)) return units;
    const WktNode* top = unwrap(&root);
    if (!top) return units;
    const WktNode* horizontal = nullptr;
    const WktNode* vertical = nullptr;
    if (one_of(top->key, kCompound)) {
        for (const WktNode& c : top->children) {
            const WktNode* part = unwrap(&c);
            if (!part) continue;
            if (!horizontal && one_of(part->key, kProjected)) horizontal = part;
            if (!vertical && one_of(part->key, kVertical)) vertical = part;
        }
    } else if (one_of(top->key, kProjected)) {
        horizontal = top;
    } else if (one_of(top->key, kVertical)) {
        vertical = top;
    }
    if (horizontal) units.horizontal = system_unit(*horizontal);
    if (vertical) units.vertical = system_unit(*vertical);
    else if (horizontal) units.vertical = units.horizontal;
    return units;
}

SourceUnits geokey_units(std::span<const uint16_t> dir, std::span<const double> doubles) {
    SourceUnits units;
    if (dir.size() < 4) return units;
    const size_t keys = std::min<size_t>(dir[3], (dir.size() - 4) / 4);
    uint16_t linear = 0, vertical = 0;
    double linear_size = 0;
    for (size_t k = 0; k < keys; ++k) {
        const uint16_t id = dir[4 + 4 * k], where = dir[5 + 4 * k], value = dir[7 + 4 * k];
        if (where == 0 && id == 3076) linear = value;
        if (where == 0 && id == 4099) vertical = value;
        if (where == 34736 && id == 3077 && value < doubles.size()) linear_size = doubles[value];
    }
    if (linear == 32767 && std::isfinite(linear_size) && linear_size > 0) {
        units.horizontal = {"unit of " + format_double(linear_size) + " m", linear_size, true};
    } else if (linear) {
        epsg_length_unit(linear, units.horizontal);
    }
    if (!vertical || !epsg_length_unit(vertical, units.vertical)) units.vertical = units.horizontal;
    return units;
}

bool is_projection_record(const Vlr& v) {
    return v.user_id == "LASF_Projection" &&
           (v.record_id == 2112 || v.record_id == 34735 || v.record_id == 34736 || v.record_id == 34737);
}

std::vector<Vlr> read_las_records(const std::filesystem::path& path, const LasHeader& h) {
    std::vector<Vlr> out;
    InFile f;
    const std::string name = narrow(path);
    if (!f.open(path)) throw SourceError("LAS file '" + name + "': cannot open it to read its VLRs");
    const uint64_t size = f.size();
    auto bad = [&](const std::string& what) { return SourceError("LAS file '" + name + "': " + what); };
    uint64_t at = h.header_size;
    for (uint32_t i = 0; i < h.vlr_count; ++i) {
        uint8_t head[54];
        if (at + 54 > size || !f.seek(at) || !f.read(head, 54)) throw bad("VLR " + std::to_string(i + 1) + " is cut off");
        const std::span<const uint8_t> b(head, 54);
        Vlr v;
        v.user_id = fixed_text(head + 2, 16);
        v.record_id = get<uint16_t>(b, 18);
        const uint16_t length = get<uint16_t>(b, 20);
        v.description = fixed_text(head + 22, 32);
        if (at + 54 + length > size) throw bad("VLR " + std::to_string(i + 1) + " runs past the end of the file");
        v.data.resize(length);
        if (length && !f.read(v.data.data(), length)) throw bad("VLR " + std::to_string(i + 1) + " is cut off");
        out.push_back(std::move(v));
        at += 54 + length;
    }
    at = h.evlr_offset;
    for (uint32_t i = 0; h.evlr_offset && i < h.evlr_count; ++i) {
        uint8_t head[60];
        if (at + 60 > size || !f.seek(at) || !f.read(head, 60)) throw bad("EVLR " + std::to_string(i + 1) + " is cut off");
        const std::span<const uint8_t> b(head, 60);
        Vlr v;
        v.user_id = fixed_text(head + 2, 16);
        v.record_id = get<uint16_t>(b, 18);
        const uint64_t length = get<uint64_t>(b, 20);
        v.description = fixed_text(head + 28, 32);
        if (length > size || at + 60 + length > size)
            throw bad("EVLR " + std::to_string(i + 1) + " runs past the end of the file");
        // Only the coordinate system is kept: other EVLRs (a COPC hierarchy,
        // waveforms) may be large and are not needed.
        if (is_projection_record(v)) {
            v.data.resize(static_cast<size_t>(length));
            if (length && !f.read(v.data.data(), v.data.size()))
                throw bad("EVLR " + std::to_string(i + 1) + " is cut off");
            out.push_back(std::move(v));
        }
        at += 60 + length;
    }
    return out;
}

SourceUnits las_units(const LasHeader& h, const std::vector<Vlr>& records) {
    const Vlr *wkt = nullptr, *keys = nullptr, *doubles = nullptr;
    for (const Vlr& v : records) {
        if (!is_projection_record(v)) continue;
        if (v.record_id == 2112 && !wkt) wkt = &v;
        if (v.record_id == 34735 && !keys) keys = &v;
        if (v.record_id == 34736 && !doubles) doubles = &v;
    }
    const bool wkt_flag = (h.global_encoding & (1u << 4)) != 0;
    if (wkt && (wkt_flag || !keys))
        return wkt_units(std::string_view(reinterpret_cast<const char*>(wkt->data.data()), wkt->data.size()));
    if (!keys) return {};
    // An empty record gives an empty list (memcpy takes no null pointer,
    // even for no bytes).
    std::vector<uint16_t> dir(keys->data.size() / 2);
    if (!dir.empty()) std::memcpy(dir.data(), keys->data.data(), dir.size() * 2);
    std::vector<double> params(doubles ? doubles->data.size() / 8 : 0);
    if (!params.empty()) std::memcpy(params.data(), doubles->data.data(), params.size() * 8);
    return geokey_units(dir, params);
}

}  // namespace tiler
