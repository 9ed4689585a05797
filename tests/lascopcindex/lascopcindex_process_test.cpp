// Runs the lascopcindex binary as vardo does: a child process whose exit
// code, standard error and files are the whole interface.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "tests/support/temp_dir.h"
#include "tiler/copc_export.h"
#include "tiler/laz_file.h"
#include "tiler/source_units.h"
#include "tiler/test_fixtures.h"
#include "tools/lascopcindex/copc_check.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string err;
};

// file_limit > 0 caps the size of every file the child writes, the way a
// full disk would: writes past it fail (SIGXFSZ is ignored so they return EFBIG).
// open_files > 0 is the child's soft limit of open files (its hard limit
// stays).
Outcome run_indexer(const std::vector<std::string>& args, rlim_t file_limit = 0, rlim_t open_files = 0) {
    TempDir io;
    const fs::path err = io.path / "stderr";
    std::vector<std::string> argv_s = {LASCOPCINDEX_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (e < 0 || null < 0) _exit(125);
        dup2(null, 1);
        dup2(e, 2);
        if (file_limit) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim{file_limit, file_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (open_files) {
            rlimit lim{};
            getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = open_files;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        execv(argv[0], argv.data());
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream f(err);
    r.err.assign(std::istreambuf_iterator<char>(f), {});
    return r;
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A plain LAZ file of point format 7, as vardo's COPC stage writes it:
// points spread over a rolling surface, too many to be indexed in memory
// when -ondisk is given.
std::vector<uint8_t> write_plain(const fs::path& path, size_t n, double scale = 0.001, double offset = 0) {
    tiler::LazWriteHeader h;
    h.point_format = 7;
    h.record_length = 36;
    h.global_encoding = 1u << 4;
    for (int a = 0; a < 3; ++a) {
        h.scale[a] = a == 1 ? scale : 0.001;
        h.offset[a] = a == 2 ? offset : 0;
    }
    std::vector<uint8_t> recs(n * 36, 0);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        uint8_t* r = recs.data() + i * 36;
        const double x = static_cast<double>(s % 100000), y = static_cast<double>((s >> 20) % 80000);
        const int32_t xyz[3] = {int32_t(x), int32_t(y), int32_t(3000 * std::sin(x / 9000) + (s >> 40) % 200)};
        std::memcpy(r, xyz, 12);
        const uint16_t intensity = static_cast<uint16_t>(s >> 48);
        std::memcpy(r + 12, &intensity, 2);
        r[14] = 0x11;
        const uint16_t rgb[3] = {uint16_t(s), uint16_t(s >> 16), uint16_t(s >> 32)};
        std::memcpy(r + 30, rgb, 6);
    }
    tiler::LazWriter w;
    EXPECT_TRUE(w.open(path, h)) << w.error();
    for (size_t i = 0; i < n; ++i) w.add(recs.data() + i * 36);
    EXPECT_TRUE(w.close()) << w.error();
    return recs;
}

TEST(LascopcindexProcess, OnDiskWritesTheCopcFileOfTheInMemoryIndexAndCleansUp) {
    TempDir t;
    const std::vector<uint8_t> recs = write_plain(t.path / "scan.plain.laz", 200000);
    const Outcome disk = run_indexer({"-i", (t.path / "scan.plain.laz").string(), "-o", (t.path / "disk.copc.laz").string(), "-tls", "-ondisk"});
    ASSERT_EQ(disk.code, 0) << disk.err;
    const Outcome memory = run_indexer({"-i", (t.path / "scan.plain.laz").string(), "-o", (t.path / "mem.copc.laz").string(), "-tls"});
    ASSERT_EQ(memory.code, 0) << memory.err;
    EXPECT_EQ(listing(t.path), (std::vector<std::string>{"disk.copc.laz", "mem.copc.laz", "scan.plain.laz"}));

    const copc::testing::CopcContents d = copc::testing::read_copc(t.path / "disk.copc.laz");
    const copc::testing::CopcContents m = copc::testing::read_copc(t.path / "mem.copc.laz");
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(m.error, "");
    EXPECT_GT(d.nodes.size(), 9u);
    EXPECT_TRUE(d.nodes == m.nodes);
    std::vector<copc::testing::Record> in;
    for (size_t i = 0; i < recs.size() / 36; ++i) in.emplace_back(recs.begin() + i * 36, recs.begin() + (i + 1) * 36);
    std::sort(in.begin(), in.end());
    EXPECT_TRUE(copc::testing::all_records(d) == in);
}

// A node split on disk keeps dozens of spill files open, a node on every
// core: the indexer raises its own soft limit of open files to the hard
// limit rather than fail with "Too many open files" on a machine of many
// cores.
TEST(LascopcindexProcess, AFewOpenFilesAllowedStillGiveTheCopcFile) {
    TempDir t;
    write_plain(t.path / "scan.plain.laz", 300000);
    rlimit hard{};
    getrlimit(RLIMIT_NOFILE, &hard);
    if (hard.rlim_max < 512) GTEST_SKIP() << "the hard limit of open files is only " << hard.rlim_max;
    const Outcome r = run_indexer({"-i", (t.path / "scan.plain.laz").string(), "-o", (t.path / "o.copc.laz").string(), "-tls", "-ondisk"}, 0, 16);
    ASSERT_EQ(r.code, 0) << r.err;
    const copc::testing::CopcContents c = copc::testing::read_copc(t.path / "o.copc.laz");
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(listing(t.path), (std::vector<std::string>{"o.copc.laz", "scan.plain.laz"}));
}

TEST(LascopcindexProcess, NonFiniteScaleIsAnErrorAndWritesNothing) {
    TempDir t;
    for (double scale : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0}) {
        SCOPED_TRACE(scale);
        write_plain(t.path / "bad.laz", 1000, scale);
        for (const char* mode : {"-tls", "-ondisk"}) {
            const Outcome r = run_indexer({"-i", (t.path / "bad.laz").string(), "-o", (t.path / "o.copc.laz").string(), mode});
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.err.rfind("lascopcindex: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("scale"), std::string::npos) << r.err;
            EXPECT_EQ(listing(t.path), (std::vector<std::string>{"bad.laz"}));
        }
    }
    write_plain(t.path / "bad.laz", 1000, 0.001, std::numeric_limits<double>::quiet_NaN());
    const Outcome r = run_indexer({"-i", (t.path / "bad.laz").string(), "-o", (t.path / "o.copc.laz").string(), "-ondisk"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("offset"), std::string::npos) << r.err;
    EXPECT_EQ(listing(t.path), (std::vector<std::string>{"bad.laz"}));
}

// A disk that fills while the points are spilled: exit 2 with the reason,
// and neither spill files nor a partial output are left behind.
TEST(LascopcindexProcess, FullDiskFailsAndLeavesNoSpillFiles) {
    TempDir t;
    write_plain(t.path / "scan.plain.laz", 200000);
    const Outcome r = run_indexer({"-i", (t.path / "scan.plain.laz").string(), "-o", (t.path / "o.copc.laz").string(), "-tls", "-ondisk"},
                                  256 << 10);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("lascopcindex: cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(listing(t.path), (std::vector<std::string>{"scan.plain.laz"}));
}

// vardo hands the indexer a LAS or LAZ source itself when the indexer takes
// its records as they stand, and the COPC file is the one its plain file
// gives: from a LAS file whose header states no extent and from a LAZ file
// that does, large enough to be split on disk.
TEST(LascopcindexProcess, ASourceIndexedAsItStandsGivesTheCopcFileOfItsPlainFile) {
    TempDir t;
    tiler::testing::LasFixture f;
    f.format = 3;
    f.attributes = true;
    f.scale[0] = f.scale[1] = f.scale[2] = 0.001;
    f.offset[0] = 500000;
    const size_t n = 300000;
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = static_cast<int32_t>(i % 997) * 1000, y = static_cast<int32_t>(i / 997) * 3000;
        const int32_t z = static_cast<int32_t>(20000 * std::sin(x / 150000.0) + 7 * (i % 13));
        f.points.push_back({x, y, z, static_cast<uint16_t>(i), {static_cast<uint16_t>(i * 40503u), 0x8000, 0x1234},
                            static_cast<uint8_t>(i % 9), 1000.0 + static_cast<double>(i) * 1e-4});
    }
    f.vlrs = {{"LASF_Projection", 34735, std::vector<unsigned char>(40, 3)}};
    tiler::testing::write_bytes(t.path / "s.las", tiler::testing::make_las(f));
    {
        std::vector<unsigned char> recs;
        tiler::LasReader r;
        ASSERT_TRUE(r.open(t.path / "s.las"));
        r.read_records(recs, SIZE_MAX);
        tiler::LazWriteHeader h;
        h.version_minor = 2;
        h.point_format = 3;
        h.record_length = 34;
        for (int a = 0; a < 3; ++a) {
            h.scale[a] = f.scale[a];
            h.offset[a] = f.offset[a];
        }
        h.vlrs = {{"LASF_Projection", 34735, "", std::vector<uint8_t>(40, 3)}};
        tiler::LazWriter w;
        ASSERT_TRUE(w.open(t.path / "s.laz", h)) << w.error();
        for (size_t i = 0; i < n; ++i) w.add(recs.data() + 34 * i);
        ASSERT_TRUE(w.close()) << w.error();
    }
    for (const char* name : {"s.las", "s.laz"}) {
        SCOPED_TRACE(name);
        tiler::CopcSource source;
        source.las = t.path / name;
        source.wide_colour = true;
        source.records = {{"LASF_Projection", 34735, "", std::vector<uint8_t>(40, 3)}};
        ASSERT_TRUE(tiler::indexed_as_stored(source));
        std::string error;
        const fs::path direct = t.path / "direct.copc.laz";
        ASSERT_TRUE(tiler::export_copc({}, {}, false, {}, {}, LASCOPCINDEX_PATH, direct, error, source)) << error;
        EXPECT_FALSE(fs::exists(direct.string() + ".plain.las"));
        ASSERT_TRUE(tiler::write_plain_laz_from_las(source, t.path / "p.las", error)) << error;
        ASSERT_TRUE(tiler::run_lascopcindex(LASCOPCINDEX_PATH, t.path / "p.las", t.path / "plain.copc.laz", error)) << error;
        const copc::testing::CopcContents c = copc::testing::read_copc(direct);
        ASSERT_EQ(c.error, "");
        EXPECT_EQ(c.point_format, 7);
        EXPECT_GT(c.nodes.size(), 8u);
        EXPECT_TRUE(copc::testing::read_file_bytes(direct) == copc::testing::read_file_bytes(t.path / "plain.copc.laz"));
        fs::remove(direct);
        fs::remove(t.path / "plain.copc.laz");
        fs::remove(t.path / "p.las");
    }
}

}  // namespace
