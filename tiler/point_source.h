#pragma once
// The import stage: reads every point of an E57 or LAS file once, moves it
// into the output frame relative to a whole-number origin, and streams it
// into the root spill file from which the octree build starts.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tiler/file_io.h"
#include "tiler/las_reader.h"
#include "tiler/octree.h"
#include "tiler/point_record.h"
#include "tiler/source_units.h"

namespace tiler {

struct SourceSummary {
    int code = 4;  // 0 on success, else the exit code of the failure
    std::string message;
    BoundingBox bounds;  // output frame
    uint64_t point_count = 0;
    bool has_colour = false, has_intensity = false;
    double origin[3] = {0, 0, 0};  // source axes, never swapped
    // The range of the source's intensities, which the COPC export maps
    // onto 0 to 65535: LAS/LAZ intensities are 16-bit already; E57 ones
    // come with limits (or are taken as 0 to 1 when a scan states none).
    double intensity_limits[2] = {0, 65535};
    // The length units the source states; positions (and so the bounds and
    // the origin) are in metres when they convert.
    SourceUnits units;
    // LAS colour fields hold 16-bit values (else 8-bit values, see SpillWriter).
    bool wide_colour = true;
    // The source's coordinate system records (WKT, GeoTIFF keys), as stored.
    std::vector<Vlr> crs_records;
};

using ProgressFn = std::function<void(double)>;

// The points of an uncompressed LAS file as records, converted again from
// the file itself exactly as the import converted them (origin, units, axes,
// colour depth): a LAS file is already a point file that can be read by
// position, so the octree build reads it in place of a root spill file.
//
// Each coordinate of a record follows from one of the file's integers by
// steps that never reverse their order (scale, offset, units, origin,
// rounding to single precision, a sign), so whether it lies on the high
// side of a centre is whether that integer lies on one side of a threshold
// found once: the octants of a record need no conversion at all, and the
// bounds are those of the smallest and largest integers.
class LasRecords : public RecordSource {
public:
    bool is_open() const { return open_; }
    bool fill(uint64_t first, size_t n, unsigned char* out, std::string& error) const override;
    std::string name() const override { return narrow(file_.path()); }
    // The records are read where the file is mapped, a block at a time.
    bool begin_block(uint64_t first, size_t n, std::string& error) const override;
    void end_block(uint64_t first, size_t n) const override;
    void prepare_paths(const CellCentres& cells) override;
    // Nothing: place() reads the records from the file again.
    size_t kept_bytes(size_t) const override { return 0; }
    bool paths(uint64_t first, size_t n, const CellCentres& cells, uint16_t* out, unsigned char* records,
               size_t record_size, std::string& error) const override;
    // Converts each record straight into its place.
    bool place(uint64_t first, size_t n, const uint16_t* dest, size_t* next, unsigned char* const* out,
               const unsigned char* records, size_t record_size, std::string& error) const override;

    bool counted_below_root(const BoundingBox& bounds, uint32_t per_node,
                            std::array<uint64_t, 8>& totals) const override;

    // Set before import_las: the per-node budget of the build that will
    // read these records. When the header states the extent of the points,
    // the measuring pass also counts the root's octants under that budget,
    // and keeps the count if the extent proves to be the one measured.
    uint32_t per_node = 0;

    // Set up by import_las.
    MappedFile file_;
    LasHeader header_;
    double factor_[3] = {1, 1, 1};  // units to metres
    double origin_[3] = {0, 0, 0};
    bool z_up_ = false, wide_ = false, open_ = false;
    bool counted_ = false;  // the measuring pass counted the root's octants of the cell counted_bounds_
    BoundingBox counted_bounds_;
    std::array<uint64_t, 8> counted_totals_{};

    // Coordinate a of a record comes from its integer raw_axis(a); it rises
    // with that integer when rising(a).
    int raw_axis(int a) const { return a == 0 ? 0 : (a == 1) == z_up_ ? 1 : 2; }
    bool rising(int a) const;
    // Coordinate a of a record whose integer on raw_axis(a) is v.
    float coordinate(int a, int64_t v) const;
    // The integer where coordinate a reaches c: rising, the least integer
    // with coordinate >= c (INT32_MAX + 1 for none); else the greatest
    // (INT32_MIN - 1 for none).
    int64_t threshold(int a, float c) const;

private:
    std::array<bool, 3> rising_{};
    std::array<std::vector<std::array<int64_t, 3>>, 3> thresholds_;  // per level and path
    // The same per axis: a cell's centre on an axis follows from the axis's
    // own octant bits alone, so the thresholds of all levels on one axis,
    // in order, split it into the cells of the last level, and a record's
    // cell there is the number of thresholds it reaches.
    int levels_ = 0;
    bool in_order_ = false;  // the thresholds of each axis never fall (always, but checked)
    std::array<std::array<int64_t, 7>, 3> cuts_{};
    std::array<std::array<uint16_t, 8>, 3> spread_{};  // per axis and cell: its octant bits in a path
};

// Whether a LAS file's points are LAZ-compressed, by its header rather than
// its name; false for anything that is not a readable header.
bool holds_laz(const std::filesystem::path& input);

// Imports a LAS or LAZ file into the root spill file. With `records`, an
// uncompressed LAS file is only measured (bounds, origin, colour depth) and
// no spill file is written: `records` then reads the points from the file.
SourceSummary import_las(const std::filesystem::path& input, bool z_up, const std::filesystem::path& spill,
                         const ProgressFn& progress = {}, LasRecords* records = nullptr);
SourceSummary import_e57(const std::filesystem::path& input, bool z_up, const std::filesystem::path& spill,
                         const ProgressFn& progress = {});

// The rotation of a pose quaternion (w, x, y, z), normalised first because
// writers round the stored values; a zero quaternion means no rotation.
void quaternion_matrix(const double q[4], double m[3][3]);

// Maps one channel of an E57 colour into a byte by the scan's limits; with
// limits that say nothing (max not above min) the value's high byte is used.
uint8_t normalise_colour(double value, double minimum, double maximum);

// Converts world positions into records of the spill file: fixes the origin
// at the first point, swaps axes for y-up and measures the bounds.
//
// LAS colour depth, decided per file: LAS colour fields are 16-bit, but many
// writers store 8-bit values (0 to 255) in them. When no colour value of the
// file exceeds 255 the values are bytes already and are taken as they stand;
// otherwise every value is 16-bit and keeps its high byte. The writer starts
// out 8-bit and turns 16-bit at the first value above 255, converting that
// block again; the records it wrote before then (whose values were all at
// most 255, so their high bytes are 0) are made black when the file closes.
// For most 16-bit files the turn comes within the first block, so nothing is
// written twice.
class SpillWriter {
public:
    SpillWriter(bool z_up, bool colour, bool intensity) : z_up_(z_up), colour_(colour), intensity_(intensity) {}
    ~SpillWriter() { finish_write(); }
    SpillWriter(const SpillWriter&) = delete;
    SpillWriter& operator=(const SpillWriter&) = delete;
    bool open(const std::filesystem::path& spill) { return out_.open(spill); }
    void add(double x, double y, double z, uint32_t colour, float intensity);
    // Converts n LAS points at once across the cores, in file order;
    // world(j, x, y, z, rgb, intensity) gives point j, with rgb its three
    // 16-bit colour channels (read only when the run has colour). Defined
    // where used. The converted records are written while the caller reads on.
    template <typename World>
    void add_las_block(size_t n, const World& world);
    // Ends the file, then blackens the records written before the colour
    // turned 16-bit. False when a write or that rewrite failed.
    bool close();
    // False once a write has failed; a write still under way counts when done.
    bool ok() const { return !write_failed_.load(); }
    // Only when no write is under way: after open() or close().
    const std::string& error() const { return error_.empty() ? out_.error() : error_; }
    void fill(SourceSummary& s) const;
    // Whether the LAS colour of the points so far is 16-bit (see above).
    bool wide_colour() const { return wide_colour_; }

private:
    PointRecord convert(double x, double y, double z, uint32_t colour, float intensity);
    void finish_write() {
        if (writing_.joinable()) writing_.join();
    }

    bool z_up_, colour_, intensity_;
    bool have_origin_ = false;
    double origin_[3] = {0, 0, 0};
    BoundingBox bounds_;
    uint64_t count_ = 0;
    bool wide_colour_ = false;
    uint64_t narrow_records_ = 0;  // records written 8-bit before the colour turned 16-bit
    OutFile out_;
    std::string error_;
    std::vector<unsigned char> block_[2];  // one converted while the other is written
    int filling_ = 0;
    std::thread writing_;
    std::atomic<bool> write_failed_{false};
    std::vector<BoundingBox> chunk_bounds_;
    std::vector<unsigned char> chunk_over_;  // a chunk met a colour value above 255
};

// Why a finished import's summary cannot make tiles: an origin that is not
// finite, or bounds that single precision cannot hold (positions too far
// from the origin). Empty when it is fine.
std::string summary_problem(const SourceSummary& s);

}  // namespace tiler
