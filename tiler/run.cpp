#include "tiler/run.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "tiler/copc_export.h"
#include "tiler/events.h"
#include "tiler/file_io.h"
#include "tiler/manifest.h"
#include "tiler/octree.h"
#include "tiler/point_source.h"

namespace tiler {

namespace fs = std::filesystem;

int report_error(int code, const std::string& message) {
    emit_error(code, message);
    std::fprintf(stderr, "vardo: %s\n", message.c_str());
    std::fflush(stderr);
    return code;
}

std::string lower_extension(const fs::path& p) {
    std::string e = p.filename().extension().string();
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Names that only vardo gives the files of a tile directory, and the
// temporary name under which the manifest is written.
bool is_vardo_name(std::string_view n) {
    if (n == "manifest.json") return true;
    if (n.rfind("manifest.json.", 0) == 0 && ends_with(n, ".tmp")) return true;
    if (!ends_with(n, ".bin")) return false;
    std::string_view stem = n.substr(0, n.size() - 4);
    if (stem.rfind("node_", 0) == 0) return all_digits(stem.substr(5));
    if (stem.rfind("_tile_", 0) == 0) return all_digits(stem.substr(6));
    return stem.rfind("_spill_", 0) == 0;
}

bool has_tile_format_tag(const fs::path& manifest) {
    InFile in;
    if (!in.open(manifest)) return false;
    std::string head(256, '\0');
    head.resize(in.read_some(head.data(), head.size()));
    return head.rfind(std::string("{\"version\":1,\"format\":\"") + kTileFormat + "\"", 0) == 0;
}

// Undoes a run that does not finish, whatever the path by which it leaves
// run(): removes the files of vardo's names that were not in the folder when
// the run began, then the folders the run created, if they are empty.
class RunCleanup {
public:
    explicit RunCleanup(const OutputFolder& folder) : folder_(folder) {}
    ~RunCleanup() {
        if (armed_) remove_run_output(folder_);
    }
    void disarm() { armed_ = false; }

private:
    const OutputFolder& folder_;
    bool armed_ = true;
};

// The COPC file of a LAS or LAZ source, which needs none of the tiles, made
// on a thread of its own while they are built: the indexer writes it under
// a temporary name beside its own, moved into place only once the tile
// directory is complete, so that a run that fails leaves whatever was at
// that path before. The indexer's input (the source itself, or its plain
// file) is the same either way, so the bytes are those of a COPC export
// after the tiles.
class CopcBeside {
public:
    ~CopcBeside() {
        if (!job_.joinable()) return;
        job_.join();
        std::error_code ec;
        fs::remove(part_, ec);
    }
    void start(const std::string& indexer, const fs::path& copc, const CopcSource& source) {
        copc_ = copc;
        part_ = copc.string() + ".part";
        source_ = source;
        job_ = std::thread([this, indexer] {
            try {
                ok_ = export_copc({}, {}, false, {}, {}, indexer, copc_, error_, source_, part_);
            } catch (const std::exception& e) {
                error_ = e.what();
            }
        });
    }
    bool started() const { return job_.joinable(); }
    // Waits for the file and moves it into place; false with the reason when
    // it could not be made.
    bool finish(std::string& error) {
        job_.join();
        std::error_code ec;
        if (ok_) fs::rename(part_, copc_, ec);
        if (ok_ && !ec) return true;
        error = ok_ ? "cannot move '" + narrow(part_) + "' to '" + narrow(copc_) + "': " + ec.message() : error_;
        fs::remove(part_, ec);
        return false;
    }

private:
    fs::path copc_, part_;
    CopcSource source_;
    std::thread job_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace

void remove_run_output(const OutputFolder& folder) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder.dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        if (is_vardo_name(name) && !folder.before.count(name) &&
            it->symlink_status(sec).type() == fs::file_type::regular)
            doomed.push_back(it->path());
    }
    for (const fs::path& p : doomed) fs::remove(p, ec);
    // Innermost first; a folder that is not empty stays.
    for (const fs::path& d : folder.created) fs::remove(d, ec);
}

bool prepare_output_dir(const fs::path& dir, std::string& error, OutputFolder* folder, std::vector<fs::path>* stale) {
    std::error_code ec;
    const std::string shown = narrow(dir);
    OutputFolder made;
    made.dir = dir;
    fs::file_status st = fs::status(dir, ec);
    if (!fs::exists(st)) {
        for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
            made.created.push_back(p);
            if (p == p.parent_path()) break;
        }
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot create output directory: " + shown;
            return false;
        }
        if (folder) *folder = std::move(made);
        return true;
    }
    if (!fs::is_directory(st)) {
        error = "cannot create output directory: " + shown + " (a file of that name is in the way)";
        return false;
    }
    std::vector<fs::path> ours;
    bool others = false;  // anything that is not a regular file of vardo's names
    bool manifest = false;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        const bool regular = it->symlink_status(sec).type() == fs::file_type::regular;
        if (regular && is_vardo_name(name)) {
            ours.push_back(it->path());
            manifest = manifest || name == "manifest.json";
        } else {
            others = true;
        }
    }
    if (ec) {
        error = "cannot create output directory: " + shown + " (cannot list it: " + ec.message() + ")";
        return false;
    }
    // Only vardo's own manifest makes the folder vardo's: files that merely
    // carry tile-like names, or a manifest.json of some other program, are
    // the user's and are never removed.
    const bool tagged = manifest && has_tile_format_tag(dir / "manifest.json");
    if (!tagged && (others || !ours.empty())) {
        error = "output directory is not empty and holds no vardo tile directory: " + shown +
                " (nothing was removed; name a new or empty folder)";
        return false;
    }
    if (stale) {
        *stale = ours;
    } else {
        for (const fs::path& p : ours) fs::remove(p, ec);
    }
    // What is left (files beside the tile directory, or files that would not
    // go) was not written by this run, so a failure must leave it too.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        made.before.insert(it->path().filename().string());
    if (stale)
        for (const fs::path& p : ours) made.before.erase(p.filename().string());
    if (folder) *folder = std::move(made);
    return true;
}

void remove_stale(OutputFolder& folder, const std::vector<fs::path>& stale) {
    for (const fs::path& p : stale) {
        std::error_code ec;
        if (!fs::remove(p, ec) && ec) folder.before.insert(p.filename().string());
    }
}

int run(const std::string& input, const std::string& output, const RunFlags& flags, const std::string& argv0) {
    const fs::path in_path(input), out_dir(output);

    // 1. Input exists (a file-system error counts as "no").
    std::error_code ec;
    if (!fs::exists(in_path, ec) || ec) return report_error(1, "input file does not exist: " + input);

    // 2. Input format.
    const std::string ext = lower_extension(in_path);
    if (ext != ".e57" && ext != ".las" && ext != ".laz") return report_error(2, "unsupported input format: " + ext);

    // 3. Output directory. An uncompressed LAS file is imported without
    // writing into it, so the old tiles need not go before the import: they
    // are removed after it, while the COPC indexer, which needs none of
    // them, is already at work.
    std::string error;
    OutputFolder folder;
    const bool import_writes = ext == ".e57" || holds_laz(in_path);
    std::vector<fs::path> stale;
    if (!prepare_output_dir(out_dir, error, &folder, &stale)) return report_error(4, error);
    RunCleanup cleanup(folder);
    if (import_writes) remove_stale(folder, stale);

    // 4. Import.
    const bool z_up = flags.up == "z";
    const fs::path root_spill = out_dir / "_spill_root.bin";
    emit_progress("import", 0);
    auto import_progress = [](double f) { emit_progress("import", f); };
    // An uncompressed LAS file is read again by the octree stage in place of a root spill file.
    LasRecords las_records;
    las_records.per_node = flags.points_per_node;
    const SourceSummary src = ext == ".e57" ? import_e57(in_path, z_up, root_spill, import_progress)
                                            : import_las(in_path, z_up, root_spill, import_progress, &las_records);
    if (src.code != 0) return report_error(src.code, src.message);
    emit_progress("import", 1);

    // A LAS or LAZ source gives its own records to the COPC file, made
    // beside the octree; the tiles stand in for other sources, after it.
    auto copc_source = [&] {
        CopcSource source;
        if (ext != ".e57") source.las = in_path;
        source.wide_colour = src.wide_colour;
        source.records = src.crs_records;
        for (int a = 0; a < 3; ++a) source.origin[a] = src.origin[a];
        source.z_up = z_up;
        return source;
    };
    CopcBeside copc_beside;
    if (!flags.copc_out.empty() && ext != ".e57")
        copc_beside.start(find_lascopcindex(flags.lascopcindex, argv0), flags.copc_out, copc_source());
    if (!import_writes) remove_stale(folder, stale);

    // 5. Octree.
    emit_progress("octree", 0);
    std::vector<TileNode> nodes;
    OctreeLimits limits;
    limits.points_per_node = flags.points_per_node;
    limits.max_depth = 12;
    auto octree_progress = [](double f) { emit_progress("octree", f); };
    bool built = false;
    auto build = [&] {
        built = las_records.is_open()
                    ? build_octree(las_records, src.bounds, src.point_count, src.has_colour, src.has_intensity, limits,
                                   out_dir, nodes, error, octree_progress)
                    : build_octree(root_spill, src.bounds, src.point_count, src.has_colour, src.has_intensity, limits,
                                   out_dir, nodes, error, octree_progress);
    };
    // Beside the indexer, which has more to do, the tiles take half the
    // cores: they are done long before it all the same, and their idle
    // workers, which spin while they wait, take less of its time.
    if (copc_beside.started()) {
        tbb::task_arena half(std::max(1, octree_threads() / 2));
        half.execute(build);
    } else {
        build();
    }
    if (!built) return report_error(4, "octree build failed: " + error);
    emit_progress("octree", 1);

    // 6. Manifest.
    emit_progress("write", 0);
    if (!write_manifest(nodes, src.bounds, src.origin, z_up, src.has_colour, src.has_intensity, out_dir, error,
                        &src.units))
        return report_error(4, "manifest write failed: " + error);
    // The tile directory is complete: a failing COPC export leaves it whole.
    cleanup.disarm();
    emit_progress("write", 1);

    // 7. COPC.
    if (!flags.copc_out.empty()) {
        emit_progress("copc", 0);
        if (copc_beside.started()) {
            if (!copc_beside.finish(error)) return report_error(4, "COPC export failed: " + error);
        } else {
            const std::string indexer = find_lascopcindex(flags.lascopcindex, argv0);
            CopcIntensity intensity;
            intensity.present = src.has_intensity;
            intensity.limits[0] = src.intensity_limits[0];
            intensity.limits[1] = src.intensity_limits[1];
            if (!export_copc(nodes, src.bounds, src.has_colour, intensity, out_dir, indexer, flags.copc_out, error,
                             copc_source()))
                return report_error(4, "COPC export failed: " + error);
        }
        emit_progress("copc", 1);
    }

    emit_done(output);
    return 0;
}

}  // namespace tiler
