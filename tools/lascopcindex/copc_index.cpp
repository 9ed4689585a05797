#include "tools/lascopcindex/copc_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tiler/laz_file.h"

namespace copc {

namespace fs = std::filesystem;

IndexOptions options_for(bool tls) {
    IndexOptions o;
    if (tls) o.grid = 128;
    return o;
}

namespace {

struct Key {
    int32_t d = 0, x = 0, y = 0, z = 0;
};

struct Node {
    Key key;
    std::vector<uint32_t> points;
};

struct Cube {
    double min[3];
    double half;  // of the root
    double size(int32_t d) const { return 2 * half / std::ldexp(1.0, d); }
};

template <typename T>
void append(std::vector<uint8_t>& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

}  // namespace

bool build_copc(const fs::path& input, const fs::path& output, const IndexOptions& opt, std::string& error) {
    tiler::LazReader reader;
    std::vector<uint8_t> recs;
    try {
        if (!reader.open(input)) {
            error = "cannot open '" + input.string() + "'";
            return false;
        }
        reader.decode(0, reader.chunks().size(), recs);
    } catch (const tiler::SourceError& e) {
        error = e.what();
        return false;
    }
    const tiler::LasHeader& h = reader.header();
    if (h.point_format < 6 || h.point_format > 8) {
        error = "COPC needs LAS point format 6, 7 or 8, not " + std::to_string(h.point_format);
        return false;
    }
    const size_t len = h.record_length;
    const size_t n = recs.size() / len;
    if (n > UINT32_MAX) {
        error = "too many points";
        return false;
    }
    auto pos = [&](size_t i, int a) {
        int32_t v;
        std::memcpy(&v, recs.data() + i * len + 4 * a, 4);
        return v * h.scale[a] + h.offset[a];
    };

    // The root cube: centred on the bounds, a little larger than their
    // longest side so that no point lies on its far faces.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        lo[a] = n ? INFINITY : 0;
        hi[a] = n ? -INFINITY : 0;
    }
    double gps_lo = n ? INFINITY : 0, gps_hi = n ? -INFINITY : 0;
    for (size_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) {
            const double v = pos(i, a);
            lo[a] = std::min(lo[a], v);
            hi[a] = std::max(hi[a], v);
        }
        double t;
        std::memcpy(&t, recs.data() + i * len + 22, 8);
        gps_lo = std::min(gps_lo, t);
        gps_hi = std::max(gps_hi, t);
    }
    Cube cube{};
    double centre[3];
    double half = 0;
    for (int a = 0; a < 3; ++a) {
        centre[a] = (lo[a] + hi[a]) / 2;
        half = std::max(half, (hi[a] - lo[a]) / 2);
    }
    half = half * (1 + 1e-9) + std::max({h.scale[0], h.scale[1], h.scale[2]});
    for (int a = 0; a < 3; ++a) cube.min[a] = centre[a] - half;
    cube.half = half;

    // Sort the points into nodes, coarse to fine.
    std::vector<Node> nodes;
    std::vector<Node> todo;
    {
        Node root;
        root.points.resize(n);
        for (size_t i = 0; i < n; ++i) root.points[i] = static_cast<uint32_t>(i);
        todo.push_back(std::move(root));
    }
    const uint64_t grid = opt.grid;
    std::vector<uint64_t> taken;
    while (!todo.empty()) {
        Node node = std::move(todo.back());
        todo.pop_back();
        const Key k = node.key;
        if (node.points.size() <= opt.leaf_points || k.d >= opt.max_depth) {
            nodes.push_back(std::move(node));
            continue;
        }
        const double size = cube.size(k.d);
        const double nmin[3] = {cube.min[0] + k.x * size, cube.min[1] + k.y * size, cube.min[2] + k.z * size};
        taken.assign((grid * grid * grid + 63) / 64, 0);
        std::vector<uint32_t> keep;
        std::vector<uint32_t> child[8];
        for (uint32_t i : node.points) {
            uint64_t cell = 0;
            int octant = 0;
            for (int a = 0; a < 3; ++a) {
                const double v = pos(i, a);
                const double t = (v - nmin[a]) / size;
                const uint64_t c = static_cast<uint64_t>(std::clamp(t * static_cast<double>(grid), 0.0, static_cast<double>(grid - 1)));
                cell = cell * grid + c;
                if (v >= nmin[a] + size / 2) octant |= 1 << a;
            }
            if (!(taken[cell / 64] >> (cell % 64) & 1)) {
                taken[cell / 64] |= uint64_t(1) << (cell % 64);
                keep.push_back(i);
            } else {
                child[octant].push_back(i);
            }
        }
        node.points = std::move(keep);
        for (int o = 0; o < 8; ++o) {
            if (child[o].empty()) continue;
            Node c;
            c.key = {k.d + 1, 2 * k.x + (o & 1), 2 * k.y + ((o >> 1) & 1), 2 * k.z + ((o >> 2) & 1)};
            c.points = std::move(child[o]);
            todo.push_back(std::move(c));
        }
        nodes.push_back(std::move(node));
    }
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
        return std::tie(a.key.d, a.key.x, a.key.y, a.key.z) < std::tie(b.key.d, b.key.x, b.key.y, b.key.z);
    });

    tiler::LazWriteHeader wh;
    wh.version_minor = 4;
    wh.point_format = h.point_format;
    wh.record_length = h.record_length;
    wh.global_encoding = 1u << 4;
    for (int a = 0; a < 3; ++a) {
        wh.scale[a] = h.scale[a];
        wh.offset[a] = h.offset[a];
    }
    wh.chunk_size = tiler::kVariableChunks;
    wh.vlrs.push_back({"copc", 1, "COPC info", std::vector<uint8_t>(160, 0)});
    tiler::LazWriter w;
    if (!w.open(output, wh)) {
        error = "cannot create '" + output.string() + "': " + w.error();
        return false;
    }
    std::vector<uint8_t> page, buf;
    for (const Node& node : nodes) {
        tiler::LazChunk c;
        if (!node.points.empty()) {
            buf.resize(node.points.size() * len);
            for (size_t j = 0; j < node.points.size(); ++j)
                std::memcpy(buf.data() + j * len, recs.data() + size_t(node.points[j]) * len, len);
            c = w.add_chunk(buf.data(), node.points.size());
        }
        append(page, node.key.d);
        append(page, node.key.x);
        append(page, node.key.y);
        append(page, node.key.z);
        append(page, static_cast<uint64_t>(c.offset));
        append(page, static_cast<int32_t>(c.bytes));
        append(page, static_cast<int32_t>(c.points));
    }
    uint64_t evlr_start = 0;
    if (!w.close({{"copc", 1000, "EPT hierarchy", page}}, &evlr_start)) {
        error = "cannot write '" + output.string() + "': " + w.error();
        return false;
    }
    std::vector<uint8_t> info;
    for (int a = 0; a < 3; ++a) append(info, centre[a]);
    append(info, half);
    append(info, 2 * half / static_cast<double>(grid));  // spacing of the root's points
    append(info, evlr_start + 60);                          // the page follows the EVLR's header
    append(info, static_cast<uint64_t>(page.size()));
    append(info, gps_lo);
    append(info, gps_hi);
    info.resize(160, 0);
    return tiler::patch_file(output, w.vlr_data_offset(0), info.data(), info.size(), error);
}

}  // namespace copc
