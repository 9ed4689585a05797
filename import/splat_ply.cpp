#include "import/splat_ply.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "platform/log.h"
#include "scene/sh_rotation.h"

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr open_file(const std::string& path) { return FilePtr(std::fopen(path.c_str(), "rb"), &std::fclose); }

uint64_t file_size_of(std::FILE* f) {
    struct stat st{};
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return uint64_t(st.st_size);
}

float load_le_float(const unsigned char* p) {
    uint32_t bits;
    std::memcpy(&bits, p, 4);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    return std::bit_cast<float>(bits);
}

// The property table's conversions; the fast and the general reader both
// come through here so their records are bit for bit the same.
// v: x y z, f_dc 0..2, opacity, scale 0..2, rot 0..3 (w x y z).
void fill_splat_record(SplatRecord& r, const float v[14]) {
    r.position = glm::vec3(v[0], v[1], v[2]);
    r.color = glm::vec3(v[3], v[4], v[5]);
    r.opacity = 1.0f / (1.0f + std::exp(-v[6]));
    r.scale = glm::vec3(std::exp(v[7]), std::exp(v[8]), std::exp(v[9]));
    float w = v[10], x = v[11], y = v[12], z = v[13];
    const float len = std::sqrt(w * w + x * x + y * y + z * z);
    if (len > 1e-6f) w /= len, x /= len, y /= len, z /= len;
    r.rotation = glm::vec4(x, y, z, w);
}

// False for an infinity or a NaN.
inline bool finite_bits(float f) { return (std::bit_cast<uint32_t>(f) & 0x7f800000u) != 0x7f800000u; }

// A record is kept only when every value read for it is finite and its
// scale is too (a finite logarithm above 88 overflows to infinity): a NaN
// or an infinity would draw as a splat over the whole view or as nothing,
// and spoil the bounds, the framing and the depth sort of the whole cloud.
// A dropped record is marked by a NaN position until the list is compacted.
inline bool keep_record(SplatRecord& r, bool values_finite) {
    if (values_finite && finite_bits(r.scale.x) && finite_bits(r.scale.y) && finite_bits(r.scale.z)) return true;
    r.position.x = std::numeric_limits<float>::quiet_NaN();
    return false;
}

// Removes the marked records (and their SH blocks), keeping the order of
// the others; returns how many went.
size_t drop_marked_records(SplatSet& set) {
    const bool with_sh = !set.sh.empty() && set.sh.size() == set.splats.size();
    size_t out = 0;
    for (size_t i = 0; i < set.splats.size(); ++i) {
        if (std::isnan(set.splats[i].position.x)) continue;
        if (out != i) {
            set.splats[out] = set.splats[i];
            if (with_sh) set.sh[out] = set.sh[i];
        }
        ++out;
    }
    const size_t dropped = set.splats.size() - out;
    set.splats.resize(out);
    if (with_sh) set.sh.resize(out);
    return dropped;
}

const char* const kRequired[14] = {"x",       "y",       "z",       "f_dc_0",  "f_dc_1", "f_dc_2", "opacity",
                                   "scale_0", "scale_1", "scale_2", "rot_0",   "rot_1",  "rot_2",  "rot_3"};

std::string rest_name(int i) { return "f_rest_" + std::to_string(i); }

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Fills dst[0, n) from the stream in blocks of kPlyBodyBlockBytes, with the
// cancel flag looked at before each block and after_block told the bytes
// read so far. Returns the bytes read: n, less at the end of the stream or
// when cancelled (tell the two apart by the flag).
size_t read_in_blocks(std::FILE* file, unsigned char* dst, size_t n, const std::atomic<bool>* cancel,
                      const std::function<void(uint64_t)>* after_block = nullptr) {
    size_t got = 0;
    while (got < n) {
        if (cancelled(cancel)) break;
        const size_t want = std::min(kPlyBodyBlockBytes, n - got);
        const size_t read = std::fread(dst + got, 1, want, file);
        got += read;
        if (read != want) break;
        if (after_block && *after_block) (*after_block)(got);
    }
    return got;
}

// Big private buffer: huge pages where the kernel gives them, so first
// touching it costs a few faults per 2 MB, not one per 4 KB.
struct BodyBuffer {
    unsigned char* data = nullptr;
    size_t size = 0;
    explicit BodyBuffer(size_t n) : size(std::max<size_t>(n, 1)) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, size, MADV_HUGEPAGE);
        data = static_cast<unsigned char*>(p);
    }
    ~BodyBuffer() {
        if (data) ::munmap(data, size);
    }
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;
};

// Sizes a list of n elements, asking for huge pages for it first (the
// allocation of a large list is fresh memory of its own), so that the
// elements' first touch costs a fault per 2 MB.
template <class T>
void size_on_huge_pages(std::vector<T>& v, size_t n) {
    v.reserve(n);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(v.data()) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(v.data()) + n * sizeof(T)) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    v.resize(n);
}

struct FastContext {
    size_t stride = 0;
    size_t at[14] = {};
    size_t rest[45] = {};
    int m = 0;  // coefficients per channel
    SplatSet* out = nullptr;
};

// One vertex of the fast path's parallel loop: reads the vertex record at v
// and writes only record and block `index`. False when the record is
// dropped (marked) for a value that is not finite.
bool convert_ply_splat_record(const FastContext& c, const unsigned char* v, size_t index) {
    float vals[14];
    bool finite = true;
    for (int i = 0; i < 14; ++i) {
        vals[i] = load_le_float(v + c.at[i]);
        finite &= finite_bits(vals[i]);
    }
    SplatRecord& r = c.out->splats[index];
    fill_splat_record(r, vals);
    if (c.m > 0) {
        SplatSH& block = c.out->sh[index];
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < c.m; ++k) {
                const float value = load_le_float(v + c.rest[ch * c.m + k]);
                finite &= finite_bits(value);
                float_to_sh_half(block, k, ch, value);
            }
    }
    return keep_record(r, finite);
}

bool parse_origin_comment(const std::string& comment, glm::dvec3& origin) {
    static const char kTag[] = "tarnwick_origin";
    if (comment.compare(0, sizeof kTag - 1, kTag) != 0) return false;
    const char* p = comment.c_str() + sizeof kTag - 1;
    double v[3];
    for (double& d : v) {
        char* end = nullptr;
        errno = 0;
        d = std::strtod(p, &end);
        // A non-finite origin would turn every position into infinity.
        if (end == p || !std::isfinite(d)) return false;
        p = end;
    }
    origin = glm::dvec3(v[0], v[1], v[2]);
    return true;
}

}  // namespace

int32_t sh_degree_for_rest_count(int rest_count) {
    switch (rest_count) {
        case 9: return 1;
        case 24: return 2;
        case 45: return 3;
        default: return 0;
    }
}

SplatHeaderScan scan_splat_header(const PlyFile& header) {
    SplatHeaderScan s;
    for (const std::string& c : header.comments) {
        glm::dvec3 o;
        if (parse_origin_comment(c, o)) s.origin = o, s.has_origin = true;  // a later line overrides
    }
    const PlyElement* vertex = header.find("vertex");
    if (!vertex) return s;
    s.count = vertex->count;
    size_t offset = 0;
    bool suitable = true;
    for (const PlyProperty& p : vertex->properties) {
        if (p.is_list) {
            suitable = false;
            continue;
        }
        if (p.type == PlyType::Float32) s.offsets.emplace(p.name, offset);
        offset += ply_type_bytes(p.type);
    }
    s.stride = offset;
    // The fast reader reads from the first body byte, so the vertex element
    // must come first: a file with another element ahead goes to the general
    // reader instead of being read at the wrong place.
    s.fast = suitable && header.format == PlyFormat::BinaryLittleEndian && &header.elements.front() == vertex &&
             s.count > 0 && s.stride > 0;
    return s;
}

SplatSet read_splat_ply_fast(std::FILE* file, uint64_t count, size_t stride, const PlyOffsets& offsets,
                             const std::atomic<bool>* cancel, const std::function<void(uint64_t)>& after_block,
                             uint64_t* dropped_out, const SplatRecordsHook& on_records) {
    if (dropped_out) *dropped_out = 0;
    if (cancelled(cancel)) return {};
    uint64_t expected = 0;
    const long here = std::ftell(file);
    const uint64_t size = file_size_of(file);
    const uint64_t available = here >= 0 && uint64_t(here) <= size ? size - uint64_t(here) : 0;
    // Check the claimed size against the file before allocating anything.
    if (__builtin_mul_overflow(count, uint64_t(stride), &expected) || expected > available) {
        log_error("  PLY body read truncated (" + std::to_string(available) + "/" +
                  (expected ? std::to_string(expected) : std::string("overflow")) + ")");
        return {};
    }
    FastContext c;
    c.stride = stride;
    for (int i = 0; i < 14; ++i) {
        auto it = offsets.find(kRequired[i]);
        if (it == offsets.end()) {
            log_error("  PLY fast: missing required vertex property.");
            return {};
        }
        c.at[i] = it->second;
    }
    int k_rest = 0;
    for (; k_rest < 45; ++k_rest) {
        auto it = offsets.find(rest_name(k_rest));
        if (it == offsets.end()) break;
        c.rest[k_rest] = it->second;
    }
    int32_t degree = sh_degree_for_rest_count(k_rest);
    if (degree == 0 && k_rest != 0)
        log_error("  PLY: " + std::to_string(k_rest) + " f_rest properties is not a known SH layout; ignoring SH");
    c.m = degree ? k_rest / 3 : 0;

    // The body comes in pieces of kPieceBytes, read on this thread into a
    // ring of small buffers, and each piece's whole records are converted
    // on the other cores straight into the output while the next pieces are
    // read. A record cut by a piece's end is carried over to the front of
    // the next buffer. So the body is copied once, from the file into a
    // buffer that stays in the cache, and is never held whole in memory.
    // The cancel flag is looked at, and after_block told, once per block of
    // kPlyBodyBlockBytes, as the other readers do.
    constexpr size_t kPieceBytes = size_t(8) << 20;
    constexpr int kRing = 3;
    const size_t n = size_t(count);
    SplatSet out;
    c.out = &out;
    const size_t piece = size_t(std::min<uint64_t>(kPieceBytes, expected));
    BodyBuffer buffers[kRing] = {BodyBuffer(piece + stride), BodyBuffer(piece + stride), BodyBuffer(piece + stride)};
    tbb::task_group outputs, converting[kRing];
    // The output lists are sized while the first pieces come in: both cost
    // mostly first touches of fresh memory.
    outputs.run([&] { size_on_huge_pages(out.splats, n); });
    if (degree > 0) outputs.run([&] { size_on_huge_pages(out.sh, n); });
    std::atomic<uint64_t> dropped{0};
    auto convert = [&](const unsigned char* records, size_t first, size_t how_many) {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, how_many, 1024),
                          [&, records, first](const tbb::blocked_range<size_t>& r) {
                              // A cancel during the conversion skips what is left of it.
                              if (cancelled(cancel)) return;
                              uint64_t gone = 0;
                              for (size_t i = r.begin(); i != r.end(); ++i)
                                  gone += !convert_ply_splat_record(c, records + i * stride, first + i);
                              if (gone) dropped.fetch_add(gone, std::memory_order_relaxed);
                              if (on_records) on_records(out, first + r.begin(), r.size());
                          });
    };
    uint64_t got = 0;
    const unsigned char* carry = nullptr;  // the start of a cut record at the end of the last piece
    size_t carried = 0;                    // and its length
    size_t next_record = 0;                // the first record not yet handed to a conversion
    bool outputs_ready = false, short_read = false;
    for (int ring = 0; got < expected && !short_read;) {
        if (cancelled(cancel)) break;
        const uint64_t block_end = std::min<uint64_t>(expected, got + kPlyBodyBlockBytes);
        while (got < block_end) {
            converting[ring].wait();  // the piece read kRing pieces ago is done with this buffer
            unsigned char* buf = buffers[ring].data;
            if (carried) std::memmove(buf, carry, carried);
            const size_t want = size_t(std::min<uint64_t>(piece, block_end - got));
            const size_t read = std::fread(buf + carried, 1, want, file);
            got += read;
            if (read != want) {
                short_read = true;
                break;
            }
            const size_t bytes = carried + read;
            const size_t whole = bytes / stride;
            if (!outputs_ready) {
                outputs.wait();
                outputs_ready = true;
            }
            converting[ring].run([&, buf, first = next_record, whole] { convert(buf, first, whole); });
            next_record += whole;
            carry = buf + whole * stride;
            carried = bytes - whole * stride;
            ring = (ring + 1) % kRing;
        }
        if (!short_read && after_block) after_block(got);
    }
    outputs.wait();
    for (tbb::task_group& g : converting) g.wait();
    if (cancelled(cancel)) return {};
    if (got != expected) {
        log_error("  PLY body read truncated (" + std::to_string(got) + "/" + std::to_string(expected) + ")");
        return {};
    }
    out.shDegree = degree;
    if (dropped.load() > 0) drop_marked_records(out);
    if (dropped_out) *dropped_out = dropped.load();
    if (out.splats.empty()) out.shDegree = 0;
    return out;
}

SplatSet read_splat_ply_general(const std::string& path, const std::atomic<bool>* cancel, uint64_t* dropped_out) {
    if (dropped_out) *dropped_out = 0;
    PlyFile ply;
    if (!read_ply_cancellable(path, cancel, ply) || cancelled(cancel)) return {};
    const PlyElement* vertex = ply.find("vertex");
    if (!vertex) {
        log_error("PLY has no vertex element.");
        return {};
    }
    std::vector<std::vector<float>> cols(14);
    for (int i = 0; i < 14; ++i) cols[size_t(i)] = ply_property_values<float>(*vertex, kRequired[i]);
    int k_rest = 0;
    while (k_rest < 45 && vertex->find(rest_name(k_rest))) ++k_rest;
    const int32_t degree = sh_degree_for_rest_count(k_rest);
    const int m = degree ? k_rest / 3 : 0;
    std::vector<std::vector<float>> rest(size_t(degree ? k_rest : 0));
    for (size_t i = 0; i < rest.size(); ++i) rest[i] = ply_property_values<float>(*vertex, rest_name(int(i)));
    if (cancelled(cancel)) return {};

    const size_t n = cols[0].size();
    SplatSet out;
    out.splats.resize(n);
    if (degree > 0) out.sh.resize(n);
    out.shDegree = degree;
    size_t dropped = 0;
    for (size_t i = 0; i < n; ++i) {
        float vals[14];
        bool finite = true;
        for (int p = 0; p < 14; ++p) {
            vals[p] = cols[size_t(p)][i];
            finite &= finite_bits(vals[p]);
        }
        fill_splat_record(out.splats[i], vals);
        for (int ch = 0; ch < 3 && m; ++ch)
            for (int k = 0; k < m; ++k) {
                const float value = rest[size_t(ch * m + k)][i];
                finite &= finite_bits(value);
                float_to_sh_half(out.sh[i], k, ch, value);
            }
        dropped += !keep_record(out.splats[i], finite);
    }
    if (dropped > 0) drop_marked_records(out);
    if (out.splats.empty()) out.shDegree = 0;
    if (dropped_out) *dropped_out = dropped;
    return out;
}

// Opens the file and reads what its header tells the splat readers; false
// (logged) when it cannot be opened. A header that does not parse leaves the
// scan at its defaults, which sends the readers down the general path.
bool open_and_scan(const std::string& path, glm::dvec3* origin, FilePtr& f, SplatHeaderScan& scan,
                   uint64_t& body_offset) {
    if (origin) *origin = glm::dvec3(0.0);
    f = open_file(path);
    if (!f) {
        log_error("  Cannot open: " + path);
        return false;
    }
    PlyFile header;
    std::string error;
    if (read_ply_header(f.get(), header, body_offset, error)) scan = scan_splat_header(header);
    if (origin && scan.has_origin) *origin = scan.origin;
    return true;
}

namespace {

// "  Done loading N splats (SH degree D)." with the records that were
// dropped, if any.
void log_done(const SplatSet& set, uint64_t dropped) {
    std::string line = "  Done loading " + std::to_string(set.splats.size()) + " splats (SH degree " +
                       std::to_string(set.shDegree) + ")";
    if (dropped > 0) line += "; dropped " + std::to_string(dropped) + " with values that are not finite";
    log_line(line + ".");
}

}  // namespace

SplatSet load_splat_ply(const std::string& path, glm::dvec3* origin, const std::atomic<bool>* cancel,
                        const std::function<void(uint64_t count, bool with_sh)>& on_header,
                        const SplatRecordsHook& on_records) {
    log_line("Loading: " + path);
    FilePtr f(nullptr, &std::fclose);
    SplatHeaderScan scan;
    uint64_t body_offset = 0;
    if (!open_and_scan(path, origin, f, scan, body_offset)) return {};
    // Only a count the fast reader will read is announced: the caller makes
    // storage for it, and a header may claim more than its file holds.
    uint64_t claimed = 0;
    const uint64_t size = file_size_of(f.get());
    const bool body_holds = scan.fast && !__builtin_mul_overflow(scan.count, uint64_t(scan.stride), &claimed) &&
                            body_offset <= size && claimed <= size - body_offset;
    if (on_header && scan.count > 0 && body_holds) {
        int rest = 0;
        while (rest < 45 && scan.offsets.count(rest_name(rest))) ++rest;
        on_header(scan.count, sh_degree_for_rest_count(rest) > 0);
    }
    uint64_t dropped = 0;
    if (scan.fast) {
        log_line("  Splat count: " + std::to_string(scan.count) + "  (binary stride=" + std::to_string(scan.stride) +
                 "B)");
        SplatSet out =
            read_splat_ply_fast(f.get(), scan.count, scan.stride, scan.offsets, cancel, {}, &dropped, on_records);
        f.reset();
        if (cancelled(cancel)) {
            // Stopped on purpose: reading the file again would only wait longer.
            log_line("  Load cancelled.");
            return {};
        }
        // Every record read but none with finite values is a result too:
        // the other reader would only find the same.
        if (!out.splats.empty() || dropped > 0) {
            log_done(out, dropped);
            return out;
        }
        log_line("  Fast load failed, using the general PLY reader.");
        if (on_records) on_records(SplatSet{}, 0, 0);
    } else {
        f.reset();
        log_line("  Using the general PLY reader.");
    }
    SplatSet out = read_splat_ply_general(path, cancel, &dropped);
    if (dropped > 0) log_done(out, dropped);
    return out;
}

namespace {

// Removes the positions with a coordinate that is not finite; returns how
// many went.
size_t drop_non_finite(std::vector<glm::vec3>& positions) {
    const auto end = std::remove_if(positions.begin(), positions.end(), [](const glm::vec3& p) {
        return !finite_bits(p.x) || !finite_bits(p.y) || !finite_bits(p.z);
    });
    const size_t dropped = size_t(positions.end() - end);
    positions.erase(end, positions.end());
    return dropped;
}

void log_positions_done(const std::vector<glm::vec3>& positions, size_t dropped) {
    std::string line = "  Done loading " + std::to_string(positions.size()) + " positions";
    if (dropped > 0) line += "; dropped " + std::to_string(dropped) + " with values that are not finite";
    log_line(line + ".");
}

}  // namespace

std::vector<glm::vec3> read_ply_positions(const std::string& path, glm::dvec3* origin,
                                          const std::atomic<bool>* cancel) {
    log_line("Loading positions: " + path);
    FilePtr f(nullptr, &std::fclose);
    SplatHeaderScan scan;
    uint64_t body_offset = 0;
    if (!open_and_scan(path, origin, f, scan, body_offset)) return {};
    if (scan.fast) {
        auto ix = scan.offsets.find("x"), iy = scan.offsets.find("y"), iz = scan.offsets.find("z");
        if (ix == scan.offsets.end() || iy == scan.offsets.end() || iz == scan.offsets.end()) {
            log_error("  PLY missing x/y/z float properties.");
            return {};
        }
        const size_t stride = scan.stride;
        const uint64_t chunk = std::max<uint64_t>(1, (16u << 20) / stride);
        const uint64_t size = file_size_of(f.get());
        const uint64_t available = body_offset <= size ? size - body_offset : 0;
        // Whole vertices the file really holds; a short file is reported at
        // the chunk that would come up short, before anything is allocated.
        const uint64_t whole = available / stride;
        if (whole < scan.count) {
            log_error("  PLY body read truncated at vertex " + std::to_string(whole / chunk * chunk));
            return {};
        }
        std::vector<glm::vec3> out(size_t(scan.count));
        std::vector<unsigned char> buffer(size_t(std::min(chunk, scan.count)) * stride);
        for (uint64_t first = 0; first < scan.count; first += chunk) {
            if (cancelled(cancel)) return {};
            const size_t n = size_t(std::min(chunk, scan.count - first));
            if (std::fread(buffer.data(), stride, n, f.get()) != n) {
                log_error("  PLY body read truncated at vertex " + std::to_string(first));
                return {};
            }
            for (size_t i = 0; i < n; ++i) {
                const unsigned char* v = buffer.data() + i * stride;
                out[size_t(first) + i] =
                    glm::vec3(load_le_float(v + ix->second), load_le_float(v + iy->second), load_le_float(v + iz->second));
            }
        }
        const size_t dropped = drop_non_finite(out);
        log_positions_done(out, dropped);
        return out;
    }
    f.reset();
    try {
        PlyFile ply;
        if (!read_ply_cancellable(path, cancel, ply) || cancelled(cancel)) return {};
        const PlyElement* vertex = ply.find("vertex");
        if (!vertex) return {};
        const std::vector<float> x = ply_property_values<float>(*vertex, "x");
        const std::vector<float> y = ply_property_values<float>(*vertex, "y");
        const std::vector<float> z = ply_property_values<float>(*vertex, "z");
        std::vector<glm::vec3> out(x.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = glm::vec3(x[i], y[i], z[i]);
        const size_t dropped = drop_non_finite(out);
        if (dropped > 0) log_positions_done(out, dropped);
        return out;
    } catch (const std::exception& e) {
        log_error(std::string("  positions fallback failed: ") + e.what());
        return {};
    }
}

PlyBlockRead read_ply_in_blocks(std::FILE* file, uint64_t file_size, const std::atomic<bool>* cancel, PlyFile& out) {
    if (cancelled(cancel)) return PlyBlockRead::Cancelled;
    PlyFile ply;
    uint64_t body = 0;
    std::string error;
    if (!read_ply_header(file, ply, body, error) || body > file_size || ply.format == PlyFormat::Ascii)
        return PlyBlockRead::UseLibrary;
    // Only when every row has the same size and the whole body is there:
    // then the library would read exactly count * stride bytes per element,
    // in element order, and succeed.
    uint64_t need = 0;
    for (const PlyElement& e : ply.elements) {
        uint64_t bytes = 0;
        if (e.has_lists() || __builtin_mul_overflow(e.count, uint64_t(e.stride), &bytes) ||
            __builtin_add_overflow(need, bytes, &need))
            return PlyBlockRead::UseLibrary;
    }
    if (need > file_size - body) return PlyBlockRead::UseLibrary;
    const bool swap = (ply.format == PlyFormat::BinaryBigEndian) == (std::endian::native == std::endian::little);
    for (PlyElement& e : ply.elements) {
        if (e.stride == 0) continue;
        e.rows.assign(size_t(e.count) * e.stride, 0);
        if (read_in_blocks(file, e.rows.data(), e.rows.size(), cancel) != e.rows.size())
            return cancelled(cancel) ? PlyBlockRead::Cancelled : PlyBlockRead::UseLibrary;
        if (!swap) continue;
        for (size_t r = 0; r < e.rows.size(); r += e.stride)
            for (const PlyProperty& p : e.properties)
                std::reverse(e.rows.data() + r + p.offset, e.rows.data() + r + p.offset + ply_type_bytes(p.type));
    }
    out = std::move(ply);
    return PlyBlockRead::Done;
}

bool read_ply_cancellable(const std::string& path, const std::atomic<bool>* cancel, PlyFile& file) {
    // Without a flag nothing can stop the read: the library's own reader.
    if (!cancel) {
        file = read_ply(path);
        return true;
    }
    if (cancelled(cancel)) return false;
    PlyBlockRead how = PlyBlockRead::UseLibrary;
    if (FilePtr f = open_file(path)) {
        // The library refuses anything but a regular file; so does it here.
        struct stat st{};
        if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode))
            how = read_ply_in_blocks(f.get(), uint64_t(st.st_size), cancel, file);
    }
    if (how == PlyBlockRead::Cancelled) return false;
    if (how == PlyBlockRead::UseLibrary) file = read_ply(path);
    return true;
}
