#include "render/splat_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "platform/log.h"
#include "render/gl_functions.h"
#include "render/splat_shaders.h"

namespace {

// Splats per staging chunk where a buffer cannot be mapped: the uploads go
// through one array of this many elements instead of a copy of the whole
// list.
constexpr size_t kUploadChunk = size_t(1) << 18;

bool gl_ready(const SplatRenderer& r) { return r.geometry_buffer != 0 && gl_functions.glBufferData != nullptr; }

uint8_t unit_to_byte(float c) { return uint8_t(int(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f)); }

// Gives the buffer bound to GL_ARRAY_BUFFER n elements of T, written by
// fill(out, first, count) for elements [first, first + count), on every
// core: straight into the buffer's memory where the driver maps it (no
// staging copy, no second pass), else through a staging array chunk by
// chunk. A driver that loses a mapped buffer's contents (glUnmapBuffer
// false) gets them again the staged way.
template <class T, class Fill>
void fill_array_buffer(size_t n, GLenum usage, bool storage_ready, Fill&& fill) {
    const GlFunctionTable& gl = gl_functions;
    const size_t bytes = n * sizeof(T);
    // Storage made ahead (at least n elements) is written over; otherwise
    // the buffer gets storage for exactly n.
    if (!storage_ready) gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, usage);
    if (n == 0) return;
    constexpr size_t kGrain = size_t(1) << 14;
    if (gl.glMapBufferRange != nullptr && gl.glUnmapBuffer != nullptr) {
        const GLbitfield access =
            GL_MAP_WRITE_BIT | (storage_ready ? GL_MAP_INVALIDATE_RANGE_BIT : GL_MAP_INVALIDATE_BUFFER_BIT);
        if (void* mapped = gl.glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), access)) {
            T* out = static_cast<T*>(mapped);
            tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kGrain), [&](const tbb::blocked_range<size_t>& b) {
                fill(out + b.begin(), b.begin(), b.size());
            });
            if (gl.glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE) return;
        }
    }
    std::vector<T> staging(std::min(n, kUploadChunk));
    for (size_t first = 0; first < n; first += kUploadChunk) {
        const size_t count = std::min(kUploadChunk, n - first);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kGrain), [&](const tbb::blocked_range<size_t>& b) {
            fill(staging.data() + b.begin(), first + b.begin(), b.size());
        });
        gl.glBufferSubData(GL_ARRAY_BUFFER, GLintptr(first * sizeof(T)), GLsizeiptr(count * sizeof(T)), staging.data());
    }
}

// A software rasteriser keeps every buffer in host memory, allocating and
// clearing it when the buffer gets its storage (for the hundreds of
// megabytes of a large list, one thread faulting in and zeroing every
// 4 KiB page takes longer than reading the file). Where it takes host memory
// of ours as a buffer's storage (GL_AMD_pinned_memory), the storage made
// ahead is memory we map on huge pages, and the threads that write the
// texels are the ones that first touch it. A graphics card draws from its
// own memory instead and gets ordinary storage.
constexpr GLenum kPinnedMemoryTarget = 0x9160;  // GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD

struct HostStorage {
    void* data = nullptr;
    size_t room = 0;  // mapped bytes
};
// Main thread: the buffers whose storage is host memory of ours, by name.
std::unordered_map<uint32_t, HostStorage> host_storage;

bool host_storage_usable() {
    const GlFunctionTable& gl = gl_functions;
    if (gl.glGetString == nullptr || gl.glGetStringi == nullptr || gl.glGetIntegerv == nullptr) return false;
    const char* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    if (renderer == nullptr || (std::strstr(renderer, "llvmpipe") == nullptr && std::strstr(renderer, "softpipe") == nullptr))
        return false;
    GLint count = 0;
    gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(gl.glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (name != nullptr && std::strcmp(name, "GL_AMD_pinned_memory") == 0) return true;
    }
    return false;
}

// A buffer whose storage is bytes of fresh host memory; 0 when the driver
// refuses it.
uint32_t make_host_storage(size_t bytes) {
    const GlFunctionTable& gl = gl_functions;
    constexpr size_t kHuge = size_t(2) << 20;
    const size_t room = (std::max<size_t>(bytes, 1) + kHuge - 1) & ~(kHuge - 1);
    void* data = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return 0;
    ::madvise(data, room, MADV_HUGEPAGE);
    uint32_t name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(kPinnedMemoryTarget, name);
    gl.glBufferData(kPinnedMemoryTarget, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    gl.glBindBuffer(kPinnedMemoryTarget, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteBuffers(1, &name);
        ::munmap(data, room);
        return 0;
    }
    host_storage[name] = HostStorage{data, room};
    return name;
}

void* host_storage_of(uint32_t name) {
    const auto it = host_storage.find(name);
    return it == host_storage.end() ? nullptr : it->second.data;
}

// Every buffer of the renderer goes through here: memory of ours under a
// buffer is given back once the buffer is gone and no draw still reads it.
void delete_buffer(uint32_t& name) {
    if (name != 0) {
        gl_functions.glDeleteBuffers(1, &name);
        const auto it = host_storage.find(name);
        if (it != host_storage.end()) {
            if (gl_functions.glFinish) gl_functions.glFinish();
            ::munmap(it->second.data, it->second.room);
            host_storage.erase(it);
        }
    }
    name = 0;
}

// A buffer about to get storage from the driver (glBufferData) that has
// ours: a new name takes its place, and ours goes.
void take_driver_storage(uint32_t& name) {
    if (name == 0 || host_storage.count(name) == 0) return;
    delete_buffer(name);
    gl_functions.glGenBuffers(1, &name);
}

// A buffer with storage for bytes, made now.
uint32_t make_storage(size_t bytes, GLenum usage) {
    const GlFunctionTable& gl = gl_functions;
    uint32_t name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, usage);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    return name;
}

void release_sh_spare(SplatRenderer& r) {
    delete_buffer(r.sh_spare);
    r.sh_spare_count = 0;
    r.sh_spare_filled = false;
}

// The base colour of a record as the colour buffer holds it.
inline void base_color_bytes(const SplatRecord& s, uint8_t out[4]) {
    out[0] = unit_to_byte(s.color.r * 0.2820948f + 0.5f);
    out[1] = unit_to_byte(s.color.g * 0.2820948f + 0.5f);
    out[2] = unit_to_byte(s.color.b * 0.2820948f + 0.5f);
    out[3] = 255;
}

// A record's block as the SH buffer holds it: the stored coefficients with
// the unclamped base colour in halves 45..47.
inline void sh_texel_block(const SplatSH& block, const SplatRecord& s, SplatSH& out) {
    out = block;
    const glm::vec3 dc = s.color * 0.2820948f + 0.5f;
    out.half[45] = float_to_half(dc.r);
    out.half[46] = float_to_half(dc.g);
    out.half[47] = float_to_half(dc.b);
}

// The rule by which set_splats takes a reserve over: room for the list, and
// no more than an eighth of it left empty (what the import's culling may
// leave).
bool splat_upload_reserve_takes_list(const SplatUploadReserve& reserve, size_t n) {
    return reserve.geometry != 0 && n > 0 && n <= reserve.count && n >= reserve.count - reserve.count / 8;
}

// Closes the reserve's mapping and unmaps its buffers; false when the driver
// lost what was written into any of them.
bool unmap_reserve(SplatUploadReserve& reserve) {
    if (!reserve.mapping) return true;
    reserve.mapping->close();
    const GlFunctionTable& gl = gl_functions;
    bool intact = true;
    const std::pair<uint32_t, const void*> mapped[3] = {{reserve.geometry, reserve.mapping->geometry},
                                                        {reserve.colors, reserve.mapping->colors},
                                                        {reserve.sh, reserve.mapping->sh}};
    for (const auto& [name, memory] : mapped) {
        if (name == 0 || memory == nullptr || host_storage_of(name) != nullptr) continue;
        gl.glBindBuffer(GL_ARRAY_BUFFER, name);
        intact = gl.glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE && intact;
    }
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    reserve.mapping.reset();
    return intact;
}

// One splat's texels in the colour and the geometry buffers.
struct Rgba8 {
    uint8_t c[4];
};
struct GeometryTexels {
    float f[12];
};
static_assert(sizeof(Rgba8) == 4 && sizeof(GeometryTexels) == 48, "the buffers' element sizes");

void make_buffer_texture(uint32_t& buffer, uint32_t& texture) {
    gl_functions.glGenBuffers(1, &buffer);
    gl_functions.glGenTextures(1, &texture);
}

void attach_buffer_texture(uint32_t texture, GLenum format, uint32_t buffer) {
    gl_functions.glBindTexture(GL_TEXTURE_BUFFER, texture);
    gl_functions.glTexBuffer(GL_TEXTURE_BUFFER, format, buffer);
    gl_functions.glBindTexture(GL_TEXTURE_BUFFER, 0);
}

void set_sampler(uint32_t program, const char* name, int unit) {
    gl_functions.glUseProgram(program);
    gl_functions.glUniform1i(gl_functions.glGetUniformLocation(program, name), unit);
}

SplatUniforms uniforms_by_name(uint32_t program) {
    static constexpr std::pair<int32_t SplatUniforms::*, const char*> kNames[] = {
        {&SplatUniforms::view, "u_view"},         {&SplatUniforms::view_proj, "u_view_proj"},
        {&SplatUniforms::viewport, "u_viewport"}, {&SplatUniforms::focal, "u_focal"},
        {&SplatUniforms::max_radius, "u_max_radius"}, {&SplatUniforms::sh_degree, "u_sh_degree"},
        {&SplatUniforms::cam_pos, "u_cam_pos"},   {&SplatUniforms::xf, "u_xf"},
        {&SplatUniforms::xf_begin, "u_xf_begin"}, {&SplatUniforms::xf_end, "u_xf_end"},
    };
    SplatUniforms u;
    for (const auto& [field, name] : kNames) u.*field = gl_functions.glGetUniformLocation(program, name);
    return u;
}

// The compute pre-pass: a failure only turns that path off, silently for
// the link (the log line says which path draws).
void build_prepass(SplatRenderer& r) {
    const GlFunctionTable& gl = gl_functions;
    GLuint shader = compile_shader(GL_COMPUTE_SHADER, prepass_compute_source());
    if (shader != 0) {
        GLuint program = gl.glCreateProgram();
        gl.glAttachShader(program, shader);
        gl.glLinkProgram(program);
        gl.glDeleteShader(shader);
        GLint ok = GL_FALSE;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok == GL_TRUE) r.prepass_program = program;
        else gl.glDeleteProgram(program);
    }
    if (r.prepass_program != 0) {
        r.prepass_draw_program = link_program(prepass_vertex_source(), splat_fragment_source());
        if (r.prepass_draw_program == 0) delete_lighting_program(r.prepass_program);
    }
    if (r.prepass_program != 0 && r.prepass_draw_program != 0) {
        set_sampler(r.prepass_program, "u_geom", 0);
        set_sampler(r.prepass_program, "u_colors", 1);
        set_sampler(r.prepass_program, "u_sh", 2);
        gl.glUseProgram(0);
        gl.glGenBuffers(1, &r.prepass_buffer);
    }
}

}  // namespace

bool init_splat_renderer(SplatRenderer& r) {
    const GlFunctionTable& gl = gl_functions;
    if (r.splat_program == 0) r.splat_program = link_program(splat_vertex_source(), splat_fragment_source());
    if (r.splat_program == 0) return false;
    if (r.flat_program == 0) r.flat_program = link_program(flat_vertex_source(), flat_fragment_source());
    if (r.flat_program == 0) return false;
    if (r.points_program == 0) r.points_program = link_program(points_vertex_source(), points_fragment_source());
    if (r.points_program == 0) return false;

    if (r.prepass_program == 0) build_prepass(r);
    log_line(std::string("[renderer] splat pre-pass: ") + (r.prepass_program != 0 ? "on" : "off (vertex shader path)"));

    auto loc = [&](uint32_t p, const char* name) { return gl.glGetUniformLocation(p, name); };
    r.splat_uniforms = uniforms_by_name(r.splat_program);
    if (r.prepass_program != 0) {
        r.prepass_uniforms = uniforms_by_name(r.prepass_program);
        r.prepass_count = loc(r.prepass_program, "u_count");
        r.prepass_draw_viewport = loc(r.prepass_draw_program, "u_viewport");
    }
    r.points_xf = loc(r.points_program, "u_xf");
    r.points_xf_begin = loc(r.points_program, "u_xf_begin");
    r.points_xf_end = loc(r.points_program, "u_xf_end");
    r.points_view_proj = loc(r.points_program, "u_view_proj");
    r.points_point_size = loc(r.points_program, "u_point_size");
    r.flat_vp = loc(r.flat_program, "u_vp");
    r.flat_color = loc(r.flat_program, "u_color");
    r.splat_clip = get_clip_uniform_locations(r.splat_program);
    r.points_clip = get_clip_uniform_locations(r.points_program);
    if (r.prepass_program != 0) r.prepass_clip = get_clip_uniform_locations(r.prepass_program);

    set_sampler(r.splat_program, "u_geom", 0);
    set_sampler(r.splat_program, "u_colors", 1);
    set_sampler(r.splat_program, "u_sh", 2);
    set_sampler(r.points_program, "u_geom", 0);
    set_sampler(r.points_program, "u_colors", 1);
    gl.glUseProgram(0);

    if (r.flat_vao == 0) {
        gl.glGenVertexArrays(1, &r.flat_vao);
        gl.glGenBuffers(1, &r.flat_buffer);
        gl.glBindVertexArray(r.flat_vao);
        gl.glBindBuffer(GL_ARRAY_BUFFER, r.flat_buffer);
        gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        gl.glEnableVertexAttribArray(0);
    }
    if (r.splat_vao == 0) {
        gl.glGenBuffers(1, &r.index_buffer);
        gl.glGenVertexArrays(1, &r.splat_vao);
        gl.glBindVertexArray(r.splat_vao);
        gl.glBindBuffer(GL_ARRAY_BUFFER, r.index_buffer);
        gl.glVertexAttribIPointer(0, 1, GL_INT, 4, nullptr);
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribDivisor(0, 1);  // one instance per splat
        gl.glGenVertexArrays(1, &r.points_vao);
        gl.glBindVertexArray(r.points_vao);
        gl.glVertexAttribIPointer(0, 1, GL_INT, 4, nullptr);
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribDivisor(0, 0);  // one point per entry
    }
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (r.geometry_buffer == 0) make_buffer_texture(r.geometry_buffer, r.geometry_texture);
    if (r.color_buffer == 0) make_buffer_texture(r.color_buffer, r.color_texture);

    // A list handed over before the GPU objects existed is uploaded now.
    if (!r.store.splats.empty()) {
        SplatSet waiting = std::move(r.store);
        set_splats(r, std::move(waiting));
    }
    start_splat_sort_thread(r);
    return true;
}

bool SplatUploadMapping::enter() {
    writers.fetch_add(1);
    if (!closed.load()) return true;
    writers.fetch_sub(1);
    return false;
}

void SplatUploadMapping::close() {
    closed.store(true);
    // A writer that entered before the close finishes its range (a few
    // thousand splats); one that comes after sees the close and leaves.
    while (writers.load() != 0) std::this_thread::yield();
}

namespace {

#if defined(__SSE2__)
// Four records at once, lane j holding record j. Every step is the
// single-precision operation of the one-record forms (build_splat_geometry,
// base_color_bytes, float_to_half), in the same order, so both give the same
// bits.

// Float `field` (0..13 in the record's layout) of records s[0..3].
inline __m128 lanes(const SplatRecord* s, int field) {
    const float* f = &s[0].position.x;
    return _mm_set_ps(f[42 + field], f[28 + field], f[14 + field], f[field]);
}

inline __m128 select_ps(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// The geometry texels of records s[0..3]: out[3j .. 3j + 2] are record j's.
void geometry_x4(const SplatRecord* s, __m128 out[12]) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    __m128 x = lanes(s, 3), y = lanes(s, 4), z = lanes(s, 5), w = lanes(s, 6);
    const __m128 len = _mm_sqrt_ps(
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)), _mm_mul_ps(w, w)));
    // Greater than 0 and finite; a NaN fails both.
    const __m128 usable = _mm_and_ps(_mm_cmpgt_ps(len, zero), _mm_cmplt_ps(len, _mm_set1_ps(INFINITY)));
    x = select_ps(usable, _mm_div_ps(x, len), zero);
    y = select_ps(usable, _mm_div_ps(y, len), zero);
    z = select_ps(usable, _mm_div_ps(z, len), zero);
    w = select_ps(usable, _mm_div_ps(w, len), one);
    auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    auto twice_sum = [&](__m128 a, __m128 b) { return mul(two, _mm_add_ps(a, b)); };
    auto twice_diff = [&](__m128 a, __m128 b) { return mul(two, _mm_sub_ps(a, b)); };
    const __m128 r[3][3] = {
        {_mm_sub_ps(one, twice_sum(mul(y, y), mul(z, z))), twice_diff(mul(x, y), mul(w, z)), twice_sum(mul(x, z), mul(w, y))},
        {twice_sum(mul(x, y), mul(w, z)), _mm_sub_ps(one, twice_sum(mul(x, x), mul(z, z))), twice_diff(mul(y, z), mul(w, x))},
        {twice_diff(mul(x, z), mul(w, y)), twice_sum(mul(y, z), mul(w, x)), _mm_sub_ps(one, twice_sum(mul(x, x), mul(y, y)))}};
    const __m128 sx = lanes(s, 7), sy = lanes(s, 8), sz = lanes(s, 9);
    const __m128 s2[3] = {mul(sx, sx), mul(sy, sy), mul(sz, sz)};
    auto cov = [&](int a, int b) {
        return _mm_add_ps(_mm_add_ps(mul(mul(s2[0], r[a][0]), r[b][0]), mul(mul(s2[1], r[a][1]), r[b][1])),
                          mul(mul(s2[2], r[a][2]), r[b][2]));
    };
    __m128 p0 = lanes(s, 0), p1 = lanes(s, 1), p2 = lanes(s, 2), p3 = lanes(s, 10);
    __m128 c0 = cov(0, 0), c1 = cov(0, 1), c2 = cov(0, 2), c3 = cov(1, 1);
    __m128 d0 = cov(1, 2), d1 = cov(2, 2), d2 = zero, d3 = zero;
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
    const __m128 rows[3][4] = {{p0, p1, p2, p3}, {c0, c1, c2, c3}, {d0, d1, d2, d3}};
    for (int j = 0; j < 4; ++j)
        for (int t = 0; t < 3; ++t) out[3 * j + t] = rows[t][j];
}

// The base colour bytes of records s[0..3] from their unclamped base
// colours (f_dc * 0.2820948 + 0.5, one channel a vector): 16 bytes, record 0
// first. A NaN gives 0, as the one-record form's conversion does.
__m128i color_bytes_x4(const __m128 dc[3]) {
    __m128i rgba = _mm_set1_epi32(int32_t(0xFF000000u));
    for (int c = 0; c < 3; ++c) {
        const __m128 unit = _mm_min_ps(_mm_max_ps(dc[c], _mm_setzero_ps()), _mm_set1_ps(1.0f));
        const __m128i byte = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(unit, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
        rgba = _mm_or_si128(rgba, _mm_slli_epi32(byte, 8 * c));
    }
    return rgba;
}

// float_to_half on four lanes whose halves are normal numbers or overflow
// to infinity; false, with nothing written, when a lane's half would be zero
// or subnormal, or the lane is infinite or NaN (the caller converts those
// one at a time).
bool halves_x4(__m128 v, uint32_t out[4]) {
    const __m128i bits = _mm_castps_si128(v);
    const __m128i exponent = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff));
    const __m128i other = _mm_or_si128(_mm_cmplt_epi32(exponent, _mm_set1_epi32(113)),
                                       _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0xff)));
    if (_mm_movemask_epi8(other) != 0) return false;
    const __m128i mantissa = _mm_and_si128(bits, _mm_set1_epi32(0x7fffff));
    // The rebiased exponent above the mantissa, rounded at bit 12 (a carry out
    // of the mantissa raises the exponent, as it must), then shifted down.
    const __m128i wide = _mm_or_si128(_mm_slli_epi32(_mm_sub_epi32(exponent, _mm_set1_epi32(112)), 23), mantissa);
    __m128i half = _mm_srli_epi32(_mm_add_epi32(wide, _mm_slli_epi32(_mm_and_si128(mantissa, _mm_set1_epi32(0x1000)), 1)), 13);
    const __m128i overflow = _mm_cmpgt_epi32(half, _mm_set1_epi32(0x7bff));
    half = _mm_or_si128(_mm_andnot_si128(overflow, half), _mm_and_si128(overflow, _mm_set1_epi32(0x7c00)));
    half = _mm_or_si128(half, _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000)));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), half);
    return true;
}
#endif

}  // namespace

void write_splat_texels(const SplatSet& list, size_t first, size_t count, const SplatUploadMapping& m) {
    if (first >= m.count || first >= list.splats.size()) return;
    count = std::min({count, m.count - first, list.splats.size() - first});
    const SplatRecord* records = list.splats.data() + first;
    const bool with_sh = m.sh && list.sh.size() >= first + count;
#if defined(__SSE2__)
    // The storage is written once and never read here: the geometry and SH
    // texels are stored past the cache, so that no line of fresh storage is
    // read before it is written (and a graphics card's write-combined
    // mapping gets whole lines). Storage starts on a page, so every texel is
    // 16-byte aligned.
    if (m.geometry && (reinterpret_cast<uintptr_t>(m.geometry) & 15) == 0 &&
        (reinterpret_cast<uintptr_t>(m.sh) & 15) == 0) {
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            const SplatRecord* four = records + k;
            __m128 geometry[12];
            geometry_x4(four, geometry);
            float* out = m.geometry + 12 * (first + k);
            for (int v = 0; v < 12; ++v) _mm_stream_ps(out + 4 * v, geometry[v]);
            __m128 dc[3];
            for (int c = 0; c < 3; ++c)
                dc[c] = _mm_add_ps(_mm_mul_ps(lanes(four, 11 + c), _mm_set1_ps(0.2820948f)), _mm_set1_ps(0.5f));
            if (m.colors) _mm_storeu_si128(reinterpret_cast<__m128i*>(m.colors + 4 * (first + k)), color_bytes_x4(dc));
            if (with_sh) {
                alignas(16) uint32_t halves[3][4];
                for (int c = 0; c < 3; ++c)
                    if (!halves_x4(dc[c], halves[c])) {
                        alignas(16) float values[4];
                        _mm_store_ps(values, dc[c]);
                        for (int j = 0; j < 4; ++j) halves[c][j] = float_to_half(values[j]);
                    }
                for (int j = 0; j < 4; ++j) {
                    const auto* from = reinterpret_cast<const __m128i*>(list.sh.data() + first + k + j);
                    auto* to = reinterpret_cast<__m128i*>(m.sh + first + k + j);
                    for (int v = 0; v < 5; ++v) _mm_stream_si128(to + v, _mm_loadu_si128(from + v));
                    __m128i last = _mm_loadu_si128(from + 5);  // halves 40..47
                    last = _mm_insert_epi16(last, int(halves[0][j]), 5);
                    last = _mm_insert_epi16(last, int(halves[1][j]), 6);
                    last = _mm_insert_epi16(last, int(halves[2][j]), 7);
                    _mm_stream_si128(to + 5, last);
                }
            }
        }
        for (; k < count; ++k) {
            alignas(16) float texels[12];
            build_splat_geometry(records + k, 1, texels);
            float* out = m.geometry + 12 * (first + k);
            for (int v = 0; v < 3; ++v) _mm_stream_ps(out + 4 * v, _mm_load_ps(texels + 4 * v));
            if (m.colors) base_color_bytes(records[k], m.colors + 4 * (first + k));
            if (with_sh) {
                alignas(16) SplatSH block;
                sh_texel_block(list.sh[first + k], records[k], block);
                auto* to = reinterpret_cast<__m128i*>(m.sh + first + k);
                const auto* from = reinterpret_cast<const __m128i*>(&block);
                for (int v = 0; v < 6; ++v) _mm_stream_si128(to + v, _mm_load_si128(from + v));
            }
        }
        // Whoever this writer hands the storage to sees the streamed stores.
        _mm_sfence();
        return;
    }
#endif
    if (m.geometry) build_splat_geometry(records, count, m.geometry + 12 * first);
    if (m.colors)
        for (size_t k = 0; k < count; ++k) base_color_bytes(records[k], m.colors + 4 * (first + k));
    if (with_sh)
        for (size_t k = 0; k < count; ++k) sh_texel_block(list.sh[first + k], records[k], m.sh[first + k]);
}

int64_t max_texture_buffer_texels() {
    if (gl_functions.glGetIntegerv == nullptr) return 0;
    GLint limit = 0;
    gl_functions.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
    return limit > 0 ? int64_t(limit) : 0;
}

void build_splat_geometry(const SplatRecord* records, size_t count, float* out) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4, out += 48) {
        __m128 texels[12];
        geometry_x4(records + i, texels);
        for (int v = 0; v < 12; ++v) _mm_storeu_ps(out + 4 * v, texels[v]);
    }
#endif
    for (; i < count; ++i, out += 12) {
        const SplatRecord& s = records[i];
        float x = s.rotation.x, y = s.rotation.y, z = s.rotation.z, w = s.rotation.w;
        const float len = std::sqrt(x * x + y * y + z * z + w * w);
        if (len > 0.0f && std::isfinite(len)) {
            x /= len, y /= len, z /= len, w /= len;
        } else {
            // A zero quaternion would divide by zero and fill the covariance
            // with NaN: take it as no rotation instead.
            x = y = z = 0.0f;
            w = 1.0f;
        }
        const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                               {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                               {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
        const float s2[3] = {s.scale.x * s.scale.x, s.scale.y * s.scale.y, s.scale.z * s.scale.z};
        auto cov = [&](int a, int b) { return s2[0] * r[a][0] * r[b][0] + s2[1] * r[a][1] * r[b][1] + s2[2] * r[a][2] * r[b][2]; };
        out[0] = s.position.x;
        out[1] = s.position.y;
        out[2] = s.position.z;
        out[3] = s.opacity;
        out[4] = cov(0, 0);
        out[5] = cov(0, 1);
        out[6] = cov(0, 2);
        out[7] = cov(1, 1);
        out[8] = cov(1, 2);
        out[9] = cov(2, 2);
        out[10] = 0.0f;
        out[11] = 0.0f;
    }
}

std::vector<uint8_t> build_splat_colors(const SplatRenderer& r) {
    const std::vector<SplatRecord>& s = r.store.splats;
    std::vector<uint8_t> bytes(s.size() * 4);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.size(), size_t(1) << 16), [&](const tbb::blocked_range<size_t>& b) {
        for (size_t i = b.begin(); i < b.end(); ++i) base_color_bytes(s[i], &bytes[4 * i]);
    });
    return bytes;
}

void set_splats(SplatRenderer& r, const SplatSet& set) {
    SplatSet copy = set;
    set_splats(r, std::move(copy));
}

void upload_splat_store(SplatRenderer& r) {
    // Moved out and back in: set_splats must not be handed its own store.
    SplatSet current = std::move(r.store);
    set_splats(r, std::move(current));
}

void set_splats(SplatRenderer& r, SplatSet&& set) { set_splats(r, std::move(set), nullptr); }

void set_splats(SplatRenderer& r, SplatSet&& set, const glm::vec3* positions) {
    // The sort reads the positions below: stop it before they change.
    discard_sort_in_flight(r);

    r.store = std::move(set);
    const size_t n = r.store.splats.size();
    // Ten million splats take tens of milliseconds on one thread, and a bake
    // hands a new store over on every edit it commits: the lists are sized
    // side by side (growing one clears it on its own thread first) and
    // filled on every core.
    tbb::parallel_invoke(
        [&] {
            if (positions) {
                r.positions.assign(positions, positions + n);
                return;
            }
            r.positions.resize(n);
            tbb::parallel_for(tbb::blocked_range<size_t>(0, n, size_t(1) << 16), [&](const tbb::blocked_range<size_t>& b) {
                for (size_t i = b.begin(); i < b.end(); ++i) r.positions[i] = r.store.splats[i].position;
            });
        },
        [&] {
            r.front.resize(n);
            tbb::parallel_for(tbb::blocked_range<size_t>(0, n, size_t(1) << 16), [&](const tbb::blocked_range<size_t>& b) {
                std::iota(r.front.begin() + std::ptrdiff_t(b.begin()), r.front.begin() + std::ptrdiff_t(b.end()),
                          int32_t(b.begin()));
            });
        },
        [&] { r.sort.back.resize(n); }, [&] { r.depth_keys.resize(n); });

    r.splat_count = int32_t(n);
    r.front_count = int32_t(n);
    r.sort.back_count = 0;
    r.last_stride = 1;
    r.sort.resort_wanted = true;
    r.index_upload_needed = true;
    r.last_view = glm::mat4(0.0f);

    r.clip = ClipState{};
    r.color_override = false;
    release_sh_buffer(r);

    if (gl_ready(r)) {
        const GlFunctionTable& gl = gl_functions;
        const int64_t limit = max_texture_buffer_texels();
        if (limit > 0 && int64_t(3 * n) > limit)
            log_line("[renderer] WARNING: cloud needs " + std::to_string(3 * n) + " buffer texels but driver max is " +
                     std::to_string(limit) + " \u2014 splats will not render correctly on this GPU");

        // Storage made ahead for this list is taken over: the old list's
        // buffers go, the reserved ones take their place. A reserve still
        // lent to the threads writing the next list stays theirs.
        const bool lent = r.reserve.mapping && !r.reserve.mapping->closed.load();
        SplatUploadReserve reserve;
        if (!lent) std::swap(reserve, r.reserve);
        const bool reserved = !lent && splat_upload_reserve_takes_list(reserve, n);
        if (!reserved) {
            take_driver_storage(r.geometry_buffer);
            take_driver_storage(r.color_buffer);
        }
        // Texels written in place for exactly this list need no second pass,
        // unless the driver lost them when the buffers were unmapped.
        const bool intact = unmap_reserve(reserve);
        const bool prefilled = reserved && intact && reserve.filled_list == r.store.splats.data() &&
                               reserve.filled_count == n;
        release_sh_spare(r);
        if (reserved) {
            delete_buffer(r.geometry_buffer);
            delete_buffer(r.color_buffer);
            r.geometry_buffer = reserve.geometry;
            r.color_buffer = reserve.colors;
            if (reserve.sh != 0) {
                r.sh_spare = reserve.sh;
                r.sh_spare_count = reserve.count;
                r.sh_spare_filled = prefilled && r.store.sh.size() >= n;
            }
        } else {
            delete_buffer(reserve.geometry);
            delete_buffer(reserve.colors);
            delete_buffer(reserve.sh);
        }
        // Geometry and colours built on every core straight into their
        // buffers: no copy of the whole list on the way.
        const SplatRecord* records = r.store.splats.data();
        if (!prefilled) {
            gl.glBindBuffer(GL_ARRAY_BUFFER, r.geometry_buffer);
            fill_array_buffer<GeometryTexels>(n, GL_STATIC_DRAW, reserved,
                                              [&](GeometryTexels* out, size_t first, size_t count) {
                                                  build_splat_geometry(records + first, count, out->f);
                                              });
            gl.glBindBuffer(GL_ARRAY_BUFFER, r.color_buffer);
            fill_array_buffer<Rgba8>(n, GL_STATIC_DRAW, reserved, [&](Rgba8* out, size_t first, size_t count) {
                for (size_t k = 0; k < count; ++k) base_color_bytes(records[first + k], out[k].c);
            });
        }
        attach_buffer_texture(r.geometry_texture, GL_RGBA32F, r.geometry_buffer);
        attach_buffer_texture(r.color_texture, GL_RGBA8, r.color_buffer);

        if (int64_t(4 * n) > r.index_capacity) {
            gl.glBindBuffer(GL_ARRAY_BUFFER, r.index_buffer);
            gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(4 * n), nullptr, GL_DYNAMIC_DRAW);
            r.index_capacity = int64_t(4 * n);
        }
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    std::ostringstream line;
    line << "[renderer] set_splats: n=" << n << " sh_degree=" << r.store.shDegree;
    if (n >= 1) {
        const SplatRecord& s = r.store.splats[0];
        line << "  pos=(" << s.position.x << "," << s.position.y << "," << s.position.z << ") opacity=" << s.opacity
             << " scale=(" << s.scale.x << "," << s.scale.y << "," << s.scale.z << ")";
    }
    log_line(line.str());
}

void reserve_splat_upload(SplatRenderer& r, size_t count, bool with_sh) {
    if (!gl_ready(r) || count == 0) return;
    if (r.reserve.geometry != 0 && r.reserve.count >= count) return;
    release_splat_upload_reserve(r);
    const GlFunctionTable& gl = gl_functions;
    // Errors left from before are not this allocation's (a few at most; a
    // lost context would keep answering).
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    const bool host = host_storage_usable();
    auto storage = [&](size_t bytes) {
        const uint32_t name = host ? make_host_storage(bytes) : 0;
        return name != 0 ? name : make_storage(bytes, GL_STATIC_DRAW);
    };
    r.reserve.geometry = storage(48 * count);
    r.reserve.colors = storage(4 * count);
    if (with_sh) r.reserve.sh = storage(sizeof(SplatSH) * count);
    r.reserve.count = count;
    // The present list still holds its own storage until the hand-over: a
    // card without room for both keeps to allocating at the hand-over.
    bool failed = false;
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) failed = true;
    if (failed) {
        release_splat_upload_reserve(r);
        log_line("[renderer] no room to make the next splat list's storage ahead; it is made at the hand-over");
    }
}

void release_splat_upload_reserve(SplatRenderer& r) {
    // The writers leave the memory before the buffers (and their mapping) go.
    if (r.reserve.mapping) r.reserve.mapping->close();
    r.reserve.mapping.reset();
    delete_buffer(r.reserve.geometry);
    delete_buffer(r.reserve.colors);
    delete_buffer(r.reserve.sh);
    r.reserve = SplatUploadReserve{};
}

std::shared_ptr<SplatUploadMapping> map_splat_upload_reserve(SplatRenderer& r) {
    SplatUploadReserve& reserve = r.reserve;
    if (reserve.mapping && !reserve.mapping->closed.load()) return reserve.mapping;
    // A mapping closed by an earlier list's writers is not lent again.
    unmap_reserve(reserve);
    const GlFunctionTable& gl = gl_functions;
    if (reserve.geometry == 0 || gl.glMapBufferRange == nullptr || gl.glUnmapBuffer == nullptr) return nullptr;
    auto m = std::make_shared<SplatUploadMapping>();
    auto map = [&](uint32_t name, size_t bytes) -> void* {
        if (name == 0) return nullptr;
        // Storage of ours is written where it lies.
        if (void* ours = host_storage_of(name)) return ours;
        gl.glBindBuffer(GL_ARRAY_BUFFER, name);
        return gl.glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    };
    m->geometry = static_cast<float*>(map(reserve.geometry, sizeof(GeometryTexels) * reserve.count));
    m->colors = static_cast<uint8_t*>(map(reserve.colors, sizeof(Rgba8) * reserve.count));
    m->sh = static_cast<SplatSH*>(map(reserve.sh, sizeof(SplatSH) * reserve.count));
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    m->count = reserve.count;
    reserve.mapping = m;
    // Without the geometry and the colours mapped nothing is written ahead;
    // what was mapped is unmapped again.
    if (m->geometry == nullptr || m->colors == nullptr || (reserve.sh != 0 && m->sh == nullptr)) {
        unmap_reserve(reserve);
        return nullptr;
    }
    return m;
}

void delete_splat_buffer(uint32_t& name) { delete_buffer(name); }

size_t splat_host_storage_bytes() {
    size_t bytes = 0;
    for (const auto& [name, storage] : host_storage) bytes += storage.room;
    return bytes;
}

bool splat_upload_reserve_takes(const SplatRenderer& r, size_t count) {
    return splat_upload_reserve_takes_list(r.reserve, count);
}

void mark_splat_upload_filled(SplatRenderer& r, const SplatSet& list) {
    r.reserve.filled_list = list.splats.data();
    r.reserve.filled_count = list.splats.size();
}

void upload_splat_colors(SplatRenderer& r, const std::vector<uint8_t>& bytes) {
    if (!gl_ready(r) || bytes.empty()) return;
    // Never past the buffer, whatever the caller passes.
    const size_t size = std::min(bytes.size(), size_t(r.splat_count) * 4);
    gl_functions.glBindBuffer(GL_ARRAY_BUFFER, r.color_buffer);
    gl_functions.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(size), bytes.data());
    gl_functions.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void refresh_splat_colors(SplatRenderer& r) {
    if (r.splat_count > 0) upload_splat_colors(r, build_splat_colors(r));
    r.color_override = false;
}

void value_color_bytes(float v, float lo, float hi, float tol, uint8_t out[4]) {
    glm::vec3 c;
    if (std::isnan(v)) {
        c = {0.45f, 0.45f, 0.45f};
    } else if (tol > 0.0f) {
        if (std::fabs(v) <= tol) {
            c = {0.25f, 0.8f, 0.35f};
        } else if (v > 0.0f) {
            const float t = std::min(1.0f, (v - tol) / std::max(1e-6f, hi - tol));
            c = {1.0f, 0.85f - 0.75f * t, 0.2f - 0.1f * t};
        } else {
            const float t = std::min(1.0f, (-v - tol) / std::max(1e-6f, -lo - tol));
            c = {0.3f - 0.2f * t, 0.8f - 0.6f * t, 1.0f - 0.1f * t};
        }
    } else {
        const float t = (v - lo) / std::max(1e-6f, hi - lo);
        if (t < 0.0f) {
            c = {0.15f, 0.35f, 1.0f};
        } else {
            const float s = std::min(1.0f, t);
            if (s < 0.5f) {
                const float u = 2.0f * s;
                c = {0.15f + 0.85f * u, 0.35f + 0.65f * u, 1.0f};
            } else {
                const float u = 2.0f * (s - 0.5f);
                c = {1.0f, 1.0f - 0.8f * u, 1.0f - 0.85f * u};
            }
        }
    }
    for (int k = 0; k < 3; ++k) out[k] = uint8_t(int(c[k] * 255.0f + 0.5f));
    out[3] = 255;
}

void color_splats_by_value(SplatRenderer& r, const std::vector<float>& values, float lo, float hi, float tol) {
    if (r.splat_count == 0 || values.size() < size_t(r.splat_count)) return;
    std::vector<uint8_t> bytes(size_t(r.splat_count) * 4);
    for (size_t i = 0; i < size_t(r.splat_count); ++i) value_color_bytes(values[i], lo, hi, tol, &bytes[4 * i]);
    upload_splat_colors(r, bytes);
    r.color_override = true;
}

void set_view_dependent_color(SplatRenderer& r, bool on) {
    r.view_dependent_color = on;
    if (!on) {
        release_sh_buffer(r);
        release_sh_spare(r);
    }
}

bool sh_fits_texture_buffer(const SplatRenderer& r) {
    if (r.store.sh.empty() || r.store.shDegree < 1) return false;
    const int64_t limit = max_texture_buffer_texels();
    return limit > 0 && 6 * int64_t(r.splat_count) <= limit;
}

void release_sh_buffer(SplatRenderer& r) {
    if (r.sh_texture != 0) gl_functions.glDeleteTextures(1, &r.sh_texture);
    delete_buffer(r.sh_buffer);
    r.sh_texture = 0;
    r.sh_buffer = 0;
    r.sh_uploaded = false;
}

void upload_splat_sh(SplatRenderer& r) {
    release_sh_buffer(r);
    if (!gl_ready(r)) return;
    const size_t n = size_t(r.splat_count);
    // Without a block per splat there is nothing sound to upload.
    if (r.store.sh.size() < n) return;
    const GlFunctionTable& gl = gl_functions;
    // A buffer reserved for this list is used as it is; one whose texels
    // were written with the list's is already complete.
    const bool reserved = r.sh_spare != 0 && r.sh_spare_count >= n;
    const bool prefilled = reserved && r.sh_spare_filled;
    r.sh_spare_filled = false;
    if (reserved) {
        r.sh_buffer = r.sh_spare;
        r.sh_spare = 0;
        r.sh_spare_count = 0;
        gl.glGenTextures(1, &r.sh_texture);
    } else {
        release_sh_spare(r);
        make_buffer_texture(r.sh_buffer, r.sh_texture);
    }
    const SplatSH* blocks = r.store.sh.data();
    const SplatRecord* records = r.store.splats.data();
    if (!prefilled) {
        gl.glBindBuffer(GL_ARRAY_BUFFER, r.sh_buffer);
        fill_array_buffer<SplatSH>(n, GL_STATIC_DRAW, reserved, [&](SplatSH* out, size_t first, size_t count) {
            for (size_t k = 0; k < count; ++k) sh_texel_block(blocks[first + k], records[first + k], out[k]);
        });
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    attach_buffer_texture(r.sh_texture, GL_RGBA32UI, r.sh_buffer);
    r.sh_uploaded = true;
    log_line("[renderer] SH degree " + std::to_string(r.store.shDegree) + " uploaded: " +
             std::to_string((96 * uint64_t(n)) >> 20) + " MB");
}

void set_splat_preview_transform(SplatRenderer& r, int32_t first, int32_t count, const glm::mat4& m) {
    const int32_t begin = count > 0 ? first : 0;
    const int32_t end = count >= 1 ? first + count : 0;
    if (begin == r.preview_begin && end == r.preview_end) {
        if (end == 0) return;
        if (m == r.preview) return;
    }
    r.preview_begin = begin;
    r.preview_end = end;
    r.preview = m;
    r.sort.resort_wanted = true;
}
