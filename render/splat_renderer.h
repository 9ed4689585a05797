#pragma once
// The renderer of one splat list: the CPU copy of the records, the positions
// and draw order used for sorting and picking, the texture buffers and
// programs that draw them, the background depth sort, the clip settings and
// the lighting block. main_splat_renderer draws the scene's splat store
// (scene_splats, scene/splat_store.h): its store refers to that set, which
// every layer of the scene names a range of.
//
// Lifecycle: constructed (no GPU objects) -> init_splat_renderer (programs,
// buffers, sort thread) -> set_splats any number of times ->
// shutdown_splat_renderer (thread stopped, GPU objects deleted) -> destroyed.
// Everything here runs on the main thread with the context current; the
// sort thread touches only what SplatSortState hands it.
//
// GPU layout of n splats (buffer textures):
//   geometry  u_geom  unit 0  RGBA32F x3 | pos.xyz opacity | cov xx xy xz yy | cov yz zz 0 0 |  48 B
//   colours   u_colors unit 1 RGBA8   x1 | base colour (or an override), alpha 255          |   4 B
//   SH        u_sh    unit 2  RGBA32UI x6 | the SplatSH block, halves 45..47 = base colour  |  96 B
//   index buffer: one int32 splat index per drawn splat, in draw order (a_idx, location 0)

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/glm.hpp>

#include "render/clip_state.h"
#include "render/lighting_block.h"
#include "scene/sh_rotation.h"
#include "scene/splat.h"

// Scratch of the depth sort, kept between sorts so they do not reallocate.
// Left uninitialised on purpose: zero-filling 2 x 64 MiB for 8 million
// splats would take longer than stopping a sort may.
struct DepthSortBuffers {
    std::unique_ptr<uint64_t[]> a, b;  // (sortable key << 32 | splat index)
    size_t capacity = 0;
};

// The hand-over between the main thread and the sort thread. Ownership of
// the snapshot, the mask copy and the back list moves with the flags: the
// main thread's while idle, the sort thread's from the request until ready.
struct SplatSortState {
    std::thread thread;              // running while joinable
    std::mutex mutex;                // guards requested, stop and the condition variable
    // Both directions wait on it: the thread for a request or stop, the main
    // thread for ready (which the thread sets while holding the mutex).
    std::condition_variable wake;
    bool requested = false;
    bool stop = false;
    std::atomic<bool> ready{false};  // released by the thread after writing the back list
    bool in_flight = false;          // main thread only
    bool resort_wanted = false;      // main thread only
    glm::mat4 snapshot_view{0.0f};
    glm::mat4 snapshot_preview{1.0f};
    int32_t snapshot_preview_begin = 0;
    int32_t snapshot_preview_end = 0;
    float frustum_x = 1.0f;          // frustum half-width at unit distance, widened off-centre
    float frustum_y = 1.0f;
    PointMask mask_copy;             // bit i set = splat i hidden
    bool mask_in_use = false;
    std::vector<int32_t> back;       // the result, splat indices back to front
    int32_t back_count = 0;
    // Set by the main thread when it will throw the running sort's result
    // away anyway (a new list, shutdown): the sort stops at its next check.
    std::atomic<bool> cancel{false};
    DepthSortBuffers scratch;

    SplatSortState() = default;
    SplatSortState(const SplatSortState&) = delete;
    SplatSortState& operator=(const SplatSortState&) = delete;
    // A renderer must be shut down before it goes; this only keeps a
    // forgotten shutdown from ending the process in std::terminate.
    ~SplatSortState();
};

// Uniform locations of the splat program (and of the compute pre-pass,
// which takes the same projection uniforms), looked up once when the
// programs are built.
struct SplatUniforms {
    int32_t view = -1, view_proj = -1, viewport = -1, focal = -1, max_radius = -1, sh_degree = -1, cam_pos = -1,
            xf = -1, xf_begin = -1, xf_end = -1;
};

// The memory of a reserve's buffers, mapped on the main thread and lent to
// the threads that build the list (an import's reader), so that they write
// the texels of each part of the list as soon as it is read. A writer
// enters before it writes and leaves after; the main thread closes the
// mapping before it unmaps or frees the buffers and waits for the writers
// inside to leave, so no write ever reaches unmapped memory. The main
// thread itself may go on writing a closed mapping until it unmaps it.
struct SplatUploadMapping {
    float* geometry = nullptr;  // 12 floats per splat
    uint8_t* colors = nullptr;  // 4 bytes per splat
    SplatSH* sh = nullptr;      // null without SH storage
    size_t count = 0;           // the splats there is room for
    std::atomic<int32_t> writers{0};
    std::atomic<bool> closed{false};

    // False (and not entered) once closed.
    bool enter();
    void leave() { writers.fetch_sub(1); }
    // Closes the mapping and waits for the writers inside.
    void close();
};

// GPU storage made ahead for a list whose size is known before the list is
// (an import still being read): buffers that set_splats and upload_splat_sh
// take over instead of having the driver allocate theirs at the hand-over.
// Names 0 when not made. While mapped, the texels may be written in place
// ahead of set_splats (write_splat_texels); filled_list and filled_count
// then name the list whose texels the buffers hold.
struct SplatUploadReserve {
    uint32_t geometry = 0, colors = 0, sh = 0;
    size_t count = 0;  // the splats they hold room for
    std::shared_ptr<SplatUploadMapping> mapping;  // null when not mapped
    const SplatRecord* filled_list = nullptr;
    size_t filled_count = 0;
};

struct SplatRenderer {
    // A renderer draws the set it is bound to for its whole life: by default
    // one of its own, else one its owner keeps (the scene's store for
    // main_splat_renderer).
    SplatRenderer() : store(own_store) {}
    explicit SplatRenderer(SplatSet& shared) : store(shared) {}

    bool color_override = false;  // the colour buffer holds other than base colours; no SH colour then
    bool synchronous_sort = false;  // a draw waits for its sort (video frames, camera monitors)
    SplatSet own_store;             // the set of a renderer bound to no other
    SplatSet& store;                // the CPU copy: own_store or the bound set
    std::vector<int32_t> decimated;  // every k-th entry of the draw order while moving
    std::vector<glm::vec3> positions;  // record positions, for sorting and picking
    std::vector<int32_t> front;      // draw order, back to front: what is drawn and picked
    std::vector<float> depth_keys;   // view-space z per splat index, written by the sort
    int32_t splat_count = 0;         // records last uploaded; 0: nothing loaded
    int32_t front_count = 0;
    bool index_upload_needed = true;
    glm::mat4 last_view{0.0f};
    glm::mat4 last_projection{0.0f};
    LightingState lighting;
    uint32_t prepass_program = 0, prepass_draw_program = 0, prepass_buffer = 0;
    SplatUniforms prepass_uniforms;
    int32_t prepass_count = -1, prepass_draw_viewport = -1;  // u_count, and u_viewport of the draw program
    int64_t prepass_capacity = 0;
    bool prepass = false;            // use the compute pre-pass when it exists
    SplatSortState sort;
    int32_t motion_stride = 1;       // draw every k-th splat while the view moves, at least 1
    int32_t last_stride = 1;
    int32_t drawn_count = 0;
    float motion_scale = 1.0f;       // resolution factor while the view moves, 0.25..1
    uint32_t reduced_fbo = 0, reduced_texture = 0;
    int32_t reduced_width = 0, reduced_height = 0;
    ClipState clip;
    uint32_t splat_vao = 0, index_buffer = 0;
    int64_t index_capacity = 0;
    uint32_t geometry_buffer = 0, geometry_texture = 0, color_buffer = 0, color_texture = 0, sh_buffer = 0,
             sh_texture = 0;
    bool view_dependent_color = true;
    bool sh_uploaded = false;
    SplatUploadReserve reserve;      // see reserve_splat_upload
    uint32_t sh_spare = 0;           // a reserved SH buffer kept for upload_splat_sh
    size_t sh_spare_count = 0;
    bool sh_spare_filled = false;    // the spare holds the store's SH texels already
    uint32_t splat_program = 0, flat_program = 0, flat_vao = 0, flat_buffer = 0, points_vao = 0, points_program = 0;
    SplatUniforms splat_uniforms;
    int32_t points_xf = -1, points_xf_begin = -1, points_xf_end = -1;
    glm::mat4 preview{1.0f};         // live transform of a splat range being dragged
    int32_t preview_begin = 0, preview_end = 0;  // [begin, end)
    ClipUniforms splat_clip;
    int32_t flat_vp = -1, flat_color = -1, points_view_proj = -1, points_point_size = -1;
    ClipUniforms points_clip, prepass_clip;
    bool point_mode = false;         // draw splats as round points
    bool depth_tested = false;       // test against the scene's depth instead of clearing
    float point_size = 2.0f;         // pixels, point mode
    float clear_alpha = 1.0f;        // alpha of the clear when not depth-tested
};

extern SplatRenderer main_splat_renderer;
// The two renderers of the empty-scene backdrop; null until created.
extern SplatRenderer* backdrop_splat_renderers[2];

// Builds the programs and buffers and starts the sort thread (when not
// running yet). False when the splat, flat-colour or points program fails
// (the compile or link log is in the log); a failing compute pre-pass only
// turns that path off.
bool init_splat_renderer(SplatRenderer& renderer);

// Makes the GPU storage for a list of count splats (with SH blocks when
// with_sh) ahead of its set_splats, so that the driver's allocation, which
// for hundreds of megabytes takes a noticeable while, can happen while the
// list is still being read. The next set_splats takes it over when the list
// has at most count splats and no fewer than seven eighths of them (what the
// import's culling leaves), else frees it. Nothing without GPU objects or
// when storage for at least count splats is reserved already.
void reserve_splat_upload(SplatRenderer& renderer, size_t count, bool with_sh);
// Frees a reserve that no list will take (the import failed).
void release_splat_upload_reserve(SplatRenderer& renderer);
// Maps the reserve's buffers and gives their memory, for writing the texels
// of the coming list in place; null when there is no reserve or the driver
// maps none. A reserve whose mapping is open is left alone by set_splats
// until the mapping is closed.
std::shared_ptr<SplatUploadMapping> map_splat_upload_reserve(SplatRenderer& renderer);
// Deletes one of the renderer's buffers (and the host memory under it, if
// it has ours), setting the name to 0.
void delete_splat_buffer(uint32_t& name);
// The host memory of ours under the renderers' buffers, in bytes (storage
// made ahead on a software rasteriser that takes it).
size_t splat_host_storage_bytes();
// Whether set_splats will take over the reserve for a list of count splats.
bool splat_upload_reserve_takes(const SplatRenderer& renderer, size_t count);
// Records that the mapped reserve holds the texels of every record of the
// list (the list that set_splats is given next), so that set_splats and
// upload_splat_sh only unmap it instead of writing it again.
void mark_splat_upload_filled(SplatRenderer& renderer, const SplatSet& list);

// Replaces the list and uploads it. The first form copies the set once; the
// second takes it over without a copy. Before init_splat_renderer (no GPU
// objects) only the CPU side is updated.
void set_splats(SplatRenderer& renderer, const SplatSet& set);
void set_splats(SplatRenderer& renderer, SplatSet&& set);
// The same with the records' positions at hand, index for index (read from
// there instead of from the records).
void set_splats(SplatRenderer& renderer, SplatSet&& set, const glm::vec3* positions);
// Uploads the store as it stands, after its owner replaced the bound set
// (main_splat_renderer after replace_scene_splats): set_splats with the set
// already in place, without a copy.
void upload_splat_store(SplatRenderer& renderer);

// Base colours, 4 bytes per record: 0.5 + 0.2820948 * f_dc clamped, alpha 255.
std::vector<uint8_t> build_splat_colors(const SplatRenderer& renderer);
// Writes the base colours back over the colour buffer; clears the override.
void refresh_splat_colors(SplatRenderer& renderer);
// Writes bytes over the start of the colour buffer (4 per splat).
void upload_splat_colors(SplatRenderer& renderer, const std::vector<uint8_t>& bytes);
// Colours every splat by values[i] (ramp, or a tolerance band when tol > 0)
// and sets the override. Nothing when there are fewer values than splats.
void color_splats_by_value(SplatRenderer& renderer, const std::vector<float>& values, float lo, float hi, float tol);
// The RGBA bytes color_splats_by_value writes for one value.
void value_color_bytes(float v, float lo, float hi, float tol, uint8_t out[4]);

// Switching off frees the SH buffer at once.
void set_view_dependent_color(SplatRenderer& renderer, bool on);
// The list has SH blocks of degree >= 1 and 6 x count texels fit the
// driver's texture-buffer limit.
bool sh_fits_texture_buffer(const SplatRenderer& renderer);
void release_sh_buffer(SplatRenderer& renderer);
// Builds the SH texture buffer in 65536-splat chunks.
void upload_splat_sh(SplatRenderer& renderer);

// The live preview transform of [first, first + count); count 0: none.
// Requests a new sort only when the range or the matrix changed.
void set_splat_preview_transform(SplatRenderer& renderer, int32_t first, int32_t count, const glm::mat4& matrix);

// The driver's texture-buffer limit in texels (GL_MAX_TEXTURE_BUFFER_SIZE);
// 0 when it is not known (no context).
int64_t max_texture_buffer_texels();

// ---- CPU side of the upload (also used by the benchmarks) ------------------

// 12 floats per record: position, opacity, covariance xx xy xz yy yz zz, 0, 0.
// A quaternion of zero length (or not finite) counts as no rotation, so such
// a splat still gets a finite, axis-aligned covariance.
void build_splat_geometry(const SplatRecord* records, size_t count, float* out);
// Writes the texels of records [first, first + count) of the list (geometry,
// base colour, and the SH block with its base colour when the mapping has SH
// storage and the list SH blocks) at the same places of the mapping, the
// bytes set_splats and upload_splat_sh would write. Nothing past the
// mapping's count.
void write_splat_texels(const SplatSet& list, size_t first, size_t count, const SplatUploadMapping& mapping);

// The sort thread and shutdown, and the picks, are declared with their own
// capabilities; most callers want all of them with the renderer.
#include "render/splat_pick.h"
#include "render/splat_sort.h"
