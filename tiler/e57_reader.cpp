/*
 * Reads E57 scans in two stages. E57File::open checks the file header, loads the XML section and
 * turns it into a list of scans, each with its fields, limits, pose and the checked place of its
 * binary section; E57PointReader then decodes the chosen fields of one scan, a batch of records at
 * a time. Both fetch bytes through read_logical, which hides the page checksums, so offsets are
 * turned from physical to logical once and stay logical from there. A file that cannot be opened
 * gives false, while bad content throws SourceError with the file's name.
 */
#include "tiler/e57_reader.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tiler/crc32c.h"
#include "tiler/scaled_range.h"

namespace tiler {

namespace {

// A page is 1020 bytes of content followed by a 4-byte checksum. Physical offsets count the
// checksums, logical ones do not.
constexpr uint64_t kPage = 1024, kPayload = 1020;

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Copies the bytes instead of casting the pointer, because fields in a packet or header need not
// be aligned for T. The bytes are taken in the machine's own order, which has to be little-endian
// like the file's.
template <typename T>
T get(const unsigned char* b) {
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

std::string trimmed(const char* s) {
    std::string t(s);
    size_t a = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : t.substr(a, e - a + 1);
}

}  // namespace

int E57Scan::field_index(const std::string& n) const {
    // Returns the first field of that name, or -1. The index is also the number of the field's
    // byte stream in a data packet.
    for (size_t i = 0; i < prototype.size(); ++i)
        if (prototype[i].name == n) return static_cast<int>(i);
    return -1;
}

bool E57File::open(const std::filesystem::path& path) {
    name_ = narrow(path);
    scans_.clear();
    // No page has this index, so the first read after opening really goes to the file and not to a
    // page left from a file opened before.
    cached_page_ = UINT64_MAX;
    if (!file_.open(path)) return false;
    auto bad = [&](const std::string& what) { return SourceError("E57 file '" + name_ + "': " + what); };
    if (file_.size() < kPage) throw bad("too short for an E57 file (" + std::to_string(file_.size()) + " bytes)");
    // These three must be set before the first read_logical: page() checks its index against the
    // page count and fills the buffer. An incomplete page at the end of the file is not counted.
    page_count_ = file_.size() / kPage;
    logical_length_ = page_count_ * kPayload;
    page_buf_.resize(kPage);

    unsigned char h[48];
    read_logical(0, h, sizeof h);
    if (std::memcmp(h, "ASTM-E57", 8) != 0) throw bad("no ASTM-E57 signature");
    const uint32_t major = get<uint32_t>(h + 8);
    const uint64_t physical_length = get<uint64_t>(h + 16);
    const uint64_t xml_offset = get<uint64_t>(h + 24);
    const uint64_t xml_length = get<uint64_t>(h + 32);
    const uint64_t page_size = get<uint64_t>(h + 40);
    if (major != 1) throw bad("unsupported format version " + std::to_string(major));
    if (page_size != kPage) throw bad("page size " + std::to_string(page_size) + " is not 1024");
    // A file longer than its header announces is accepted; only a shorter one is refused as
    // truncated.
    if (physical_length > file_.size())
        throw bad("truncated: the header announces " + std::to_string(physical_length) + " bytes, the file has " +
                  std::to_string(file_.size()));
    // The offset is physical, so it may not point into the last four bytes of a page. Those hold
    // the checksum and have no logical address of their own; logical_of_physical would place them
    // in the next page's content.
    if (xml_offset % kPage >= kPayload || xml_offset >= file_.size())
        throw bad("the XML section offset " + std::to_string(xml_offset) + " lies outside the file");
    const uint64_t xml_logical = logical_of_physical(xml_offset);
    if (xml_length == 0 || xml_length > logical_length_ - xml_logical)
        throw bad("the XML section (" + std::to_string(xml_length) + " bytes) runs past the end of the file");
    std::string xml(xml_length, '\0');
    read_logical(xml_logical, xml.data(), xml.size());
    parse_xml(xml);
    return true;
}

uint64_t E57File::logical_of_physical(uint64_t physical) const {
    // Drops four bytes for each whole page before the offset: 2050 is byte 2 of page 2 and becomes
    // 2 * 1020 + 2 = 2042. The offset within the page must be below 1020, which callers check for
    // offsets taken from the file.
    return physical / kPage * kPayload + physical % kPage;
}

const unsigned char* E57File::page(uint64_t index) {
    // One cached page is enough, since headers and packets are read mostly forwards and many small
    // reads fall into the same page. The pointer returned is valid only until another page is
    // loaded.
    if (index == cached_page_) return page_buf_.data();
    if (index >= page_count_)
        throw SourceError("E57 file '" + name_ + "': a section runs past the last page");
    if (!file_.seek(index * kPage) || !file_.read(page_buf_.data(), kPage))
        throw SourceError("E57 file '" + name_ + "': cannot read page " + std::to_string(index));
    const uint32_t computed = crc32c(page_buf_.data(), kPayload);
    const unsigned char* s = page_buf_.data() + kPayload;
    // The checksum is stored with its highest byte first, unlike the little-endian numbers
    // elsewhere in the file, and covers the 1020 content bytes only.
    const uint32_t stored = uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | uint32_t(s[3]);
    if (stored != computed) {
        // The buffer now holds the damaged page, so the cache is emptied; a second request must
        // read and check it again instead of returning it as good.
        cached_page_ = UINT64_MAX;
        throw SourceError("E57 file '" + name_ + "': page " + std::to_string(index) +
                          " fails its CRC-32C check (stored " + hex32(stored) + ", computed " + hex32(computed) +
                          "); the file is damaged");
    }
    cached_page_ = index;
    return page_buf_.data();
}

void E57File::read_logical(uint64_t logical, void* out, size_t n) {
    auto* dst = static_cast<unsigned char*>(out);
    while (n > 0) {
        // A read may cross pages: 50 bytes from logical 1000 are 20 from page 0 and 30 from the
        // start of page 1. There are no short reads; running past the last page throws, and by
        // then part of `out` may be filled.
        const uint64_t index = logical / kPayload, off = logical % kPayload;
        const unsigned char* p = page(index);
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kPayload - off));
        std::memcpy(dst, p + off, take);
        dst += take;
        n -= take;
        logical += take;
    }
}

// ---------------------------------------------------------------- XML section

namespace {

struct XmlContext {
    const std::string& file;
    [[noreturn]] void fail(const std::string& what) const {
        throw SourceError("E57 file '" + file + "': " + what);
    }
};

// Whether text is a decimal number: an optional sign, digits with an
// optional point (at least one digit), an optional exponent. strtod would
// also take hexadecimal ("0x10" as 16), "nan" and "inf".
bool decimal_number_form(const std::string& text) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass, while "." and "-" have
    // none and fail.
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Leftover text makes the form invalid, for example the unit in "1.5m".
    return i == text.size();
}

// A number written as text: the whole of it, decimal, finite. strtod alone
// would take hexadecimal, "nan", "inf" and overflowing text as values, and a
// lenient reader would take text that is no number at all as 0.
bool parse_finite(const std::string& text, double& v) {
    if (!decimal_number_form(text)) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // The form check lets "1e999" through, for which strtod gives infinity; isfinite refuses it.
    return end != text.c_str() && *end == '\0' && std::isfinite(v);
}

// A real-valued attribute (scale, offset); `fallback` when it is absent.
// Present but empty, not a number or not finite is an error, and so is a
// scale of 0, which would put every point at the offset.
double real_attribute(const XmlContext& cx, pugi::xml_node n, const char* name, double fallback,
                      const std::string& where) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return fallback;
    const std::string t = trimmed(a.value());
    double v = 0;
    if (!parse_finite(t, v)) cx.fail(where + " has " + name + "=\"" + t + "\", which is not a finite number");
    if (std::string_view(name) == "scale" && v == 0) cx.fail(where + " has scale=\"" + t + "\"; a scale must not be 0");
    return v;
}

// The value of a Float, Integer or ScaledInteger element; an empty element is 0.
double numeric_value(const XmlContext& cx, pugi::xml_node n, const std::string& where) {
    const std::string type = n.attribute("type").as_string();
    const std::string text = trimmed(n.child_value());
    double v = 0;
    if (!text.empty() && !parse_finite(text, v)) cx.fail(where + " holds '" + text + "', which is not a finite number");
    // A ScaledInteger element holds the raw integer: 100 with scale 0.5 and offset 10 is 60. An
    // empty one therefore gives its offset and not 0. Two finite factors can still overflow, hence
    // the second check.
    if (type == "ScaledInteger") {
        const double r = v * real_attribute(cx, n, "scale", 1.0, where) + real_attribute(cx, n, "offset", 0.0, where);
        if (!std::isfinite(r)) cx.fail(where + " holds '" + text + "', which scaled is not a finite number");
        return r;
    }
    if (type != "Float" && type != "Integer") cx.fail(where + " is of type '" + type + "', not a number");
    return v;
}

int64_t int_attribute(const XmlContext& cx, pugi::xml_node n, const char* name, int64_t fallback,
                      const std::string& where) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) return fallback;
    const std::string t = trimmed(a.value());
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it otherwise, so an old ERANGE would
    // condemn a good number. The value is not read through a double, which is exact only up to
    // 2^53, while limits and offsets may use 64 bits.
    errno = 0;
    long long v = std::strtoll(t.c_str(), &end, 10);
    // Empty text needs its own test: strtoll stops at once, at the terminating zero, and would
    // look like a complete number 0.
    if (t.empty() || *end != '\0' || errno == ERANGE)
        cx.fail(where + " has " + name + "=\"" + t + "\", which is not a 64-bit integer");
    return v;
}

unsigned bits_for_range(int64_t minimum, int64_t maximum) {
    // Subtracting as unsigned keeps the full span from INT64_MIN to INT64_MAX from overflowing; it
    // needs 64 bits. A range of 0..1023 needs 10 bits and -5..5, a span of 10, needs 4. Equal
    // limits need none, and must be caught because __builtin_clzll is undefined for 0.
    const uint64_t range = static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum);
    return range == 0 ? 0 : 64u - static_cast<unsigned>(__builtin_clzll(range));
}

E57Field parse_field(const XmlContext& cx, pugi::xml_node n, const std::string& where) {
    E57Field f;
    f.name = n.name();
    const std::string type = n.attribute("type").as_string();
    const std::string w = where + " field " + f.name;
    if (type == "Float") {
        f.kind = E57Field::Kind::Float;
        // An absent precision means double. The width follows from it alone; limits on a Float
        // field do not change how it is stored.
        const std::string precision = n.attribute("precision").as_string("double");
        if (precision != "single" && precision != "double")
            cx.fail(w + " has precision '" + precision + "'");
        f.single = precision == "single";
        f.bits = f.single ? 32 : 64;
        return f;
    }
    if (type != "Integer" && type != "ScaledInteger")
        cx.fail(w + " is of type '" + type + "', which a point record cannot hold");
    f.kind = type == "Integer" ? E57Field::Kind::Integer : E57Field::Kind::ScaledInteger;
    // A missing bound becomes the end of the 64-bit range, which sets the stored width too:
    // without either bound an integer takes 64 bits, and with only a minimum of 0 it takes 63.
    f.minimum = int_attribute(cx, n, "minimum", INT64_MIN, w);
    f.maximum = int_attribute(cx, n, "maximum", INT64_MAX, w);
    if (f.maximum < f.minimum) cx.fail(w + " has a maximum below its minimum");
    f.bits = bits_for_range(f.minimum, f.maximum);
    if (f.kind == E57Field::Kind::ScaledInteger) {
        f.scale = real_attribute(cx, n, "scale", 1.0, w);
        f.offset = real_attribute(cx, n, "offset", 0.0, w);
        // Without a declared bound the check is made around 0, where a
        // denormal scale or a huge offset already shows.
        const bool bounded = n.attribute("minimum") && n.attribute("maximum");
        const int64_t lo = bounded ? f.minimum : 0, hi = bounded ? f.maximum : 1;
        if (!scaled_range_usable(f.scale, f.offset, lo, hi))
            cx.fail(w + " has scale=\"" + trimmed(n.attribute("scale").value()) + "\" and offset=\"" +
                    trimmed(n.attribute("offset").value()) + "\", which do not give distinct finite coordinates for " +
                    (bounded ? "its integers from " + std::to_string(lo) + " to " + std::to_string(hi)
                             : std::string("its integers")));
    }
    return f;
}

}  // namespace

void E57File::parse_xml(const std::string& xml) {
    XmlContext cx{name_};
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
    if (!r)
        cx.fail("the XML section is broken: " + std::string(r.description()) + " at byte " +
                std::to_string(r.offset));
    pugi::xml_node root = doc.child("e57Root");
    if (!root) cx.fail("the XML section has no e57Root element");
    pugi::xml_node data3d = root.child("data3D");
    if (!data3d) return;  // a file of images only holds no scans
    // Counts the scan elements, skipping comments and text. A scan is either added or ends the
    // parse, so this number is also its position in the scan list and the number that
    // E57PointReader puts in its messages.
    size_t index = 0;
    for (pugi::xml_node child : data3d.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string where = "scan " + std::to_string(index);
        E57Scan s;
        s.guid = trimmed(child.child("guid").child_value());
        pugi::xml_node points = child.child("points");
        if (!points) cx.fail(where + " has no points element");
        if (std::string(points.attribute("type").as_string()) != "CompressedVector")
            cx.fail(where + ": points is not a CompressedVector");
        // Presence is checked apart from the values, because int_attribute would turn a missing
        // attribute into 0: an offset at the start of the file, or a scan that quietly has no
        // points.
        if (!points.attribute("fileOffset") || !points.attribute("recordCount"))
            cx.fail(where + ": points lacks fileOffset or recordCount");
        const int64_t offset = int_attribute(cx, points, "fileOffset", 0, where + " points");
        const int64_t count = int_attribute(cx, points, "recordCount", 0, where + " points");
        if (offset < 0 || count < 0) cx.fail(where + ": points has a negative fileOffset or recordCount");
        s.section_offset = static_cast<uint64_t>(offset);
        s.record_count = static_cast<uint64_t>(count);
        pugi::xml_node proto = points.child("prototype");
        if (!proto) cx.fail(where + ": points has no prototype");
        // Fields nobody will read are kept as well, in document order. Field k describes stream k
        // of a data packet, and next_packet compares the number of streams with the number of
        // fields.
        for (pugi::xml_node f : proto.children())
            if (f.type() == pugi::node_element) s.prototype.push_back(parse_field(cx, f, where));
        // Scanners store either Cartesian or spherical positions; Cartesian wins when both are there.
        auto has_all = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (s.field_index(n) < 0) return false;
            return true;
        };
        if (!has_all({"cartesianX", "cartesianY", "cartesianZ"})) {
            if (!has_all({"sphericalRange", "sphericalAzimuth", "sphericalElevation"}))
                cx.fail(where + " has neither cartesianX/Y/Z nor sphericalRange/Azimuth/Elevation fields");
            s.spherical = true;
        }
        const int red = s.field_index("colorRed"), green = s.field_index("colorGreen"),
                  blue = s.field_index("colorBlue");
        // Colour counts only when the three channels are there; a scan with one or two of them is
        // treated as having none.
        s.has_colour = red >= 0 && green >= 0 && blue >= 0;
        s.has_intensity = s.field_index("intensity") >= 0;
        if (s.has_colour) {
            // Without colorLimits the prototype's integer range is the best statement of the data width.
            const int idx[3] = {red, green, blue};
            for (int c = 0; c < 3; ++c) {
                const E57Field& f = s.prototype[static_cast<size_t>(idx[c])];
                if (f.kind == E57Field::Kind::Float) {
                    // A Float channel has no integer range to take limits from, so both stay 0
                    // unless colorLimits gives them.
                    s.colour_min[c] = 0;
                    s.colour_max[c] = 0;
                } else {
                    s.colour_min[c] = static_cast<double>(f.minimum) * f.scale + f.offset;
                    s.colour_max[c] = static_cast<double>(f.maximum) * f.scale + f.offset;
                }
            }
            // Each limit replaces its own value only. If colorLimits lacks one, that side keeps
            // what the prototype gave.
            if (pugi::xml_node lim = child.child("colorLimits")) {
                const char* names[3][2] = {{"colorRedMinimum", "colorRedMaximum"},
                                           {"colorGreenMinimum", "colorGreenMaximum"},
                                           {"colorBlueMinimum", "colorBlueMaximum"}};
                for (int c = 0; c < 3; ++c) {
                    if (pugi::xml_node n = lim.child(names[c][0])) s.colour_min[c] = numeric_value(cx, n, where + " " + names[c][0]);
                    if (pugi::xml_node n = lim.child(names[c][1])) s.colour_max[c] = numeric_value(cx, n, where + " " + names[c][1]);
                }
            }
        }
        if (s.has_intensity) {
            const E57Field& f = s.prototype[static_cast<size_t>(s.field_index("intensity"))];
            // A Float intensity has no range in the prototype, so without intensityLimits the
            // values E57Scan starts with remain.
            if (f.kind != E57Field::Kind::Float) {
                s.intensity_min = static_cast<double>(f.minimum) * f.scale + f.offset;
                s.intensity_max = static_cast<double>(f.maximum) * f.scale + f.offset;
            }
            if (pugi::xml_node lim = child.child("intensityLimits")) {
                if (pugi::xml_node n = lim.child("intensityMinimum")) s.intensity_min = numeric_value(cx, n, where + " intensityMinimum");
                if (pugi::xml_node n = lim.child("intensityMaximum")) s.intensity_max = numeric_value(cx, n, where + " intensityMaximum");
            }
        }
        // Rotation and translation are each optional, and an absent one keeps the scan's initial
        // value. One that is present must be complete, since a missing component read as 0 would
        // silently move or turn the scan. The quaternion is stored in the order w, x, y, z and is
        // not normalised here.
        if (pugi::xml_node pose = child.child("pose")) {
            if (pugi::xml_node rot = pose.child("rotation")) {
                const char* q[4] = {"w", "x", "y", "z"};
                for (int k = 0; k < 4; ++k) {
                    pugi::xml_node n = rot.child(q[k]);
                    if (!n) cx.fail(where + " pose rotation has no " + std::string(q[k]));
                    s.rotation[k] = numeric_value(cx, n, where + " pose rotation " + q[k]);
                }
            }
            if (pugi::xml_node tr = pose.child("translation")) {
                const char* t[3] = {"x", "y", "z"};
                for (int k = 0; k < 3; ++k) {
                    pugi::xml_node n = tr.child(t[k]);
                    if (!n) cx.fail(where + " pose translation has no " + std::string(t[k]));
                    s.translation[k] = numeric_value(cx, n, where + " pose translation " + t[k]);
                }
            }
        }
        // The binary section header is checked now, so that a broken one is
        // refused before any point is converted.
        if (s.section_offset % kPage >= kPayload || s.section_offset >= file_.size())
            cx.fail(where + ": the compressed vector offset " + std::to_string(s.section_offset) +
                    " lies outside the file");
        unsigned char sh[32];
        const uint64_t section_logical = logical_of_physical(s.section_offset);
        // Checked before the read, and needed again below: it guarantees that logical_length_ -
        // section_logical cannot wrap around.
        if (section_logical + sizeof sh > logical_length_)
            cx.fail(where + ": the compressed vector header runs past the end of the file");
        read_logical(section_logical, sh, sizeof sh);
        if (sh[0] != 1)
            cx.fail(where + ": the compressed vector section header has id " + std::to_string(sh[0]) +
                    " instead of 1; the file is damaged");
        // The 32-byte section header has its id in byte 0, the section's length at byte 8 and the
        // physical offset of the first packet at byte 16. The length counts from the header
        // itself, so it cannot be below 32.
        s.section_length = get<uint64_t>(sh + 8);
        s.data_offset = get<uint64_t>(sh + 16);
        if (s.section_length < sizeof sh || s.section_length > logical_length_ - section_logical)
            cx.fail(where + ": the compressed vector section length " + std::to_string(s.section_length) +
                    " does not fit the file");
        // A scan without points has no packets, so its data offset is not looked at; read()
        // returns before using it.
        if (s.record_count > 0) {
            // The offset is physical and the section's bounds are logical, so it is converted
            // before the comparison. Data has to start after the section header and before the
            // section's end.
            const uint64_t data_logical = logical_of_physical(s.data_offset);
            if (s.data_offset % kPage >= kPayload || data_logical < section_logical + sizeof sh ||
                data_logical >= section_logical + s.section_length)
                cx.fail(where + ": the compressed vector's data offset " + std::to_string(s.data_offset) +
                        " lies outside its section");
        }
        scans_.push_back(std::move(s));
        ++index;
    }
}

// ------------------------------------------------------- compressed vectors

uint64_t E57PointReader::Stream::take(unsigned bits) {
    // Whole bytes at a byte boundary are copied at once. A field's width is constant, so a stream
    // of 8, 16, 32 or 64-bit values stays on this path. The stream's end is not checked here;
    // read() makes sure beforehand that enough bits are there.
    if (bit_pos == 0 && bits % 8 == 0) {
        uint64_t v = 0;
        std::memcpy(&v, bytes.data() + byte_pos, bits / 8);
        byte_pos += bits / 8;
        return v;
    }
    // Values are packed from the lowest bit up and may cross bytes. A 12-bit value from the bytes
    // 34 12 (hexadecimal) takes 0x34, then the low four bits of 0x12 above it, giving 0x234; the
    // next value starts at bit 4 of the second byte.
    uint64_t v = 0;
    unsigned got = 0;
    while (got < bits) {
        const unsigned take_now = std::min(8u - bit_pos, bits - got);
        const uint64_t chunk = (uint64_t(bytes[byte_pos]) >> bit_pos) & ((1u << take_now) - 1u);
        v |= chunk << got;
        got += take_now;
        bit_pos += take_now;
        if (bit_pos == 8) {
            bit_pos = 0;
            ++byte_pos;
        }
    }
    return v;
}

E57PointReader::E57PointReader(E57File& file, size_t scan_index, const std::vector<std::string>& fields)
    : file_(file), scan_(file.scans().at(scan_index)), scan_index_(scan_index) {
    // There is one stream per prototype field, wanted or not, so that stream numbers match those
    // in the packets. Only the wanted ones ever receive bytes.
    streams_.resize(scan_.prototype.size());
    keep_.assign(scan_.prototype.size(), false);
    for (const std::string& f : fields) {
        const int i = scan_.field_index(f);
        if (i < 0) fail("has no field " + f);
        // Keeps the caller's order, so column k of read() is the k-th name asked for, wherever
        // that field stands in the prototype.
        wanted_.push_back(i);
        keep_[static_cast<size_t>(i)] = true;
    }
    // Both positions are logical, so a packet may run across a page checksum without special care.
    packet_pos_ = file_.logical_of_physical(scan_.data_offset);
    section_end_ = file_.logical_of_physical(scan_.section_offset) + scan_.section_length;
}

void E57PointReader::fail(const std::string& what) const {
    throw SourceError("E57 file '" + file_.name() + "': scan " + std::to_string(scan_index_) + " " + what);
}

bool E57PointReader::next_packet() {
    while (packet_pos_ + 4 <= section_end_) {
        unsigned char h[6];
        file_.read_logical(packet_pos_, h, 4);
        // The length is stored less one, so 16 bits cover 1 to 65536 bytes. It is never 0, so
        // skipping a packet always moves forward and the loop ends.
        const uint64_t length = uint64_t(get<uint16_t>(h + 2)) + 1;
        if (packet_pos_ + length > section_end_) fail("has a data packet that runs past its section");
        const uint8_t type = h[0];
        if (type == 0 || type == 2) {  // index and empty packets carry no records
            packet_pos_ += length;
            continue;
        }
        if (type != 1) fail("has a packet of unknown type " + std::to_string(type));
        packet_.resize(length);
        file_.read_logical(packet_pos_, packet_.data(), length);
        packet_pos_ += length;
        if (length < 6) fail("has a data packet too short for its header");
        const size_t count = get<uint16_t>(packet_.data() + 4);
        // Packet streams carry no names and are matched to fields by position alone; with another
        // count the bytes could not be assigned.
        if (count != streams_.size())
            fail("has a data packet of " + std::to_string(count) + " streams for " +
                 std::to_string(streams_.size()) + " fields");
        // After the 6-byte header comes a table of 16-bit stream lengths, then the streams
        // themselves in the same order. With three streams the first starts at byte 12; if it has
        // 100 bytes, the second starts at 112. Bytes left after the last stream are ignored.
        size_t at = 6 + 2 * count;
        if (at > length) fail("has a data packet too short for its stream table");
        for (size_t k = 0; k < count; ++k) {
            const size_t n = get<uint16_t>(packet_.data() + 6 + 2 * k);
            if (at + n > length) fail("has a data packet whose streams overrun it");
            if (keep_[k]) {
                Stream& s = streams_[k];
                // Consumed bytes are dropped before new ones are added, so a stream holds little
                // more than what is still unread. bit_pos stays as it is, because a byte used in
                // part is not counted in byte_pos and remains at the front.
                s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.byte_pos));
                s.byte_pos = 0;
                s.bytes.insert(s.bytes.end(), packet_.begin() + static_cast<std::ptrdiff_t>(at),
                               packet_.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            // Moves past skipped streams too, since the next one starts after them.
            at += n;
        }
        return true;
    }
    return false;
}

size_t E57PointReader::read(std::vector<std::vector<double>>& columns, size_t max) {
    // The last batch may be smaller than `max`. Once recordCount is reached n is 0, the columns
    // are emptied and 0 tells the caller that the scan is finished.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(max, scan_.record_count - done_));
    columns.resize(wanted_.size());
    for (auto& c : columns) c.resize(n);
    if (n == 0) return 0;
    // Fetch packets until every wanted stream holds n values.
    for (;;) {
        // Streams fill at different rates, because a packet need not hold the same number of
        // values for each field. Packets are added until the slowest wanted stream has n values;
        // the surplus in the others waits for the next call. A field of 0 bits always has enough.
        bool enough = true;
        for (int i : wanted_) {
            const E57Field& f = scan_.prototype[static_cast<size_t>(i)];
            if (streams_[static_cast<size_t>(i)].available_bits() < uint64_t(f.bits) * n) enough = false;
        }
        if (enough) break;
        // False means that the section has no packets left, so the scan holds fewer records than
        // it announced. This is an error, not a short read.
        if (!next_packet())
            fail("ends after fewer records than its recordCount of " + std::to_string(scan_.record_count));
    }
    for (size_t k = 0; k < wanted_.size(); ++k) {
        const E57Field& f = scan_.prototype[static_cast<size_t>(wanted_[k])];
        Stream& s = streams_[static_cast<size_t>(wanted_[k])];
        double* out = columns[k].data();
        for (size_t i = 0; i < n; ++i) {
            if (f.kind == E57Field::Kind::Float) {
                const uint64_t raw = s.take(f.bits);
                if (f.single) {
                    float v;
                    // The 32 bits are narrowed first and then copied into the float, which keeps
                    // the bit pattern; converting the number would give another value.
                    const uint32_t r32 = static_cast<uint32_t>(raw);
                    std::memcpy(&v, &r32, 4);
                    out[i] = v;
                } else {
                    double v;
                    std::memcpy(&v, &raw, 8);
                    out[i] = v;
                }
            } else {
                // A field whose minimum equals its maximum stores no bits, and its values are all
                // that minimum.
                const uint64_t raw = f.bits ? s.take(f.bits) : 0;
                // The stored number is the distance from the minimum: with a minimum of -100, raw
                // 30 is -70, and a scale of 0.001 then makes it -0.07 plus the offset. The sum is
                // done unsigned because raw may exceed the signed range when the limits span 64
                // bits.
                const int64_t v = static_cast<int64_t>(static_cast<uint64_t>(f.minimum) + raw);
                out[i] = f.kind == E57Field::Kind::Integer ? static_cast<double>(v)
                                                           : static_cast<double>(v) * f.scale + f.offset;
            }
        }
    }
    // Counted only after the whole batch is decoded, so recordCount - done_ is what is still to be
    // delivered.
    done_ += n;
    return n;
}

}  // namespace tiler
