// The web page export of a large scene (2 million splats and a model of
// 500k triangles) against writing the same number of bytes with one write,
// in the same run; and the export's peak memory above the loaded scene,
// against the page's payload.
//   web_export_bench [FOLDER]   (default: the temp folder)
// Prints both ratios; the export should stay within 3x the time and 1.5x
// the payload.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "web/web.h"
#include "web/web_export.h"
#include "bench/machine_load.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("web export");
    namespace fs = std::filesystem;
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f), s(0.001f, 0.1f), o(0.05f, 1.0f);
    SplatSet set;
    set.splats.resize(2000000);
    for (SplatRecord& r : set.splats) {
        r.position = {u(rng), u(rng), u(rng)};
        r.scale = {s(rng), s(rng), s(rng)};
        r.opacity = o(rng);
        r.color = {u(rng) * 0.1f, u(rng) * 0.1f, u(rng) * 0.1f};
    }
    replace_scene_splats(std::move(set));
    auto model = std::make_shared<MeshModel>();
    MeshPrimitive grid;
    const int side = 501;  // 500 x 500 cells, two triangles each
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) grid.positions.push_back({float(x) * 0.01f, float(y) * 0.01f, 0.0f});
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
            grid.indices.insert(grid.indices.end(), {a, b, d, a, d, c});
        }
    model->primitives.push_back(std::move(grid));
    model->groupPrimitives.push_back({0});
    MeshNode node;
    node.group = 0;
    model->nodes.push_back(node);
    SceneMesh entry;
    entry.model = model;
    scene_models.push_back(entry);

    page_export_options.max_splats = 2000000;  // every splat goes into the page
    const long before = peak_kib();
    const fs::path page = folder / "web_export_bench.html";
    auto t0 = std::chrono::steady_clock::now();
    std::string message;
    if (!export_web_page(page.string(), message)) {
        std::fprintf(stderr, "export failed: %s\n", message.c_str());
        return 1;
    }
    const double export_s = seconds_since(t0);
    const long after = peak_kib();
    const uintmax_t bytes = fs::file_size(page);
    // The payload: splats 30 bytes each, the grid's 251001 vertices (12 and
    // 3 bytes) and 500k triangles of 12 bytes.
    const double payload = 2000000.0 * 30.0 + 251001.0 * (12.0 + 3.0) + 500000.0 * 12.0;

    std::vector<char> same(bytes, 'A');
    const fs::path plain = folder / "web_export_bench.bin";
    t0 = std::chrono::steady_clock::now();
    {
        std::ofstream out(plain, std::ios::binary);
        out.write(same.data(), static_cast<std::streamsize>(same.size()));
    }
    const double write_s = seconds_since(t0);
    fs::remove(page);
    fs::remove(plain);
    std::printf("%s\nexport %.3f s, one write of %ju bytes %.3f s: %.2fx (target <= 3x)\n", message.c_str(), export_s,
                bytes, write_s, export_s / write_s);
    std::printf("peak memory above the loaded scene %.1f MB, payload %.1f MB: %.2fx (target <= 1.5x)\n",
                double(after - before) / 1024.0, payload / 1048576.0, double(after - before) * 1024.0 / payload);
    return 0;
}
