#pragma once
// What the shell asks of the import pipeline.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "import/converter_process.h"
#include "import/import_kind.h"
#include "scene/mesh_model.h"
#include "scene/splat.h"

// The texels of a splat import written while it is read (import/upload_ahead.h).
struct SplatUploadAhead;

// The outcome of one import job.
struct ImportResult {
    std::string path;
    bool open_as_scene = false;
    ImportKind kind = ImportKind::Unsupported;
    bool ok = false;
    bool cancelled = false;
    std::string error;
    SplatSet splats;
    glm::dvec3 origin{0.0};         // georeference origin of the data
    uint64_t source_points = 0;     // before budget and culling
    uint64_t dropped_non_finite = 0;  // records left out for a value that is not finite
    std::string units_note;           // "feet converted to metres", when the converter converted
    float splat_scale = 0.0f;
    std::shared_ptr<MeshModel> mesh;
    int32_t target = -1;
    uint64_t budget = 0;
    bool reference = false;
    std::vector<glm::vec3> reference_positions;
    // A splat import's texels written into the renderer's storage as it
    // was read; the hand-over completes them. Null for other imports.
    std::shared_ptr<SplatUploadAhead> upload_ahead;
};

// One queued import.
struct ImportRequest {
    std::string path;  // absolute
    bool open_as_scene = false;
    bool reference = false;  // a Compare reference: positions only
    int32_t target = -1;     // pending scene-document item it restores
    uint64_t budget = 0;     // 0: the manager's pointBudget
};

// The one import manager: a queue of requests worked one job at a time
// (classify, convert into the cache when needed, read on a thread of its
// own), and a queue of finished results. Main thread only, except the reader
// thread, which writes `result` and `progress` and then sets `done`.
// What the import manager is doing: nothing, running a converter into the
// cache, or reading a file on its reader thread.
enum class ImportState : int32_t { Idle = 0, Converting = 1, Loading = 2 };

struct ImportManager {
    ImportState state = ImportState::Idle;
    size_t queued = 0;                         // requests waiting (requests.size())
    uint64_t pointBudget = 30000000;           // points kept per scan
    uint64_t cacheLimitBytes = 21474836480ull; // 20 GiB, 0 = no limit

    std::deque<ImportRequest> requests;
    ImportRequest current;
    ImportKind kind = ImportKind::Unsupported;  // of the current job
    std::unique_ptr<ConverterProcess> converter;
    std::string entry_path;  // the cache entry of the current converted job
    std::thread reader;
    std::atomic<bool> done{false};
    std::atomic<float> progress{0.0f};
    // Set by a cancel; the tile reader stops before its next tile, the
    // point-text reader before its next block.
    std::atomic<bool> cancel_requested{false};
    ImportResult result;
    // The splats a splat PLY's header announces, set by the reader thread
    // before it reads the body (0 until then), so that the main thread can
    // have their GPU storage made while the body is read; upload_reserved
    // once it has.
    std::atomic<uint64_t> expected_splats{0};
    std::atomic<bool> expected_sh{false};
    bool upload_reserved = false;
    // The current splat job's texels written ahead (the result holds it too).
    std::shared_ptr<SplatUploadAhead> upload_ahead;
    std::deque<ImportResult> results;
    // Where the converters are looked for; empty: beside our own program.
    std::string converter_folder;
    // The current job reads a cache entry found from an earlier conversion
    // (not one converted for this job).
    bool entry_from_cache = false;
    // Set by the reader: the cache entry it read is damaged (its manifest,
    // a tile or the GLB cannot be read), so it is removed after the read.
    bool entry_unreadable = false;
    // Why the cached entry of this job could not be read, once the job has
    // removed it and converted the source again; empty otherwise.
    std::string damaged_entry_reason;

    ImportManager() = default;
    ImportManager(const ImportManager&) = delete;
    ImportManager& operator=(const ImportManager&) = delete;
    // Drops the queue, kills a running converter, cancels a running load and
    // joins the reader.
    ~ImportManager();
};

extern ImportManager import_manager;

// The saved cloud and model entries of a scene document whose imports are
// still to finish; empty when none wait.
extern std::vector<nlohmann::json> pending_scene_items;

// True while a conversion or a load runs or requests wait.
bool import_running(const ImportManager& manager);

// Reads "pointBudget" and "cacheLimitBytes" from the settings file.
void load_import_settings(ImportManager& manager);

// Queues the file as the Compare reference.
void queue_reference_import(ImportManager& manager, const std::string& path);

// Per frame: takes over a finished import.
void finish_import();

// ---- Hand-over to the scene ---------------------------------------------------

// Makes a finished splat or point import the scene's only layer; with replace
// the models go too.
void load_splats_into_scene(ImportResult& result, bool replace);

// Nearest triangle hit of a model's parts along a model-space ray.
#include "import/triangle_tree.h"

// ---- Classifying and queueing files ------------------------------------------

// The import kind of a file by its lower-cased extension (see ImportKind):
// a ".ply" is SplatPly when its header names splat properties, else
// PointPly; Unsupported for an extension korvan does not import.
ImportKind classify_import_file(const std::string& path);
// The PLY header (up to "end_header", at most 400 lines of at most 511
// characters) names " f_dc_0", " opacity" or " scale_0". False when the
// file cannot be read.
bool is_splat_ply(const std::string& path);

// Puts an import request on the manager's queue: open_as_scene replaces the
// scene's content, target is the index of the scene-document entry it
// restores (-1 none), budget the request's point budget (0: the manager's
// pointBudget).
void queue_import(ImportManager& manager, const std::string& path, bool open_as_scene, int32_t target,
                  uint64_t budget);

// ---- Steps the scene-document completion calls -------------------------------

// Per frame: starts the next request, watches converters, joins readers and
// publishes results.
void update_import_jobs(ImportManager& manager);
// Takes the next finished result off the result queue; false when none.
bool take_import_result(ImportResult& result);
// Adds a finished CAD or mesh import as a new model (with replace set, first
// removes the models while no document items are pending) and frames it;
// shows its own status message.
void add_imported_mesh(ImportResult& result);
