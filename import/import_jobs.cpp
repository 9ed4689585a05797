/*
 * Runs queued file imports one job at a time, driven by repeated calls of update_import_jobs. A
 * job is classified first; a file the readers take directly goes straight to a reader thread,
 * while a scan or CAD source first needs a cache entry, found from before or made by an external
 * converter process. The state thus goes from Idle to Loading, or through Converting on the way,
 * and comes back to Idle in publish_import_result, which appends the outcome to the results. While
 * a reader runs it fills the manager's result, and the stepping thread takes that over only once
 * done is set and the thread is joined. The global import_cache holds the running job's entry and
 * partial output until the job is published.
 */
#include "import/import_jobs.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <limits.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "import/cache_keys.h"
#include "import/gltf_import.h"
#include "import/import_cache.h"
#include "import/import_handover.h"
#include "import/point_ply.h"
#include "import/point_text.h"
#include "import/splat_ply.h"
#include "import/splats_from_points.h"
#include "import/tile_reader.h"
#include "import/upload_ahead.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

void (*import_reader_event)() = nullptr;

namespace {

// queued mirrors the length of the deque, so it has to be brought up to date after each change to
// requests.
void sync_queued(ImportManager& m) { m.queued = m.requests.size(); }

// Takes a single file as well as a folder tree, since a conversion's output can be either. A
// missing path or a failed removal is ignored, and the caller goes on.
void remove_quietly(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The converter's temporary output beside the job's cache entry. Worked out
// from the manager's own fields, so the manager's destructor needs no other
// global (whose destruction order against ours is not fixed).
std::string partial_output_of(const ImportManager& m) {
    const std::string suffix = m.kind == ImportKind::ConvertedScan ? ".tiles" : ".glb";
    const std::string& entry = m.entry_path;
    // A job without a converter has an empty entry_path and gets an empty answer, which
    // remove_quietly ignores. The length test also keeps the subtraction from wrapping below zero.
    if (entry.size() <= suffix.size() || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    // The partial output lies in the same folder as the entry, so end_conversion can put it in
    // place with a plain rename.
    return entry.substr(0, entry.size() - suffix.size()) +
           (m.kind == ImportKind::ConvertedScan ? ".partial" : ".partial.glb");
}

// The one way out of a job, whatever its outcome. Passing ok as true does not force a success: it
// keeps the verdict and the error that the reader left in m.result.
void publish_import_result(ImportManager& m, bool ok, const std::string& text) {
    if (!ok) {
        m.result.ok = false;
        m.result.error = text;
    }
    // Every failure says why; a reader that failed without a word still
    // leaves more than an empty text behind the file's name.
    if (!m.result.ok && m.result.error.empty()) m.result.error = "the file gave nothing to show";
    m.results.push_back(std::move(m.result));
    // The moved-from result is replaced by a blank one, and only the Idle state lets
    // update_import_jobs start the next request.
    m.result = ImportResult{};
    m.state = ImportState::Idle;
    m.converter.reset();
    import_cache.entry_in_use.clear();
    import_cache.partial_path.clear();
}

// Resets what the manager shares with the reader before the thread exists. The path is the source
// file for kinds read directly and the cache entry for converted ones, so it can differ from
// m.current.path.
void start_import_reader_thread(ImportManager& m, const std::string& path) {
    m.state = ImportState::Loading;
    m.progress.store(0.0f);
    m.done.store(false);
    m.cancel_requested.store(false);
    m.entry_unreadable = false;
    m.expected_splats.store(0);
    m.expected_sh.store(false);
    m.upload_reserved = false;
    // Assigning a new thread to a std::thread that is still joinable ends the program, so an
    // earlier reader is joined first.
    if (m.reader.joinable()) m.reader.join();
    // A splat file's texels are written as it is read, once the storage is
    // made (reserve_import_upload).
    m.upload_ahead = m.kind == ImportKind::SplatPly && !m.current.reference ? std::make_shared<SplatUploadAhead>()
                                                                          : nullptr;
    // Manager and result share ownership: the manager lets go when the load ends, and the result
    // carries the object on to whoever takes it.
    m.result.upload_ahead = m.upload_ahead;
    // A request's budget of 0 means the manager's own: a request of 0 with a pointBudget of 1000
    // reads with 1000, while a request of 5000000000 is used as it is.
    const uint64_t budget = m.current.budget != 0 ? m.current.budget : m.pointBudget;
    m.result.budget = budget;
    ImportManager* manager = &m;
    const ImportKind kind = m.kind;
    const bool reference = m.current.reference;
    try {
        // Everything but the manager is captured by value, so the thread does not depend on the
        // caller's path string or on the request. The manager pointer holds because the destructor
        // joins the reader.
        m.reader = std::thread([manager, path, kind, budget, reference] {
            read_import_file(*manager, path, kind, budget, reference);
        });
    } catch (const std::system_error& e) {
        // No thread: the job ends here, seen as done by the next frame.
        m.result.ok = false;
        // With the state at Loading and done set, this looks like a reader that has finished, so
        // the update step publishes the error by its usual route.
        m.result.error = std::string("Could not start the import reader: ") + e.what();
        m.done.store(true);
    }
}

// Looks at the file name alone, so a dot in a folder name does not count, and keeps the case for
// the message: "Notes.DOCX" gives ".DOCX", "README" gives an empty text.
std::string extension_as_written(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The result of the current request before anything is read.
void reset_result(ImportManager& m) {
    // Copies from m.current and m.kind, so both must be set before the call. On a second
    // conversion it also wipes the error that the failed read left behind.
    m.result = ImportResult{};
    m.result.path = m.current.path;
    m.result.open_as_scene = m.current.open_as_scene;
    m.result.reference = m.current.reference;
    m.result.target = m.current.target;
    m.result.kind = m.kind;
}

// A configured folder replaces the usual search. The returned path is of use even when found comes
// back false, because its file name goes into the message about the missing converter.
std::string converter_of(const ImportManager& m, bool& found) {
    return m.converter_folder.empty() ? find_converter_exe(m.kind, found)
                                      : find_converter_exe_in(m.converter_folder, m.kind, found);
}

std::string converter_missing_text(const ImportManager& m, const std::string& exe) {
    return converter_not_found_text(fs::path(exe).filename().string(),
                                    m.converter_folder.empty() ? program_dir() : m.converter_folder);
}

// A failure of a job that already found its cached conversion unreadable
// and converted the source again says both.
std::string failure_text(const ImportManager& m, const std::string& text) {
    // The reason doubles as a flag: it is non-empty only once drop_unreadable_entry has begun a
    // second conversion for this request.
    if (m.damaged_entry_reason.empty()) return text;
    return "the cached conversion could not be read (" + m.damaged_entry_reason +
           ") and converting the file again failed: " + text;
}

// Starts the converter on the request's file into the job's partial output.
void start_conversion(ImportManager& m, const std::string& exe) {
    // Whatever a crashed run of ours left under this key goes first.
    remove_quietly(import_cache.partial_path);
    // partial_path was set by start_import_job and is cleared only on publishing, so a second
    // conversion of the same request writes to the same place.
    std::vector<std::string> args{m.current.path, "-o", import_cache.partial_path};
    if (m.kind == ImportKind::ConvertedScan) {
        args.push_back("--up");
        args.push_back("z");
    }
    m.converter = std::make_unique<ConverterProcess>();
    std::string error;
    if (!start_converter_process(*m.converter, exe, args, error)) {
        m.converter.reset();
        return publish_import_result(m, false, failure_text(m, error));
    }
    log_line("[import] converting: " + converter_command_text(exe, args));
    m.state = ImportState::Converting;
}

// Takes the oldest request and picks its route: refuse it, read the file directly, read a cached
// conversion, or start the converter. Must be called with a non-empty queue and no job running.
void start_import_job(ImportManager& m) {
    m.current = std::move(m.requests.front());
    m.requests.pop_front();
    sync_queued(m);
    m.kind = classify_import_file(m.current.path);
    reset_result(m);
    // What the last job left must not leak into this one: a stale entry_path would name another
    // job's output, and a stale reason would use up this request's second conversion.
    m.entry_path.clear();
    m.entry_from_cache = false;
    m.entry_unreadable = false;
    m.damaged_entry_reason.clear();

    // Refusals about the file itself come before the converter's absence is reported, so a wrong
    // file gets the message about its type even where no converter is installed.
    if (m.current.reference && is_mesh_kind(m.kind))
        return publish_import_result(m, false, "A Compare reference must be a point cloud or splat file");
    if (m.kind == ImportKind::Unsupported)
        return publish_import_result(m, false, "Unsupported file type: " + extension_as_written(m.current.path));

    bool found = true;
    const std::string exe = converter_of(m, found);
    // The outcome in found matters only below this point: a file read directly loads whether or
    // not a converter exists.
    if (m.kind != ImportKind::ConvertedScan && m.kind != ImportKind::ConvertedCad)
        return start_import_reader_thread(m, m.current.path);
    if (!found) return publish_import_result(m, false, converter_missing_text(m, exe));

    const std::string key = import_cache_key(m.current.path, exe, converter_signature(m.kind));
    const std::string dir = import_cache.folder.empty() ? import_cache_dir() : import_cache.folder;
    // One key names both places: with key k, a scan gets k.tiles and k.partial, a CAD file k.glb
    // and k.partial.glb.
    const fs::path base = fs::path(dir) / key;
    m.entry_path = base.string() + (m.kind == ImportKind::ConvertedScan ? ".tiles" : ".glb");
    import_cache.partial_path = partial_output_of(m);

    std::error_code ec;
    // For a tile folder the manifest is looked for, not the folder, so a folder without one counts
    // as a miss. An error during the lookup also gives false and leads to a new conversion.
    const bool hit = m.kind == ImportKind::ConvertedScan ? fs::exists(fs::path(m.entry_path) / "manifest.json", ec)
                                                         : fs::exists(m.entry_path, ec);
    if (hit) {
        log_line("[import] using the cached conversion " + m.entry_path);
        touch_cache_entry(m.entry_path);
        import_cache.entry_in_use = m.entry_path;
        // Remembered so that, should the read fail, drop_unreadable_entry knows that a conversion
        // from the source is still worth trying.
        m.entry_from_cache = true;
        return start_import_reader_thread(m, m.entry_path);
    }
    start_conversion(m, exe);
}

// Called once the converter has exited. Its output gets the entry's final name only after exit
// code 0; a killed or failed run has its partial output removed instead.
void end_conversion(ImportManager& m) {
    ConverterProcess& p = *m.converter;
    const std::string partial = import_cache.partial_path;
    // Tested before the exit code, so a cancelled conversion is reported as such whatever code the
    // killed process left.
    if (p.killed.load()) {
        remove_quietly(partial);
        m.result.cancelled = true;
        return publish_import_result(m, false, "Cancelled");
    }
    const int32_t code = converter_exit_code(p);
    if (code == 0) {
        // A rename cannot replace a folder that has content, such as a tile folder whose missing
        // manifest made the lookup miss, so the old entry goes first.
        remove_quietly(m.entry_path);
        std::error_code ec;
        fs::rename(partial, m.entry_path, ec);
        std::error_code ignored;
        // The converter may leave this beside its output. The result is thrown away, and ec still
        // holds the outcome of the rename for the test below.
        fs::remove(partial + ".spill", ignored);
        // p refers to the object freed here and must not be used further down in this branch.
        m.converter.reset();
        if (ec)
            return publish_import_result(m, false,
                                         failure_text(m, "Could not write to the import cache: " + ec.message()));
        touch_cache_entry(m.entry_path);
        import_cache.entry_in_use = m.entry_path;
        // Eviction is only requested here; update_import_jobs carries it out once no job runs and
        // the queue is empty.
        import_cache.evict_requested = true;
        m.entry_from_cache = false;
        return start_import_reader_thread(m, m.entry_path);
    }
    remove_quietly(partial);
    // Read before publishing, which frees the converter that p refers to. A last error line "disk
    // is full" with code 4 becomes "disk is full (exit 4)".
    std::string text = converter_error_text(p);
    if (text.empty()) text = "Conversion failed";
    publish_import_result(m, false, failure_text(m, text + " (exit " + std::to_string(code) + ")"));
}

// The reader could not read the job's cache entry (a crash, a full disk or
// a hand edit damaged it). The entry goes, so that it cannot fail every
// later open as well. An entry found from an earlier conversion is made
// again from the source, once; a failure after that says both reasons.
void drop_unreadable_entry(ImportManager& m) {
    // Copied because reset_result below clears m.result, and the text is needed for the log and
    // for a later failure_text.
    const std::string reason = m.result.error;
    remove_quietly(m.entry_path);
    import_cache.entry_in_use.clear();
    log_line("[cache] removed the unreadable entry " + fs::path(m.entry_path).filename().string() + " (" + reason +
             ")");
    // Only an entry found in the cache gets a second conversion. One made by this very job fails
    // at once, and so does the one made by the second conversion, which stops the job from
    // converting in a loop.
    if (!m.entry_from_cache || !m.damaged_entry_reason.empty())
        return publish_import_result(m, false, failure_text(m, reason));
    m.damaged_entry_reason = reason;
    m.entry_from_cache = false;
    reset_result(m);
    bool found = true;
    const std::string exe = converter_of(m, found);
    if (!found) return publish_import_result(m, false, failure_text(m, converter_missing_text(m, exe)));
    log_line("[import] converting " + m.current.path + " again");
    start_conversion(m, exe);
}

// Fills points through the reader for the kind. Anything but the first two kinds goes to the tile
// reader, so callers must pass a point kind. The PLY reader gets no progress counter, so progress
// stays at 0 for it.
void read_points(ImportManager& m, const std::string& path, ImportKind kind, uint64_t budget, PointSet& points,
                 PointReadResult& r) {
    if (kind == ImportKind::PointPly) r = read_point_ply(path, budget, points, &m.cancel_requested);
    else if (kind == ImportKind::PointText)
        r = read_text_points(path, budget, points, &m.progress, &m.cancel_requested);
    else r = read_tile_manifest(path, budget, points, &m.progress, &m.cancel_requested);
}

// Why a point read that succeeded gave no point.
std::string nothing_read_text(uint64_t source_points, uint64_t budget) {
    if (source_points == 0) return "the file holds no points";
    // With no limit in force the budget cannot be the cause, so the text blames the points
    // themselves.
    if (budget == 0) return "none of the file's " + std::to_string(source_points) + " points could be used";
    return "no point was kept within the point budget of " + std::to_string(budget);
}

// Runs on the reader thread and writes straight into the manager's result. A reference yields bare
// positions, other imports yield splats or a mesh. Exceptions are left to read_import_file.
void read_into_result(ImportManager& m, const std::string& path, ImportKind kind, uint64_t budget, bool reference) {
    ImportResult& res = m.result;
    if (reference) {
        if (kind == ImportKind::SplatPly) {
            res.reference_positions = read_ply_positions(path, &res.origin, &m.cancel_requested);
            res.source_points = res.reference_positions.size();
            if (res.reference_positions.empty())
                res.error = m.cancel_requested.load() ? "Cancelled" : "Could not read reference PLY";
        } else {
            PointSet points;
            PointReadResult r;
            read_points(m, path, kind, budget, points, r);
            if (!r.ok) {
                res.error = r.error;
                // Set only for converted kinds, because drop_unreadable_entry deletes what was
                // read: that must be a cache entry, not the user's own file. A cancelled read
                // proves nothing about the entry, so it does not count.
                m.entry_unreadable = kind == ImportKind::ConvertedScan && !m.cancel_requested.load();
            }
            res.origin = points.origin;
            res.source_points = points.source_points;
            res.dropped_non_finite = points.dropped_non_finite;
            res.reference_positions = std::move(points.positions);
        }
        res.ok = !res.reference_positions.empty();
        if (!res.ok && res.error.empty()) res.error = nothing_read_text(res.source_points, budget);
        return;
    }
    if (kind == ImportKind::SplatPly) {
        SplatRecordsHook ahead;
        // The hook keeps a plain pointer, which holds because res owns a share of the object
        // throughout the read. Without an upload object the hook stays empty.
        if (SplatUploadAhead* a = res.upload_ahead.get())
            ahead = [a](const SplatSet& set, size_t first, size_t count) { write_records_ahead(*a, set, first, count); };
        res.splats = load_splat_ply(
            path, &res.origin, &m.cancel_requested,
            [&m, &res](uint64_t count, bool with_sh) {
                // The order matters: the count is stored last, so a thread that sees it non-zero
                // also finds the upload prepared and the SH flag set. The event follows, so that a
                // woken loop finds all three.
                if (res.upload_ahead) prepare_records_ahead(*res.upload_ahead, count);
                m.expected_sh.store(with_sh);
                m.expected_splats.store(count);
                if (import_reader_event) import_reader_event();
            },
            ahead);
        if (res.splats.splats.empty())
            res.error = m.cancel_requested.load() ? "Cancelled" : "Could not read splat PLY";
        // Taken before culling, so that source_points tells what the file held: 6 splats with 2
        // invisible ones give source_points 6 and 4 splats.
        const size_t read = res.splats.splats.size();
        const size_t culled = cull_invisible_splats(res.splats);
        if (culled > 0) log_line("[import] culled " + std::to_string(culled) + " invisible splats");
        // Has to follow the culling, which moves records to lower indices than those they had when
        // they were written ahead.
        if (res.upload_ahead) settle_records_ahead(*res.upload_ahead, res.splats);
        res.source_points = read;
        res.ok = !res.splats.splats.empty();
        // The error is still empty only when the file did give splats and culling removed them
        // all.
        if (!res.ok && res.error.empty()) res.error = "All splats are invisible";
    } else if (is_point_kind(kind)) {
        PointSet points;
        PointReadResult r;
        read_points(m, path, kind, budget, points, r);
        if (!r.ok) {
            res.error = r.error;
            m.entry_unreadable = kind == ImportKind::ConvertedScan && !m.cancel_requested.load();
            return;
        }
        res.origin = points.origin;
        res.source_points = points.source_points;
        res.dropped_non_finite = points.dropped_non_finite;
        res.units_note = points.units_note;
        res.splats = splats_from_points(points, &res.splat_scale);
        res.ok = !res.splats.splats.empty();
        if (!res.ok) res.error = nothing_read_text(res.source_points, budget);
    } else if (is_mesh_kind(kind)) {
        res.mesh = import_gltf(path, res.error, &m.progress);
        res.ok = res.mesh != nullptr;
        // As with scans, only the converted kind reads from the cache, so a glTF file of the
        // user's own is not marked for removal.
        if (!res.ok) m.entry_unreadable = kind == ImportKind::ConvertedCad && !m.cancel_requested.load();
    }
}

}  // namespace

// Ends a running job without publishing it. The join waits for the reader to notice the cancel
// flag; a mesh import is not given the flag, so that wait lasts until the file is read.
ImportManager::~ImportManager() {
    requests.clear();
    queued = 0;
    if (converter) kill_converter(*converter);
    if (state == ImportState::Loading) {
        result.cancelled = true;
        cancel_requested.store(true);
    }
    if (reader.joinable()) reader.join();
    // Dropping the converter reaps the killed child, so nothing writes into
    // its output any more: a conversion cut short by closing the program
    // leaves no partial folder behind in the cache.
    const bool converting = state == ImportState::Converting && converter != nullptr;
    converter.reset();
    if (converting) remove_quietly(partial_output_of(*this));
}

const char* import_kind_name(ImportKind kind) {
    if (kind == ImportKind::SplatPly) return "splats";
    if (is_point_kind(kind)) return "points";
    if (is_mesh_kind(kind)) return "CAD / mesh";
    return "unsupported";
}

bool is_point_kind(ImportKind kind) {
    return kind == ImportKind::PointPly || kind == ImportKind::PointText || kind == ImportKind::ConvertedScan;
}
bool is_mesh_kind(ImportKind kind) { return kind == ImportKind::Gltf || kind == ImportKind::ConvertedCad; }

std::string make_absolute_path(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    if (ec || full.empty()) return path;
    // Works on the text alone: "/a/./b/../c.ply" becomes "/a/c.ply", symbolic links are not
    // followed and the file need not exist.
    return full.lexically_normal().string();
}

void queue_import(ImportManager& manager, const std::string& path, bool open_as_scene, int32_t target,
                  uint64_t budget) {
    ImportRequest request;
    request.path = make_absolute_path(path);
    request.open_as_scene = open_as_scene;
    request.target = target;
    request.budget = budget;
    // Affects waiting requests only; a running job goes on. With b, a reference and a queued,
    // opening a scene leaves the reference and then the scene.
    if (open_as_scene) {
        // The new scene makes queued additions pointless; references stay.
        std::deque<ImportRequest> kept;
        for (ImportRequest& r : manager.requests)
            if (r.reference) kept.push_back(std::move(r));
        manager.requests = std::move(kept);
    }
    manager.requests.push_back(std::move(request));
    sync_queued(manager);
}

void queue_reference_import(ImportManager& manager, const std::string& path) {
    ImportRequest request;
    request.path = make_absolute_path(path);
    request.reference = true;
    manager.requests.push_back(std::move(request));
    sync_queued(manager);
}

// Only asks for the end: the job stays current until a later update_import_jobs sees the converter
// exit or the reader finish, and then publishes it as "Cancelled".
void cancel_import(ImportManager& manager) {
    manager.requests.clear();
    sync_queued(manager);
    if (manager.converter) kill_converter(*manager.converter);
    if (manager.state == ImportState::Loading) {
        // Set beside the flag for the reader, so that a load which finishes before it notices the
        // flag is still published as cancelled.
        manager.result.cancelled = true;
        manager.cancel_requested.store(true);
    }
}

// Separate tests rather than a chain, so one call can carry a job through several states; a small
// file may be started, read and published at once. At most one request is started per call.
void update_import_jobs(ImportManager& m) {
    if (m.state == ImportState::Idle && m.requests.empty() && import_cache.evict_requested)
        evict_import_cache(m, import_cache);
    if (m.state == ImportState::Idle && !m.requests.empty()) start_import_job(m);
    if (m.state == ImportState::Converting && m.converter && converter_exited(*m.converter)) end_conversion(m);
    if (m.state == ImportState::Loading && !m.done.load()) reserve_import_upload(m);
    if (m.state == ImportState::Loading && m.done.load()) {
        // The join comes before m.result is looked at, so the reader is gone and its writes are
        // complete.
        if (m.reader.joinable()) m.reader.join();
        // The reader wrote its last texels; the hand-over writes the rest.
        if (m.upload_ahead) close_upload_writers(*m.upload_ahead);
        m.upload_ahead.reset();
        // Storage made ahead that no hand-over will take is freed now.
        if (m.upload_reserved && (m.result.cancelled || !m.result.ok)) release_import_upload_reserve();
        // Cancelling comes first, so a cancelled job does not cost the cache its entry. The last
        // branch also takes failed reads: the true there keeps the reader's own verdict.
        if (m.result.cancelled) publish_import_result(m, false, "Cancelled");
        else if (m.entry_unreadable) drop_unreadable_entry(m);
        else publish_import_result(m, true, std::string());
    }
}

bool take_import_result(ImportManager& manager, ImportResult& out) {
    if (manager.results.empty()) return false;
    out = std::move(manager.results.front());
    manager.results.pop_front();
    return true;
}

bool take_import_result(ImportResult& result) { return take_import_result(import_manager, result); }

// Each phase counts from its own start, so the value falls back to 0 when a conversion ends and
// its reader begins.
float import_progress(ImportManager& m) {
    if (m.state == ImportState::Converting && m.converter) return converter_fraction(*m.converter);
    if (m.state == ImportState::Loading) return m.progress.load();
    return 0.0f;
}

std::string import_stage_text(ImportManager& m) {
    if (m.state == ImportState::Converting && m.converter) {
        const std::string stage = converter_stage(*m.converter);
        if (stage == "import") return "Reading source";
        if (stage == "octree") return "Building octree";
        if (stage == "write") return "Writing";
        if (stage.empty()) return "Starting converter";
        // A stage name without a wording here is shown as the converter gave it.
        return stage;
    }
    if (m.state == ImportState::Loading) return is_mesh_kind(m.kind) ? "Loading mesh" : "Loading points";
    return {};
}

size_t cull_invisible_splats(SplatSet& set) {
    // SH blocks are moved only when there is exactly one for each splat; otherwise the list is
    // left alone.
    const bool with_sh = set.sh.size() == set.splats.size() && !set.sh.empty();
    // Most files have none: the first one is looked for on every core, and
    // the list is compacted from there on.
    const std::vector<SplatRecord>& s = set.splats;
    const size_t none = s.size();
    // Each range returns the first hit it finds, and the smaller index wins. The list's size
    // stands for no hit: it is above any index, and with it the loop below does not run. Passing
    // found along lets a range that starts beyond a known hit end at once.
    const size_t first = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, s.size(), size_t(1) << 15), none,
        [&](const tbb::blocked_range<size_t>& r, size_t found) {
            for (size_t i = r.begin(); i < std::min(r.end(), found); ++i)
                if (splat_is_invisible(s[i])) return i;
            return found;
        },
        [](size_t a, size_t b) { return std::min(a, b); });
    // out is the next free place and never passes i, so nothing unread is overwritten. With 6
    // splats and 1 and 4 invisible, 2 goes to 1, 3 to 2 and 5 to 3; out ends at 4 and 2 are
    // removed.
    size_t out = first;
    for (size_t i = first; i < set.splats.size(); ++i) {
        // A NaN compares false and therefore stays.
        if (splat_is_invisible(set.splats[i])) continue;
        if (out != i) {
            set.splats[out] = set.splats[i];
            if (with_sh) set.sh[out] = set.sh[i];
        }
        ++out;
    }
    const size_t removed = set.splats.size() - out;
    set.splats.resize(out);
    if (with_sh) set.sh.resize(out);
    return removed;
}

void read_import_file(ImportManager& manager, const std::string& path, ImportKind kind, uint64_t budget,
                      bool reference) {
    // An exception that leaves a thread's function ends the program, so each one is turned into a
    // failed result. bad_alloc is caught ahead of its base class std::exception, which would
    // otherwise take it.
    try {
        read_into_result(manager, path, kind, budget, reference);
    } catch (const std::bad_alloc&) {
        manager.result.ok = false;
        manager.result.error = "Out of memory (try a lower point budget)";
    } catch (const std::exception& e) {
        manager.result.ok = false;
        manager.result.error = e.what();
    } catch (...) {
        manager.result.ok = false;
        manager.result.error = "Unknown error while reading";
    }
    // Stored after the last write to the result, since the stepping thread takes the result over
    // once it sees done. The event comes after it, so that a woken loop finds the job finished.
    manager.done.store(true);
    if (import_reader_event) import_reader_event();
}
