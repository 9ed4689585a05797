#include "import/import_jobs.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>

#include "import/import_cache.h"
#include "import/splat_file_test_support.h"
#include "import/splat_writers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A folder with a cache below it and a fake converter beside it. The
// converter is a shell script written by the test; the manager runs it
// through its argument vector like the real one.
struct JobFixture : ::testing::Test {
    TempDir dir;
    ImportManager manager;
    std::string cache;

    void SetUp() override {
        cache = (dir.path / "cache").string();
        fs::create_directories(cache);
        import_cache.folder = cache;
        import_cache.evict_requested = false;
        manager.converter_folder = (dir.path / "bin").string();
        fs::create_directories(manager.converter_folder);
    }
    void TearDown() override { import_cache.folder.clear(); }

    void write_converter(const std::string& name, const std::string& body) {
        const std::string p = dir.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }

    // Steps the manager like the main loop until a result is out; the
    // bound only keeps a broken job from hanging the test run.
    ImportResult run_one() {
        ImportResult r;
        for (int i = 0; i < 3000; ++i) {
            update_import_jobs(manager);
            if (take_import_result(manager, r)) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no result";
        return r;
    }

    // A tile folder as vardo leaves it: a manifest and one tile of `points`
    // records, under dir/name. The fake converters copy it to their output.
    std::string write_tile_folder(const std::string& name, int points) {
        std::string tile;
        for (int i = 0; i < points; ++i)
            for (float v : {float(i), float(i % 7) * 0.5f, 1.0f}) append_raw(tile, v);
        dir.write(name + "/n0.bin", tile);
        dir.write(name + "/manifest.json",
                  R"({"format":"vardo-tiles-v1","version":1,"upAxis":"z","hasColour":false,"hasIntensity":false,)"
                  R"("nodes":[{"id":0,"pointCount":)" + std::to_string(points) + R"(,"file":"n0.bin"}]})");
        return (dir.path / name).string();
    }

    // The one cache entry with the given suffix.
    std::string entry_with(const std::string& suffix) const {
        for (const std::string& n : cache_names())
            if (n.size() == 16 + suffix.size() && n.substr(16) == suffix) return (fs::path(cache) / n).string();
        return {};
    }

    int lines_in(const std::string& path) const {
        std::ifstream in(path);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    std::vector<std::string> cache_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(JobFixture, RefusedRequestsGiveTheirTexts) {
    // A missing converter names every folder it was looked for in.
    const std::string& b = manager.converter_folder;
    const std::string searched = b + ", " + b + "/tools, " + b + "/converters/bin or " + b + "/converters";
    struct Case {
        std::string file;
        bool reference;
        std::string error;
    } cases[] = {
        {"notes.doc", false, "Unsupported file type: .doc"},
        {"README", false, "Unsupported file type: "},
        {"Notes.DOCX", false, "Unsupported file type: .DOCX"},
        {"pump.glb", true, "A Compare reference must be a point cloud or splat file"},
        {"scan.e57", false, "Converter vardo not found in " + searched},
        {"part.stl", false, "Converter ostvane not found in " + searched},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(c.file, "x");
        if (c.reference) queue_reference_import(manager, path);
        else queue_import(manager, path, false, 7, 0);
        const ImportResult r = run_one();
        EXPECT_FALSE(r.ok) << c.file;
        EXPECT_EQ(r.error, c.error) << c.file;
        EXPECT_EQ(r.path, fs::absolute(path).lexically_normal().string());
        EXPECT_EQ(r.target, c.reference ? -1 : 7);
        EXPECT_EQ(manager.state, ImportState::Idle);
        EXPECT_FALSE(import_running(manager));
    }
}

TEST_F(JobFixture, ConverterExitCodesAndErrorStream) {
    struct Case {
        std::string script;
        std::string error;
    } cases[] = {
        {"exit 2", "Conversion failed (exit 2)"},
        {"exit 3", "Conversion failed (exit 3)"},
        {"echo 'first' >&2; echo 'disk is full' >&2; exit 4", "disk is full (exit 4)"},
        {"echo '{\"event\":\"error\",\"message\":\"input file does not exist: /x.e57\"}'; echo 'vardo: other' >&2; "
         "exit 1",
         "input file does not exist: /x.e57 (exit 1)"},
        {"mkdir -p \"$3\"; echo partial > \"$3/n0.bin\"; exit 1", "Conversion failed (exit 1)"},
    };
    const std::string scan = dir.write("scan.e57", "source");
    for (const Case& c : cases) {
        write_converter("vardo", c.script);
        queue_import(manager, scan, false, -1, 0);
        const ImportResult r = run_one();
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.error, c.error) << c.script;
        EXPECT_EQ(r.kind, ImportKind::ConvertedScan);
        // A failed run leaves nothing in the cache, not even its partial output.
        EXPECT_TRUE(cache_names().empty()) << c.script;
    }
}

TEST_F(JobFixture, ConvertedEntryIsCachedAndReusedWithoutConverter) {
    // The fake converter logs each start and leaves a tile folder (and the
    // spill folder vardo may leave beside it).
    const std::string runs = (dir.path / "runs.txt").string();
    const std::string tiles = write_tile_folder("template", 5);
    write_converter("vardo", "echo \"$@\" >> '" + runs + "'; cp -r '" + tiles + "' \"$3\"; mkdir \"$3.spill\"; exit 0");
    const std::string scan = dir.write("scan.LAS", "source");
    queue_import(manager, scan, false, -1, 0);
    ImportResult first = run_one();
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.splats.splats.size(), 5u);
    const std::vector<std::string> names = cache_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 16u + 6u);
    EXPECT_EQ(names[0].substr(16), ".tiles");
    EXPECT_TRUE(import_cache.evict_requested);
    EXPECT_TRUE(import_cache.entry_in_use.empty());

    // Arguments: source, -o, partial output, --up z.
    std::string line;
    {
        std::ifstream in(runs);
        std::getline(in, line);
    }
    const std::string partial = (fs::path(cache) / names[0].substr(0, 16)).string() + ".partial";
    EXPECT_EQ(line, fs::absolute(scan).lexically_normal().string() + " -o " + partial + " --up z");

    queue_import(manager, scan, false, -1, 0);
    ImportResult second = run_one();
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.splats.splats.size(), 5u);
    EXPECT_EQ(lines_in(runs), 1);
    EXPECT_EQ(cache_names(), names);
}

TEST_F(JobFixture, ABudgetOfZeroReadsEveryPointOfEveryKind) {
    // 0 in the settings means no limit: the scans that come through the
    // converter and the tile reader read every point like the other kinds.
    manager.pointBudget = 0;
    write_converter("vardo", "cp -r '" + write_tile_folder("template", 40) + "' \"$3\"; exit 0");
    std::string rows;
    for (int i = 0; i < 40; ++i) rows += std::to_string(i) + " 1 2\n";
    for (const std::string& file : {dir.write("scan.las", "source"), dir.write("scan.e57", "source"),
                                    dir.write("scan.xyz", rows)}) {
        queue_import(manager, file, false, -1, 0);
        const ImportResult r = run_one();
        ASSERT_TRUE(r.ok) << file << ": " << r.error;
        EXPECT_EQ(r.budget, 0u);
        EXPECT_EQ(r.splats.splats.size(), 40u) << file;
        EXPECT_EQ(r.source_points, 40u) << file;
    }
}

TEST_F(JobFixture, AFailedReadAlwaysSaysWhy) {
    // A scan whose tiles hold no point at all reads without error but gives
    // nothing to show: the failure names that, never an empty text.
    const std::string empty = dir.path.string() + "/empty";
    fs::create_directories(empty);
    dir.write("empty/manifest.json", R"({"format":"vardo-tiles-v1","upAxis":"z","nodes":[{"id":0,"pointCount":0}]})");
    write_converter("vardo", "cp -r '" + empty + "' \"$3\"; exit 0");
    queue_import(manager, dir.write("none.las", "source"), false, -1, 0);
    const ImportResult r = run_one();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "the file holds no points");

    // A budget that keeps nothing of a level: 8 nodes of one point each
    // under an empty root, budget 1.
    std::string manifest = R"({"format":"vardo-tiles-v1","upAxis":"z","nodes":[{"id":0,"pointCount":0,"children":[1,2,3,4,5,6,7,8]})";
    for (int i = 1; i <= 8; ++i) {
        std::string tile;
        for (float v : {1.0f, 2.0f, 3.0f}) append_raw(tile, v);
        dir.write("sparse/n" + std::to_string(i) + ".bin", tile);
        manifest += R"(,{"id":)" + std::to_string(i) + R"(,"pointCount":1,"file":"n)" + std::to_string(i) + R"(.bin"})";
    }
    dir.write("sparse/manifest.json", manifest + "]}");
    manager.result = ImportResult{};
    read_import_file(manager, (dir.path / "sparse").string(), ImportKind::ConvertedScan, 1, false);
    EXPECT_FALSE(manager.result.ok);
    EXPECT_EQ(manager.result.error, "no point was kept within the point budget of 1");
    manager.result = ImportResult{};
}

TEST_F(JobFixture, ADamagedCacheEntryIsConvertedAgainOnce) {
    // A crash, a full disk or a hand edit leaves a cache entry that cannot
    // be read. The next open removes it, converts the source again and
    // reads the new entry; nothing of the damage shows.
    const std::string runs = (dir.path / "runs.txt").string();
    write_converter("vardo", "echo run >> '" + runs + "'; cp -r '" + write_tile_folder("template", 12) + "' \"$3\"; exit 0");
    const std::string scan = dir.write("site.las", "source");
    queue_import(manager, scan, false, -1, 0);
    ASSERT_TRUE(run_one().ok);
    const std::string entry = entry_with(".tiles");
    ASSERT_FALSE(entry.empty());
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"broken manifest", [&] { write_bytes(entry + "/manifest.json", "{\"format\":\"vardo-tiles-v1\",\"nod"); }},
        {"manifest of the wrong shape", [&] { write_bytes(entry + "/manifest.json", "[1,2]"); }},
        {"truncated tile", [&] { write_bytes(entry + "/n0.bin", read_bytes(entry + "/n0.bin").substr(0, 30)); }},
        {"missing tile", [&] { fs::remove(entry + "/n0.bin"); }},
    };
    int expected_runs = 1;
    for (const Case& c : cases) {
        c.damage();
        queue_import(manager, scan, false, -1, 0);
        const ImportResult r = run_one();
        ++expected_runs;
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(r.splats.splats.size(), 12u) << c.what;
        EXPECT_EQ(lines_in(runs), expected_runs) << c.what;
        EXPECT_EQ(cache_names(), std::vector<std::string>{fs::path(entry).filename().string()}) << c.what;
        EXPECT_TRUE(import_cache.entry_in_use.empty());
        // The new entry is whole: the next open reads it without converting.
        queue_import(manager, scan, false, -1, 0);
        ASSERT_TRUE(run_one().ok) << c.what;
        EXPECT_EQ(lines_in(runs), expected_runs) << c.what;
    }
}

TEST_F(JobFixture, AnEntryStillUnreadableAfterConvertingAgainSaysSo) {
    // The converter works the first time; afterwards (the mode file) it
    // leaves a broken manifest or fails. The same script keeps the key.
    const std::string mode = (dir.path / "mode").string();
    const std::string runs = (dir.path / "runs.txt").string();
    write_converter("vardo", "echo run >> '" + runs + "'; m=$(cat '" + mode + "' 2>/dev/null); "
                             "if [ \"$m\" = fail ]; then echo 'vardo: the disk is full' >&2; exit 3; fi; "
                             "cp -r '" + write_tile_folder("template", 4) + "' \"$3\"; "
                             "if [ \"$m\" = broken ]; then echo 'nope' > \"$3/manifest.json\"; fi; exit 0");
    const std::string scan = dir.write("site.las", "source");
    struct Case {
        std::string mode;
        std::string error;
    } cases[] = {
        {"broken", "the cached conversion could not be read (unrecognised tile manifest) and converting the file "
                   "again failed: unrecognised tile manifest"},
        {"fail", "the cached conversion could not be read (unrecognised tile manifest) and converting the file again "
                 "failed: vardo: the disk is full (exit 3)"},
    };
    for (const Case& c : cases) {
        write_bytes(mode, "");
        queue_import(manager, scan, false, -1, 0);
        ASSERT_TRUE(run_one().ok);
        const int before = lines_in(runs);
        write_bytes(entry_with(".tiles") + "/manifest.json", "garbage");
        write_bytes(mode, c.mode);
        queue_import(manager, scan, false, -1, 0);
        const ImportResult r = run_one();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(lines_in(runs), before + 1) << "converted again once, not more";
        // Nothing unreadable stays behind to fail the next open.
        EXPECT_TRUE(cache_names().empty()) << c.mode;
        EXPECT_EQ(manager.state, ImportState::Idle);
    }
}

TEST_F(JobFixture, ADamagedCadEntryIsConvertedAgain) {
    const std::string runs = (dir.path / "runs.txt").string();
    // A GLB of one triangle for the fake CAD converter to hand back.
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36}],)"
                       R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
                       R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
                       R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],)"
                       R"("scenes":[{"nodes":[0]}],"scene":0})";
    while (json.size() % 4) json += ' ';
    std::string glb;
    for (uint32_t v : {0x46546C67u, 2u, uint32_t(12 + 8 + json.size() + 8 + 36), uint32_t(json.size()), 0x4E4F534Au})
        append_raw(glb, v);
    glb += json;
    for (uint32_t v : {36u, 0x004E4942u}) append_raw(glb, v);
    glb.append(reinterpret_cast<const char*>(positions), sizeof positions);
    const std::string model = dir.write("template.glb", glb);
    write_converter("ostvane", "echo run >> '" + runs + "'; cp '" + model + "' \"$3\"; exit 0");
    const std::string part = dir.write("part.step", "solid");
    queue_import(manager, part, false, -1, 0);
    ASSERT_TRUE(run_one().ok);
    const std::string entry = entry_with(".glb");
    ASSERT_FALSE(entry.empty());
    write_bytes(entry, glb.substr(0, 40));
    queue_import(manager, part, false, -1, 0);
    const ImportResult r = run_one();
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.mesh);
    EXPECT_EQ(r.mesh->triangleCount, 1u);
    EXPECT_EQ(lines_in(runs), 2);
    EXPECT_EQ(read_bytes(entry), glb);
}

TEST_F(JobFixture, CancelWhileConvertingRemovesPartialOutput) {
    write_converter("ostvane", "mkdir -p \"$(dirname \"$3\")\"; echo part > \"$3\"; exec sleep 30");
    queue_import(manager, dir.write("part.step", "solid"), false, -1, 0);
    update_import_jobs(manager);
    ASSERT_EQ(manager.state, ImportState::Converting);
    for (int i = 0; i < 2000 && cache_names().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(cache_names().size(), 1u);
    EXPECT_EQ(cache_names()[0].substr(16), ".partial.glb");
    EXPECT_EQ(import_stage_text(manager), "Starting converter");
    queue_import(manager, dir.write("other.ply", "ply"), false, -1, 0);
    cancel_import(manager);
    EXPECT_TRUE(manager.requests.empty());
    const ImportResult r = run_one();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.error, "Cancelled");
    EXPECT_TRUE(cache_names().empty());
    ImportResult none;
    for (int i = 0; i < 3; ++i) update_import_jobs(manager);
    EXPECT_FALSE(take_import_result(manager, none));
}

TEST_F(JobFixture, OpenAsSceneDropsQueuedAdditionsButKeepsReferences) {
    const std::string a = dir.write("a.doc", ""), b = dir.write("b.doc", ""), ref = dir.write("ref.doc", "");
    const std::string scene = dir.write("scene.doc", "");
    queue_import(manager, a, false, -1, 0);
    update_import_jobs(manager);  // a runs (and is refused at once)
    queue_import(manager, b, false, -1, 0);
    queue_reference_import(manager, ref);
    queue_import(manager, a, false, -1, 0);
    queue_import(manager, scene, true, -1, 0);
    ASSERT_EQ(manager.requests.size(), 2u);
    EXPECT_EQ(manager.queued, 2u);
    EXPECT_TRUE(manager.requests[0].reference);
    EXPECT_TRUE(manager.requests[1].open_as_scene);
    std::vector<std::string> order;
    ImportResult r;
    for (int i = 0; i < 10; ++i) {
        update_import_jobs(manager);
        while (take_import_result(manager, r)) order.push_back(fs::path(r.path).filename().string());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a.doc", "ref.doc", "scene.doc"}));
}

TEST_F(JobFixture, SplatPlyLoadsAndCullsInvisibleSplats) {
    SplatSet set = sample_splats(6, 1);
    set.splats[1].opacity = 0.001f;
    set.splats[4].opacity = 0.0001f;
    const std::string path = (dir.path / "scan.ply").string();
    ASSERT_EQ(save_ply(path, set, PointMask{}, glm::dvec3(10.0, 20.0, 30.0)), 6);
    // A budget beyond 32 bits reaches the job unchanged.
    queue_import(manager, path, true, -1, 5000000000ull);
    const ImportResult r = run_one();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.kind, ImportKind::SplatPly);
    EXPECT_TRUE(r.open_as_scene);
    EXPECT_EQ(r.splats.splats.size(), 4u);
    EXPECT_EQ(r.splats.sh.size(), 4u);
    EXPECT_EQ(r.source_points, 6u);
    EXPECT_EQ(r.budget, 5000000000ull);
    EXPECT_NEAR(r.origin.y, 20.0, 1e-6);
    EXPECT_NEAR(r.splats.splats[1].position.x, set.splats[2].position.x, 1e-6);
    // The header announced the file's splats (before culling) and its SH, for
    // the main thread to make their GPU storage while the body is read.
    EXPECT_EQ(manager.expected_splats.load(), 6u);
    EXPECT_TRUE(manager.expected_sh.load());

    for (SplatRecord& s : set.splats) s.opacity = 0.001f;
    ASSERT_EQ(save_ply(path, set, PointMask{}, glm::dvec3(0.0)), 6);
    queue_import(manager, path, false, -1, 0);
    const ImportResult none = run_one();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "All splats are invisible");
    EXPECT_EQ(none.budget, manager.pointBudget);

    // As a reference the same kind of file gives positions only.
    queue_reference_import(manager, path);
    const ImportResult ref = run_one();
    EXPECT_TRUE(ref.ok);
    EXPECT_TRUE(ref.splats.splats.empty());
    EXPECT_EQ(ref.reference_positions.size(), 6u);
}

// A header that claims more splats than its file holds is not announced:
// nothing is made ready for them, and the job fails for the short body, not
// for memory taken for the claim.
TEST_F(JobFixture, ASplatCountTheFileCannotHoldIsNotAnnounced) {
    const std::string good = (dir.path / "good.ply").string();
    ASSERT_EQ(save_ply(good, sample_splats(10, 1), PointMask{}, glm::dvec3(0.0)), 10);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string count_line = "element vertex 10\n";
    ASSERT_NE(bytes.find(count_line), std::string::npos);
    for (const char* claim : {"element vertex 11\n", "element vertex 1000000000000\n"}) {
        SCOPED_TRACE(claim);
        std::string claimed = bytes;
        claimed.replace(claimed.find(count_line), count_line.size(), claim);
        const std::string path = dir.write("claimed.ply", claimed);
        queue_import(manager, path, true, -1, 0);
        const ImportResult r = run_one();
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("truncated"), std::string::npos) << r.error;
        EXPECT_EQ(manager.expected_splats.load(), 0u);
    }
}

TEST_F(JobFixture, CancelDuringLoadDiscardsTheReadData) {
    const std::string path = (dir.path / "scan.ply").string();
    ASSERT_EQ(save_ply(path, sample_splats(4, 0), PointMask{}, glm::dvec3(0.0)), 4);
    queue_import(manager, path, false, -1, 0);
    update_import_jobs(manager);
    ASSERT_EQ(manager.state, ImportState::Loading);
    EXPECT_EQ(import_stage_text(manager), "Loading points");
    cancel_import(manager);
    const ImportResult r = run_one();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cancelled");
    EXPECT_EQ(import_stage_text(manager), "");
}

TEST_F(JobFixture, ClosingDuringAConversionEndsTheConverterAndRemovesItsOutput) {
    // A converter that has begun its output and keeps going, with a helper
    // of its own in the background.
    write_converter("vardo", "mkdir -p \"$3\"; echo tile > \"$3/n0.bin\"; sleep 30 & exec sleep 30");
    auto m = std::make_unique<ImportManager>();
    m->converter_folder = manager.converter_folder;
    queue_import(*m, dir.write("scan.laz", "x"), false, -1, 0);
    update_import_jobs(*m);
    ASSERT_EQ(m->state, ImportState::Converting);
    for (int i = 0; i < 2000 && !fs::exists(import_cache.partial_path + "/n0.bin"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(import_cache.partial_path + "/n0.bin"));
    const int pid = m->converter->pid;
    m.reset();
    // The child is gone (reaped), not left running, and its half-written
    // output with it; nothing else was ever put in the cache.
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_TRUE(cache_names().empty());
}

TEST_F(JobFixture, ClosingAfterAConversionKeepsTheCacheEntry) {
    // Only a conversion cut short loses its output: a finished one that is
    // being read when the program closes stays in the cache. Its manifest
    // is a pipe, so that the reader waits in it until the test has seen the
    // job loading (a file would be read, and the job over, in the very step
    // that starts the reading).
    write_converter("vardo", "mkdir -p \"$3\"; mkfifo \"$3/manifest.json\"; exit 0");
    auto m = std::make_unique<ImportManager>();
    m->converter_folder = manager.converter_folder;
    queue_import(*m, dir.write("scan.laz", "x"), false, -1, 0);
    for (int i = 0; i < 2000 && m->state != ImportState::Loading; ++i) {
        update_import_jobs(*m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m->state, ImportState::Loading);
    // The manifest's text arrives while the program closes.
    const std::string manifest = m->entry_path + "/manifest.json";
    std::thread writer([&manifest] { std::ofstream(manifest) << "{}"; });
    m.reset();
    writer.join();
    const std::vector<std::string> names = cache_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(16), ".tiles");
}

TEST_F(JobFixture, ACancelledTextLoadEndsWithoutItsPoints) {
    std::string rows;
    for (int i = 0; i < 1000; ++i) rows += std::to_string(i) + " 2 3\n";
    const std::string path = dir.write("scan.xyz", rows);
    manager.cancel_requested.store(true);
    read_import_file(manager, path, ImportKind::PointText, 0, false);
    EXPECT_TRUE(manager.done.load());
    EXPECT_FALSE(manager.result.ok);
    EXPECT_EQ(manager.result.error, "Cancelled");
    EXPECT_TRUE(manager.result.splats.splats.empty());

    // The flag belongs to one load: the next job reads the file in full.
    manager.cancel_requested.store(false);
    queue_import(manager, path, false, -1, 0);
    const ImportResult r = run_one();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.source_points, 1000u);
}

TEST_F(JobFixture, ACancelledPlyLoadEndsWithoutItsSplatsOrPoints) {
    const std::string splats = (dir.path / "scan.ply").string();
    ASSERT_EQ(save_ply(splats, sample_splats(4, 0), PointMask{}, glm::dvec3(0.0)), 4);
    const std::string points = (dir.path / "points.ply").string();
    ASSERT_EQ(save_ply_points(points, sample_splats(5, 0).splats, PointMask{}, 1.0f, glm::dvec3(0.0)), 5);
    ASSERT_EQ(classify_import_file(splats), ImportKind::SplatPly);
    ASSERT_EQ(classify_import_file(points), ImportKind::PointPly);
    struct Case {
        std::string path;
        ImportKind kind;
        bool reference;
    } cases[] = {{splats, ImportKind::SplatPly, false},
                 {splats, ImportKind::SplatPly, true},
                 {points, ImportKind::PointPly, false},
                 {points, ImportKind::PointPly, true}};
    for (const Case& c : cases) {
        manager.result = ImportResult{};
        manager.done.store(false);
        manager.cancel_requested.store(true);
        read_import_file(manager, c.path, c.kind, 0, c.reference);
        EXPECT_TRUE(manager.done.load());
        EXPECT_FALSE(manager.result.ok) << c.path << " " << c.reference;
        EXPECT_EQ(manager.result.error, "Cancelled") << c.path << " " << c.reference;
        EXPECT_TRUE(manager.result.splats.splats.empty());
        EXPECT_TRUE(manager.result.reference_positions.empty());
    }
    manager.result = ImportResult{};

    // Through the job: a cancel during the load is reported as "Cancelled";
    // the next job reads the file in full.
    manager.cancel_requested.store(false);
    for (const Case& c : cases) {
        // A small file can be read in full within the update that starts its
        // reader; such a run ends with the whole file and is made again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (c.reference) queue_reference_import(manager, c.path);
            else queue_import(manager, c.path, false, -1, 0);
            update_import_jobs(manager);
            if (manager.state == ImportState::Loading) break;
            ImportResult early;
            ASSERT_TRUE(take_import_result(manager, early));
            ASSERT_TRUE(early.ok) << early.error;
        }
        ASSERT_EQ(manager.state, ImportState::Loading);
        cancel_import(manager);
        const ImportResult cancelled = run_one();
        EXPECT_TRUE(cancelled.cancelled);
        EXPECT_FALSE(cancelled.ok);
        EXPECT_EQ(cancelled.error, "Cancelled");

        if (c.reference) queue_reference_import(manager, c.path);
        else queue_import(manager, c.path, false, -1, 0);
        const ImportResult r = run_one();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.source_points, c.kind == ImportKind::SplatPly ? 4u : 5u);
    }
}

TEST(CullInvisibleSplats, KeepsOrderShBlocksAndNotANumber) {
    SplatSet set = sample_splats(5, 2);
    set.splats[0].opacity = 0.0039f;  // just below 1/255
    set.splats[2].opacity = std::numeric_limits<float>::quiet_NaN();
    set.splats[3].opacity = 0.003921569f;  // exactly the limit stays
    const SplatSet before = set;
    EXPECT_EQ(cull_invisible_splats(set), 1u);
    ASSERT_EQ(set.splats.size(), 4u);
    ASSERT_EQ(set.sh.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(set.splats[i].position, before.splats[i + 1].position);
        EXPECT_EQ(set.sh[i].half[5], before.sh[i + 1].half[5]);
    }
}

TEST(ImportKinds, NamesAndGroups) {
    const char* names[] = {"unsupported", "splats", "points", "points", "points", "CAD / mesh", "CAD / mesh",
                           "unsupported"};
    for (int32_t k = 0; k < 8; ++k) {
        const ImportKind kind = static_cast<ImportKind>(k);
        EXPECT_STREQ(import_kind_name(kind), names[k]);
        EXPECT_EQ(is_point_kind(kind), k >= 2 && k <= 4);
        EXPECT_EQ(is_mesh_kind(kind), k == 5 || k == 6);
    }
}

}  // namespace
