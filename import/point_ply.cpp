#include "import/point_ply.h"

#include <cmath>
#include <exception>
#include <vector>

#include "import/ply_file.h"
#include "import/splat_ply.h"

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

PointReadResult read_point_ply(const std::string& path, uint64_t budget, PointSet& points,
                               const std::atomic<bool>* cancel) {
    PointReadResult result;
    // Half a file's points must never pass for the whole cloud.
    auto stop = [&] {
        points = PointSet{};
        result.error = "Cancelled";
        return result;
    };
    try {
        PlyFile ply;
        if (!read_ply_cancellable(path, cancel, ply) || cancelled(cancel)) return stop();
        const PlyElement& vertex = ply_element(ply, "vertex");
        const std::vector<double> x = ply_property_values<double>(vertex, "x");
        const std::vector<double> y = ply_property_values<double>(vertex, "y");
        const std::vector<double> z = ply_property_values<double>(vertex, "z");
        const uint64_t n = x.size();
        points.source_points = n;
        if (n == 0) {
            result.error = "PLY has no vertices";
            return result;
        }
        std::vector<uint8_t> red, green, blue;
        const bool colour = vertex.find("red") && vertex.find("green") && vertex.find("blue");
        if (colour) {
            red = ply_property_values<uint8_t>(vertex, "red");
            green = ply_property_values<uint8_t>(vertex, "green");
            blue = ply_property_values<uint8_t>(vertex, "blue");
        }
        std::vector<float> intensity;
        for (const char* name : {"intensity", "scalar_intensity", "scalar_Intensity"})
            if (vertex.find(name)) {
                intensity = ply_property_values<float>(vertex, name);
                break;
            }

        if (cancelled(cancel)) return stop();
        const uint64_t t = budget != 0 && budget < n ? budget : n;
        auto finite = [&](size_t j) { return std::isfinite(x[j]) && std::isfinite(y[j]) && std::isfinite(z[j]); };
        // The origin is the floor of the first vertex, or of the first one
        // with finite coordinates when the file starts with a broken one.
        size_t first = 0;
        while (first < n && !finite(first)) ++first;
        if (first == n) {
            result.error = "PLY has no vertices with finite coordinates";
            return result;
        }
        points.origin = glm::dvec3(std::floor(x[first]), std::floor(y[first]), std::floor(z[first]));
        points.positions.reserve(size_t(t));
        if (colour) points.colors.reserve(size_t(t));
        if (!intensity.empty()) points.intensities.reserve(size_t(t));
        for (uint64_t i = 0; i < t; ++i) {
            const size_t j = size_t((unsigned __int128)i * n / t);
            if (!finite(j)) continue;
            points.positions.emplace_back(float(x[j] - points.origin.x), float(y[j] - points.origin.y),
                                          float(z[j] - points.origin.z));
            if (colour) points.colors.push_back(0xFF000000u | uint32_t(blue[j]) << 16 | uint32_t(green[j]) << 8 | red[j]);
            if (!intensity.empty()) points.intensities.push_back(intensity[j]);
        }
        if (cancelled(cancel)) return stop();
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = std::string("PLY read failed: ") + e.what();
    }
    return result;
}
