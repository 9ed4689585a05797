#include "tiler/copc_export.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/process.h"
#include "tiler/laz_file.h"

namespace tiler {

namespace fs = std::filesystem;

uint16_t export_intensity(float value, const double limits[2]) {
    if (!(limits[1] > limits[0]) || !std::isfinite(value)) return 0;
    const double t = std::clamp((static_cast<double>(value) - limits[0]) / (limits[1] - limits[0]), 0.0, 1.0);
    return static_cast<uint16_t>(std::lround(t * 65535.0));
}

std::string find_lascopcindex(const std::string& option, const std::string& argv0) {
    if (!option.empty()) return option;
    std::string self = own_executable_path();
    if (self.empty()) {
        std::error_code ec;
        self = fs::absolute(argv0, ec).string();
    }
    const fs::path beside = fs::path(self).parent_path() / "lascopcindex";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside.string();
    const std::string on_path = find_program("lascopcindex");
    return on_path.empty() ? beside.string() : on_path;
}

namespace {

// A scale that keeps every coordinate within 32 bits: millimetres, coarser
// only for scans too large for them.
double choose_scale(const BoundingBox& b, const double offset[3]) {
    double reach = 0;
    for (int a = 0; a < 3; ++a)
        reach = std::max({reach, std::abs(b.min[a] - offset[a]), std::abs(b.max[a] - offset[a])});
    double scale = 0.001;
    while (reach / scale > 2.0e9) scale *= 10;
    return scale;
}

int32_t to_grid(double v, double offset, double scale) {
    const double g = std::round((v - offset) / scale);  // half away from zero
    return static_cast<int32_t>(std::clamp(g, -2147483648.0, 2147483647.0));
}

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

bool write_plain_laz(const std::vector<TileNode>& nodes, const BoundingBox& bounds, bool colour,
                     const CopcIntensity& intensity, const fs::path& out_dir, const fs::path& plain,
                     std::string& error) {
    LazWriteHeader h;
    h.version_minor = 4;
    h.point_format = colour ? 7 : 6;
    h.record_length = colour ? 36 : 30;
    h.global_encoding = 1u << 4;  // WKT, as LAS 1.4 asks of formats 6 and up
    for (int a = 0; a < 3; ++a)
        h.offset[a] = std::isfinite(bounds.min[a]) ? std::floor((static_cast<double>(bounds.min[a]) + bounds.max[a]) / 2) : 0;
    const double scale = std::isfinite(bounds.min[0]) ? choose_scale(bounds, h.offset) : 0.001;
    for (double& s : h.scale) s = scale;
    LazWriter w;
    if (!w.open(plain, h)) {
        error = "cannot open LAS writer for '" + narrow(plain) + "'";
        if (!w.error().empty()) error += " (" + w.error() + ")";
        return false;
    }
    std::vector<uint8_t> rec(h.record_length, 0);
    for (const TileNode& n : nodes) {
        if (n.point_count == 0) continue;
        InFile in;
        if (!in.open(out_dir / n.file)) {
            error = "cannot open tile '" + n.file + "' for COPC export";
            return false;
        }
        for (uint64_t i = 0; i < n.point_count; ++i) {
            PointRecord r;
            if (!read_point_record(in, r, colour, intensity.present)) {
                error = "unexpected end of tile '" + n.file + "' during COPC export";
                return false;
            }
            std::fill(rec.begin(), rec.end(), 0);
            const int32_t xyz[3] = {to_grid(r.x, h.offset[0], scale), to_grid(r.y, h.offset[1], scale),
                                    to_grid(r.z, h.offset[2], scale)};
            std::memcpy(rec.data(), xyz, 12);
            if (intensity.present) put16(rec.data() + 12, export_intensity(r.intensity, intensity.limits));
            rec[14] = 1 | 1 << 4;  // return 1 of 1
            if (colour)
                for (int c = 0; c < 3; ++c) put16(rec.data() + 30 + 2 * c, static_cast<uint16_t>(((r.colour >> (8 * c)) & 0xFF) * 257));
            w.add(rec.data());
        }
    }
    if (!w.close()) {
        error = "cannot write '" + narrow(plain) + "': " + w.error();
        return false;
    }
    return true;
}

bool run_lascopcindex(const std::string& indexer, const fs::path& plain, const fs::path& copc, std::string& error) {
    const int status = run_and_wait({indexer, "-i", plain.string(), "-o", copc.string(), "-tls", "-ondisk"});
    if (status != 0) {
        error = "lascopcindex exited with code " + std::to_string(status);
        if (status == -1) error += " (it could not be started or did not exit normally: " + indexer + ")";
        return false;
    }
    return true;
}

bool export_copc(const std::vector<TileNode>& nodes, const BoundingBox& bounds, bool colour,
                 const CopcIntensity& intensity, const fs::path& out_dir, const std::string& indexer,
                 const fs::path& copc, std::string& error) {
    const fs::path plain = copc.string() + ".plain.laz";
    if (!write_plain_laz(nodes, bounds, colour, intensity, out_dir, plain, error)) {
        fs::remove(plain);
        return false;
    }
    if (!run_lascopcindex(indexer, plain, copc, error)) return false;
    fs::remove(plain);
    return true;
}

}  // namespace tiler
