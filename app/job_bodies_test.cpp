#include "app/job_bodies.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <tbb/info.h>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A CAD "surface": the sphere of radius 1 about the origin, one triangle
// record (0, of model 3) and node 7. Signed distance positive outside.
SurfaceHit sphere_query(const glm::vec3& p, float radius, bool unsigned_distance) {
    const float d = glm::length(p) - 1.0f;
    SurfaceHit hit;
    if (std::fabs(d) > radius) return hit;
    hit.distance = unsigned_distance ? std::fabs(d) : d;
    hit.source = 0;
    hit.node = 7;
    return hit;
}

const std::vector<int32_t> kRecordModel = {3};

std::vector<SplatRecord> random_points(size_t n, float extent) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-extent, extent);
    std::vector<SplatRecord> out(n);
    for (SplatRecord& s : out) s.position = glm::vec3(u(rng), u(rng), u(rng));
    return out;
}

SplatRecord at(glm::vec3 p) {
    SplatRecord s;
    s.position = p;
    return s;
}

// Bit-equal comparison that treats NaN slots as equal to NaN.
void expect_same(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) || std::isnan(b[i]))
            EXPECT_TRUE(std::isnan(a[i]) && std::isnan(b[i])) << i;
        else
            EXPECT_EQ(a[i], b[i]) << i;
    }
}

struct Outputs {
    std::vector<float> distance;
    std::vector<int32_t> model, node;
    explicit Outputs(size_t n) : distance(n, -123.0f), model(n, -9), node(n, -9) {}
};

TEST(JobBodies, ParallelRunsEqualASerialRun) {
    const std::vector<SplatRecord> points = random_points(20000, 1.5f);
    PointMask deleted;
    deleted.resize(points.size());
    for (size_t i = 0; i < points.size(); i += 7) deleted.set(i);
    const std::vector<uint32_t> indices = all_indices(points.size());

    auto run_clash = [&](bool parallel) {
        Outputs o(points.size());
        ClashScanJob job{points, &deleted, 0.1f, sphere_query,
                         [](const glm::vec3& p) { return glm::length(p) < 1.0f; }, kRecordModel,
                         o.distance, o.model, o.node};
        auto body = [&](std::span<const uint32_t> r) { clash_scan_point_body(job, r); };
        parallel ? run_point_body(indices, body) : body(indices);
        return o;
    };
    auto run_deviation = [&](bool parallel) {
        Outputs o(points.size());
        DeviationJob job{points, &deleted, 0.3f, false, sphere_query, kRecordModel, o.distance, o.model, o.node};
        auto body = [&](std::span<const uint32_t> r) { deviation_point_body(job, r); };
        parallel ? run_point_body(indices, body) : body(indices);
        return o;
    };
    for (auto run : {std::function<Outputs(bool)>(run_clash), std::function<Outputs(bool)>(run_deviation)}) {
        const Outputs serial = run(false), parallel = run(true);
        expect_same(parallel.distance, serial.distance);
        EXPECT_EQ(parallel.model, serial.model);
        EXPECT_EQ(parallel.node, serial.node);
        // The work did something and deleted slots kept their values.
        EXPECT_NE(std::count(serial.model.begin(), serial.model.end(), 3), 0);
        EXPECT_EQ(serial.distance[7], -123.0f);
    }

    std::vector<glm::vec3> reference;
    for (const SplatRecord& s : random_points(3000, 1.5f)) reference.push_back(s.position);
    PointHash hash;
    hash.points = &reference;
    hash.cell = 0.25f;
    for (size_t i = 0; i < reference.size(); ++i)
        hash.cells[point_hash_key_of(reference[i], hash.cell)].push_back(static_cast<uint32_t>(i));
    for (bool height : {false, true}) {
        auto run_change = [&](bool parallel) {
            std::vector<float> d(points.size(), -123.0f);
            ChangeJob job{points, glm::dvec3(1.0, 0.0, 0.0), height,
                          [](const glm::vec3& p, float& v) {
                              if (p.x < 0.0f) return false;
                              v = p.z * 0.5f;
                              return true;
                          },
                          &hash, d};
            auto body = [&](std::span<const uint32_t> r) { change_point_body(job, r); };
            parallel ? run_point_body(indices, body) : body(indices);
            return d;
        };
        const std::vector<float> serial = run_change(false);
        expect_same(run_change(true), serial);
        EXPECT_NE(std::count(serial.begin(), serial.end(), -123.0f), 0);  // some were skipped
    }

    const std::vector<uint32_t> candidates = {5, 900, 17, 4000, 12, 19999};
    auto run_live = [&](bool parallel) {
        std::vector<uint8_t> hit(candidates.size(), 9);
        LiveClashJob job{points, candidates, 0.05f, sphere_query, hit};
        const std::vector<uint32_t> which = all_indices(candidates.size());
        auto body = [&](std::span<const uint32_t> r) { live_clash_point_body(job, r); };
        parallel ? run_point_body(which, body) : body(which);
        return hit;
    };
    const std::vector<uint8_t> live = run_live(false);
    EXPECT_EQ(run_live(true), live);
    EXPECT_EQ(std::count(live.begin(), live.end(), 9), 0);
}

TEST(JobBodies, ClashHonoursTheClearance) {
    // 1 mm clearance against the unit sphere: 2 mm out, 0.5 mm out, inside.
    const std::vector<SplatRecord> points = {at({1.002f, 0, 0}), at({1.0005f, 0, 0}), at({0.5f, 0, 0})};
    Outputs o(points.size());
    o.distance.assign(points.size(), kNaN);
    ClashScanJob job{points, nullptr, 0.001f, sphere_query,
                     [](const glm::vec3& p) { return glm::length(p) < 1.0f; }, kRecordModel,
                     o.distance, o.model, o.node};
    const std::vector<uint32_t> all = all_indices(points.size());
    clash_scan_point_body(job, all);
    EXPECT_TRUE(std::isnan(o.distance[0]));
    EXPECT_NEAR(o.distance[1], 0.0005f, 1e-5f);
    EXPECT_NEAR(o.distance[2], -0.5f, 1e-6f);  // found because the search is unbounded inside a part box
    EXPECT_EQ(o.model[2], 3);
    EXPECT_EQ(o.node[2], 7);
}

TEST(JobBodies, DeviationWritesNaNWhenNothingIsNear) {
    const std::vector<SplatRecord> points = {at({3, 0, 0}), at({0, 0.9f, 0})};
    Outputs o(points.size());
    DeviationJob job{points, nullptr, 0.5f, true, sphere_query, kRecordModel, o.distance, o.model, o.node};
    deviation_point_body(job, all_indices(points.size()));
    EXPECT_TRUE(std::isnan(o.distance[0]));
    EXPECT_EQ(o.model[0], -9);  // no hit: the model and node lists are left alone
    EXPECT_NEAR(o.distance[1], 0.1f, 1e-6f);  // unsigned
    EXPECT_EQ(o.model[1], 3);
}

TEST(JobBodies, ChangeIn3DIsNegativeBelowTheReference) {
    const std::vector<glm::vec3> reference = {{10.0f, 0.0f, 1.0f}, {20.0f, 0.0f, 0.0f}};
    PointHash hash;
    hash.points = &reference;
    hash.cell = 1.0f;
    for (size_t i = 0; i < reference.size(); ++i)
        hash.cells[point_hash_key_of(reference[i], hash.cell)].push_back(static_cast<uint32_t>(i));
    // Stored relative to an offset of 100 in x.
    const std::vector<SplatRecord> points = {at({-90.0f, 0.0f, 0.7f}), at({-80.0f, 0.0f, 0.4f}), at({0, 0, 0})};
    std::vector<float> d(points.size(), 55.0f);
    ChangeJob job{points, glm::dvec3(-100.0, 0.0, 0.0), false, nullptr, &hash, d};
    change_point_body(job, all_indices(points.size()));
    EXPECT_NEAR(d[0], -0.3f, 1e-5f);
    EXPECT_NEAR(d[1], 0.4f, 1e-5f);
    EXPECT_EQ(d[2], 55.0f);  // no reference point near: skipped
}

TEST(JobBodies, LiveClashNeedsMoreThanTheClearanceInside) {
    const std::vector<SplatRecord> points = {at({0.99f, 0, 0}), at({0.9f, 0, 0}), at({1.5f, 0, 0})};
    const std::vector<uint32_t> candidates = {0, 1, 2};
    std::vector<uint8_t> hit(3, 7);
    LiveClashJob job{points, candidates, 0.05f, sphere_query, hit};
    live_clash_point_body(job, all_indices(3));
    EXPECT_EQ(hit, (std::vector<uint8_t>{0, 1, 0}));
}

TEST(JobBodies, CollideGridKeepsIndexOrderPerCell) {
    const std::vector<glm::vec3> points = {{0.1f, 0.1f, 0.1f}, {5.0f, 0.0f, 0.0f}, {0.9f, 0.2f, 0.3f},
                                           {-0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    auto future = start_collide_grid_build(points, 42, 1.0f);
    const std::shared_ptr<const CollideGrid> grid = future.get();
    EXPECT_EQ(grid->tag, 42u);
    EXPECT_EQ(grid->points, 5u);
    EXPECT_EQ(grid->cell, 1.0f);
    ASSERT_EQ(grid->cells.size(), 3u);
    EXPECT_EQ(grid->cells.at(voxel_key(0, 0, 0)), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(grid->cells.at(voxel_key(-1, 0, 0)), std::vector<uint32_t>{3});

    EXPECT_TRUE(build_collide_grid({}, 1, 1.0f)->cells.empty());
    EXPECT_TRUE(build_collide_grid(points, 1, 0.0f)->cells.empty());
    EXPECT_TRUE(build_collide_grid({{kNaN, 0.0f, 0.0f}}, 1, 1.0f)->cells.empty());
}

TEST(JobBodies, TheSampleBackdropIsMirroredWithoutColourBlocks) {
    SplatSet file;
    file.splats = {at({1, 2, 3}), at({4, 5, -6})};
    file.splats[0].rotation = glm::vec4(0.1f, 0.2f, 0.3f, 0.9f);
    file.sh.resize(2);
    file.shDegree = 1;
    std::string asked;
    auto [first, second] = load_sample_splats_job("sample.ply", [&](const std::string& p) {
        asked = p;
        return file;
    });
    EXPECT_EQ(asked, "sample.ply");
    EXPECT_EQ(first.splats.size(), 2u);
    EXPECT_EQ(first.sh.size(), 2u);
    ASSERT_EQ(second.splats.size(), 2u);
    EXPECT_TRUE(second.sh.empty());
    EXPECT_EQ(second.shDegree, 0);
    EXPECT_EQ(second.splats[0].position, glm::vec3(1, 2, -3));
    EXPECT_EQ(second.splats[1].position, glm::vec3(4, 5, 6));
    EXPECT_EQ(second.splats[0].rotation, glm::vec4(-0.1f, -0.2f, 0.3f, 0.9f));
}

TEST(JobBodies, AnUnreadableSampleGivesEmptySets) {
    auto [first, second] = load_sample_splats_job("broken.ply", [](const std::string&) -> SplatSet {
        throw std::runtime_error("PLY parser: truncated body");
    });
    EXPECT_TRUE(first.splats.empty());
    EXPECT_TRUE(second.splats.empty());
}

// The loop hands work to several workers: the first sub-range waits until
// another thread has entered the body, which only happens when the loop
// runs in parallel. The wait is bounded so a serial loop fails instead of
// hanging.
TEST(JobBodies, LoopBodiesRunOnSeveralThreads) {
    if (tbb::info::default_concurrency() < 2) GTEST_SKIP() << "one worker thread only";
    const std::vector<uint32_t> indices = all_indices(4096);
    std::mutex mutex;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    std::atomic<bool> first_waited{false};
    bool saw_second = false;
    run_point_body(indices, [&](std::span<const uint32_t>) {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        cv.notify_all();
        if (!first_waited.exchange(true))
            saw_second = cv.wait_for(lock, std::chrono::seconds(20), [&] { return threads.size() >= 2; });
    });
    EXPECT_TRUE(saw_second);
    EXPECT_GE(threads.size(), 2u);
}

}  // namespace
