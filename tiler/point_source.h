#pragma once
// The import stage: reads every point of an E57 or LAS file once, moves it
// into the output frame relative to a whole-number origin, and streams it
// into the root spill file from which the octree build starts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tiler/point_record.h"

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
};

using ProgressFn = std::function<void(double)>;

SourceSummary import_las(const std::filesystem::path& input, bool z_up, const std::filesystem::path& spill,
                         const ProgressFn& progress = {});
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
class SpillWriter {
public:
    SpillWriter(bool z_up, bool colour, bool intensity) : z_up_(z_up), colour_(colour), intensity_(intensity) {}
    ~SpillWriter() { finish_write(); }
    SpillWriter(const SpillWriter&) = delete;
    SpillWriter& operator=(const SpillWriter&) = delete;
    bool open(const std::filesystem::path& spill) { return out_.open(spill); }
    void add(double x, double y, double z, uint32_t colour, float intensity);
    // Converts n points at once across the cores, in file order;
    // world(j, x, y, z, colour, intensity) gives point j. Defined where used.
    // The converted records are written while the caller reads on.
    template <typename World>
    void add_block(size_t n, const World& world);
    bool close() {
        finish_write();
        return out_.close();
    }
    // False once a write has failed; a write still under way counts when done.
    bool ok() const { return !write_failed_.load(); }
    // Only when no write is under way: after open() or close().
    const std::string& error() const { return out_.error(); }
    void fill(SourceSummary& s) const;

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
    OutFile out_;
    std::vector<unsigned char> block_[2];  // one converted while the other is written
    int filling_ = 0;
    std::thread writing_;
    std::atomic<bool> write_failed_{false};
    std::vector<BoundingBox> chunk_bounds_;
};

}  // namespace tiler
