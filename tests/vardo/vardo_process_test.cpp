// Runs the vardo binary as korvan does: a child process whose exit code,
// event lines and stderr lines are the whole interface.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "tiler/laz_file.h"
#include "tiler/test_fixtures.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out, err;
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream s(out);
        for (std::string l; std::getline(s, l);) v.push_back(l);
        return v;
    }
};

// file_limit > 0 caps the size of every file the child writes, the way a
// full disk would: writes past it fail (SIGXFSZ is ignored so they return EFBIG).
Outcome run_vardo(const std::vector<std::string>& args, rlim_t file_limit = 0) {
    TempDir io;
    const fs::path out = io.path / "stdout", err = io.path / "stderr";
    std::vector<std::string> argv_s = {VARDO_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(125);
        dup2(o, 1);
        dup2(e, 2);
        if (file_limit) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim{file_limit, file_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        alarm(60);  // a run that hangs ends as a signal, which every test counts as a failure
        execv(argv[0], argv.data());
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file_bytes(out);
    r.err = read_file_bytes(err);
    return r;
}

std::string error_event(int code, const std::string& message) {
    return "{\"event\":\"error\",\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}\n";
}

fs::path sample_dir() { return fs::path(KORVAN_SOURCE_DIR) / ".." / "shared" / "testdata"; }

// The names in a folder; none when the folder is gone (a failed run removes
// the folder it created).
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> s;
    if (!fs::exists(dir)) return s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// A LAS file of n points on a slanted line, enough to make splits.
// With eight_bit, colours of 0 to 255 in the 16-bit fields, as many real
// files store them (the COPC stage widens them in a plain file first).
fs::path line_las(const TempDir& dir, int n, const char* name = "line.las", bool eight_bit = false) {
    tiler::testing::LasFixture f;
    f.format = 2;
    const uint16_t rgb[3] = {0, static_cast<uint16_t>(eight_bit ? 0x80 : 0x8000), static_cast<uint16_t>(eight_bit ? 0xFF : 0xFFFF)};
    for (int i = 0; i < n; ++i)
        f.points.push_back({i * 37 % 1000, i * 91 % 777, i % 50, static_cast<uint16_t>(i), {rgb[0], rgb[1], rgb[2]}});
    tiler::testing::write_bytes(dir.path / name, tiler::testing::make_las(f));
    return dir.path / name;
}

// The same points as LAZ.
fs::path line_laz(const TempDir& dir, int n) {
    const auto las = tiler::testing::read_bytes(line_las(dir, n, "line_for_laz.las"));
    tiler::LazWriteHeader h;
    h.version_minor = 2;
    h.point_format = 2;
    h.record_length = 26;
    h.scale[0] = h.scale[1] = h.scale[2] = 0.01;
    tiler::LazWriter w;
    const fs::path path = dir.path / "line.laz";
    EXPECT_TRUE(w.open(path, h)) << w.error();
    for (int i = 0; i < n; ++i) w.add(las.data() + 227 + 26 * static_cast<size_t>(i));
    EXPECT_TRUE(w.close()) << w.error();
    return path;
}

TEST(VardoProcess, InputChecksComeFirstAndLeaveTheOutputAlone) {
    TempDir t;
    const fs::path out = t.path / "out";
    fs::create_directories(out);
    tiler::testing::write_bytes(out / "keep.txt", {'k'});
    tiler::testing::write_bytes(t.path / "scan.txt", {'x'});
    tiler::testing::write_bytes(t.path / ".e57", {'x'});
    tiler::testing::write_bytes(t.path / "SCAN.LAS", {'x'});
    struct Case {
        std::string input;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {(t.path / "missing.las").string(), 1, "input file does not exist: " + (t.path / "missing.las").string()},
        {(t.path / "missing.txt").string(), 1, "input file does not exist: " + (t.path / "missing.txt").string()},
        {(t.path / "scan.txt").string(), 2, "unsupported input format: .txt"},
        {(t.path / ".e57").string(), 2, "unsupported input format: "},
    };
    for (const Case& c : cases) {
        const Outcome r = run_vardo({c.input, "-o", out.string()});
        EXPECT_EQ(r.code, c.code) << c.input;
        EXPECT_EQ(r.out, error_event(c.code, c.message));
        EXPECT_EQ(r.err, "vardo: " + c.message + "\n");
        EXPECT_EQ(listing(out), std::set<std::string>{"keep.txt"});
    }
    // Capitals pass the format test; this one then fails as a broken LAS.
    const Outcome caps = run_vardo({(t.path / "SCAN.LAS").string(), "-o", (t.path / "o2").string()});
    EXPECT_EQ(caps.code, 4);
    EXPECT_NE(caps.err.find("too short for a LAS header"), std::string::npos) << caps.err;
}

TEST(VardoProcess, CommandLineErrorsAndHelpWriteNoEvent) {
    const Outcome help = run_vardo({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("vardo: converts E57 or LAS/LAZ point clouds to a streamable tile directory"),
              std::string::npos);
    EXPECT_NE(help.out.find("--points-per-node UINT"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("{\"event\""), std::string::npos);

    const std::vector<std::vector<std::string>> bad = {
        {"scan.las"},                                   // no -o
        {"-o", "out"},                                  // no input
        {"scan.las", "-o", "out", "--up", "x"},
        {"scan.las", "-o", "out", "--quality", "best"},
        {"scan.las", "-o", "out", "--points-per-node", "many"},
        {"scan.las", "-o", "out", "--points-per-node", "4294967296"},
        {"scan.las", "-o", "out", "--colour"},
    };
    for (const auto& args : bad) {
        const Outcome r = run_vardo(args);
        EXPECT_NE(r.code, 0) << args.back();
        EXPECT_EQ(r.out.find("{\"event\""), std::string::npos) << args.back() << ": " << r.out;
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(VardoProcess, EventsOfASuccessfulRun) {
    TempDir t;
    const fs::path las = line_las(t, 5000);
    const std::string typed = (t.path / "sub" / ".." / "out").string();
    const Outcome r = run_vardo({las.string(), "-o", typed, "--points-per-node", "100"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto lines = r.lines();
    ASSERT_GE(lines.size(), 8u);
    const std::regex progress(R"re(\{"event":"progress","stage":"(import|octree|write)","fraction":([0-9.e-]+)\})re");
    std::vector<std::string> stages;
    double last = -1;
    std::string stage;
    int octree_between = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, progress)) << lines[i];
        const double f = std::stod(m[2]);
        if (m[1] != stage) {
            stage = m[1];
            stages.push_back(stage);
            EXPECT_EQ(f, 0.0) << lines[i];
            last = 0;
        }
        EXPECT_GE(f, last);
        EXPECT_LE(f, 1.0);
        if (stage == "octree" && f > 0 && f < 1) ++octree_between;
        last = f;
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"import", "octree", "write"}));
    EXPECT_GT(octree_between, 10);  // the root pass reports as it goes
    EXPECT_EQ(lines[lines.size() - 2], "{\"event\":\"progress\",\"stage\":\"write\",\"fraction\":1}");
    // The output as typed, not resolved.
    EXPECT_EQ(lines.back(), "{\"event\":\"done\",\"output\":\"" + typed + "\"}");
}

struct Manifest {
    uint64_t total = 0;
    size_t nodes = 0;
    std::string text;
};

Manifest read_manifest(const fs::path& dir) {
    Manifest m;
    m.text = read_file_bytes(dir / "manifest.json");
    const std::regex node(R"re("pointCount":(\d+),"file":"(node_\d+\.bin)")re");
    const bool colour = m.text.find("\"hasColour\":true") != std::string::npos;
    const bool intensity = m.text.find("\"hasIntensity\":true") != std::string::npos;
    for (std::sregex_iterator it(m.text.begin(), m.text.end(), node), end; it != end; ++it) {
        const uint64_t count = std::stoull((*it)[1]);
        m.total += count;
        ++m.nodes;
        EXPECT_EQ(fs::file_size(dir / (*it)[2].str()), count * (12 + 4 * colour + 4 * intensity)) << (*it)[2];
    }
    return m;
}

void expect_no_spill(const fs::path& dir) {
    for (const auto& name : listing(dir)) {
        EXPECT_EQ(name.find("_spill_"), std::string::npos) << name;
        EXPECT_EQ(name.find("_tile_"), std::string::npos) << name;
    }
}

uint64_t las_header_count(const fs::path& p) {
    const auto b = tiler::testing::read_bytes(p);
    uint32_t legacy;
    std::memcpy(&legacy, b.data() + 107, 4);
    uint16_t header_size;
    std::memcpy(&header_size, b.data() + 94, 2);
    if (b[25] >= 4 && header_size >= 375) {
        uint64_t count;
        std::memcpy(&count, b.data() + 247, 8);
        return count;
    }
    return legacy;
}

// The sum of the recordCount attributes of the XML section that the file
// header points at (a file may hold stale copies elsewhere), read from the
// logical byte sequence: each 1024-byte page without its 4-byte checksum.
uint64_t e57_record_sum(const fs::path& p) {
    const auto b = tiler::testing::read_bytes(p);
    std::string logical;
    for (size_t at = 0; at + 1024 <= b.size(); at += 1024)
        logical.append(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 1020));
    uint64_t xml_physical, xml_length;
    std::memcpy(&xml_physical, b.data() + 24, 8);
    std::memcpy(&xml_length, b.data() + 32, 8);
    const std::string xml = logical.substr(xml_physical / 1024 * 1020 + xml_physical % 1024, xml_length);
    uint64_t sum = 0;
    const std::regex rc("recordCount=\"(\\d+)\"");
    for (std::sregex_iterator it(xml.begin(), xml.end(), rc), end; it != end; ++it) sum += std::stoull((*it)[1]);
    return sum;
}

TEST(VardoProcess, EverySampleFileConvertsOrIsRefused) {
    if (!fs::exists(sample_dir())) GTEST_SKIP() << "no sample data at " << sample_dir();
    TempDir t;
    int converted = 0;
    for (const char* sub : {"las", "e57"}) {
        for (const auto& e : fs::directory_iterator(sample_dir() / sub)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".las" && ext != ".e57" && ext != ".laz") continue;
            const std::string name = e.path().filename().string();
            const fs::path out = t.path / name;
            for (const char* ppn : {"100000", "200"}) {
                const Outcome r = run_vardo({e.path().string(), "-o", out.string(), "--points-per-node", ppn});
                const uint64_t expected = ext == ".e57" ? e57_record_sum(e.path()) : las_header_count(e.path());
                SCOPED_TRACE(name + " " + ppn + ": " + r.err);
                expect_no_spill(out);
                const bool broken = name == "bad-crc.e57" || name == "InvalidCVHeader.e57" || name == "empty.e57";
                if (broken || expected == 0) {
                    EXPECT_NE(r.code, 0);
                    EXPECT_EQ(r.out.find("\"done\""), std::string::npos);
                    EXPECT_NE(r.out.find("{\"event\":\"error\",\"code\":" + std::to_string(r.code)), std::string::npos);
                    EXPECT_FALSE(fs::exists(out / "manifest.json"));
                    if (name == "bad-crc.e57") {
                        EXPECT_NE(r.err.find("CRC-32C"), std::string::npos);
                    }
                    if (name == "InvalidCVHeader.e57") {
                        EXPECT_NE(r.err.find("section header"), std::string::npos);
                    }
                    if (broken && name != "empty.e57") {
                        EXPECT_NE(r.err.find(e.path().string()), std::string::npos);
                    }
                    continue;
                }
                ASSERT_EQ(r.code, 0) << r.out;
                const Manifest m = read_manifest(out);
                EXPECT_EQ(m.total, expected);
                if (std::string(ppn) == "200") {
                    EXPECT_GT(m.nodes, 1u);
                }
                EXPECT_EQ(listing(out).size(), m.nodes + 1);  // tiles and the manifest, nothing else
                ++converted;
            }
        }
    }
    EXPECT_EQ(converted, 2 * 16);  // 7 LAS, 7 LAZ and 2 E57 files hold points
}

TEST(VardoProcess, FullDiskEndsWithAnErrorAndNoSpillFiles) {
    TempDir t;
    // A LAS file is read again in place of a root spill file, so its run
    // fails at the tiles (320 KB of them); a LAZ file's at its spill file.
    struct Case {
        fs::path input;
        rlim_t limit;
        const char* message;
    };
    const Case cases[] = {
        {line_las(t, 20000), 64 * 1024, "octree build failed: cannot write '"},
        {line_laz(t, 20000), 64 * 1024, "cannot write spill file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        const fs::path out = t.path / "out";
        const Outcome r = run_vardo({c.input.string(), "-o", out.string()}, c.limit);
        EXPECT_EQ(r.code, 4) << r.out << r.err;
        const auto lines = r.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(std::string("{\"event\":\"error\",\"code\":4,\"message\":\"") + c.message, 0), 0u)
            << lines.back();
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("\"done\""), std::string::npos);
        expect_no_spill(out);
        EXPECT_FALSE(fs::exists(out / "manifest.json"));
    }
}

TEST(VardoProcess, OutputFolderIsReplacedOnlyWhenItIsVardos) {
    TempDir t;
    const fs::path las = line_las(t, 3000);
    const fs::path out = t.path / "out";
    ASSERT_EQ(run_vardo({las.string(), "-o", out.string(), "--points-per-node", "50"}).code, 0);
    EXPECT_GT(listing(out).size(), 10u);
    // A second run over vardo's own output replaces it entirely.
    ASSERT_EQ(run_vardo({las.string(), "-o", out.string()}).code, 0);
    EXPECT_EQ(listing(out), (std::set<std::string>{"manifest.json", "node_0.bin"}));

    const fs::path home = t.path / "home";
    fs::create_directories(home / "docs");
    tiler::testing::write_bytes(home / "thesis.tex", {'t'});
    const Outcome r = run_vardo({las.string(), "-o", home.string()});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out.rfind("{\"event\":\"error\",\"code\":4,\"message\":\"output directory is not empty", 0), 0u) << r.out;
    EXPECT_EQ(listing(home), (std::set<std::string>{"docs", "thesis.tex"}));
}

TEST(VardoProcess, UpAxisAndQuality) {
    TempDir t;
    const fs::path las = line_las(t, 500);
    ASSERT_EQ(run_vardo({las.string(), "-o", (t.path / "z").string(), "--up", "z"}).code, 0);
    ASSERT_EQ(run_vardo({las.string(), "-o", (t.path / "y").string()}).code, 0);
    ASSERT_EQ(run_vardo({las.string(), "-o", (t.path / "d").string(), "--quality", "draft"}).code, 0);
    const std::string z = read_file_bytes(t.path / "z" / "manifest.json"), y = read_file_bytes(t.path / "y" / "manifest.json");
    EXPECT_NE(z.find("\"upAxis\":\"z\""), std::string::npos);
    EXPECT_NE(y.find("\"upAxis\":\"y\""), std::string::npos);
    EXPECT_EQ(read_file_bytes(t.path / "d" / "manifest.json"), y);
    EXPECT_EQ(read_file_bytes(t.path / "d" / "node_0.bin"), read_file_bytes(t.path / "y" / "node_0.bin"));
}

TEST(VardoProcess, LazGivesTheTilesOfItsLasTwin) {
    TempDir t;
    const fs::path las = sample_dir() / "las" / "point-color-time.las", laz = sample_dir() / "las" / "point-color-time.las.laz";
    ASSERT_EQ(run_vardo({las.string(), "-o", (t.path / "a").string(), "--points-per-node", "100"}).code, 0);
    const Outcome r = run_vardo({laz.string(), "-o", (t.path / "b").string(), "--points-per-node", "100"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(t.path / "a"), listing(t.path / "b"));
    for (const std::string& f : listing(t.path / "a")) EXPECT_EQ(read_file_bytes(t.path / "a" / f), read_file_bytes(t.path / "b" / f)) << f;
}

TEST(VardoProcess, TruncatedLazIsAnErrorEvent) {
    TempDir t;
    const fs::path fixture = sample_dir() / "las" / "point10.las.laz";
    ASSERT_TRUE(fs::is_regular_file(fixture)) << "missing test data: " << fixture.string();
    const auto good = tiler::testing::read_bytes(fixture);
    // Every cut below must fall inside the file.
    ASSERT_GT(good.size(), size_t(2800)) << fixture.string() << " is too short for this test (" << good.size()
                                         << " bytes)";
    for (size_t cut : {size_t(1400), good.size() / 2, good.size() - 60}) {
        SCOPED_TRACE(cut);
        tiler::testing::write_bytes(t.path / "cut.laz", std::vector<unsigned char>(good.begin(), good.begin() + cut));
        const Outcome r = run_vardo({(t.path / "cut.laz").string(), "-o", (t.path / "o").string()});
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.out.find("{\"event\":\"error\",\"code\":4,\"message\":\"LAZ file"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\"done\""), std::string::npos);
        expect_no_spill(t.path / "o");
    }
}

TEST(VardoProcess, CopcExportRunsTheIndexerBesideVardo) {
    TempDir t;
    const fs::path las = line_las(t, 3000);
    const fs::path copc = t.path / "scan.copc.laz";
    const Outcome r = run_vardo({las.string(), "-o", (t.path / "o").string(), "--copc-out", copc.string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("{\"event\":\"progress\",\"stage\":\"copc\",\"fraction\":0}"), std::string::npos);
    EXPECT_NE(r.out.find("{\"event\":\"progress\",\"stage\":\"copc\",\"fraction\":1}\n{\"event\":\"done\""), std::string::npos);
    const auto b = tiler::testing::read_bytes(copc);
    ASSERT_GT(b.size(), 589u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 377), 4), "copc");
    uint64_t count;
    std::memcpy(&count, b.data() + 247, 8);
    EXPECT_EQ(count, 3000u);
    EXPECT_FALSE(fs::exists(copc.string() + ".plain.las"));
    EXPECT_FALSE(fs::exists(copc.string() + ".part"));  // made beside the tiles, then moved into place
    EXPECT_TRUE(fs::exists(t.path / "o" / "manifest.json"));
}

// The same scan gives the same COPC bytes on every run, whichever core
// finishes which node first; a LAS source of several read batches too. Its
// tiles are those of a tile run.
TEST(VardoProcess, CopcExportGivesTheSameBytesEveryRun) {
    TempDir t;
    const fs::path las = line_las(t, 300000);
    std::vector<unsigned char> first;
    std::set<std::string> tiles;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const fs::path copc = t.path / ("scan" + std::to_string(run) + ".copc.laz");
        // The second run replaces the first one's tiles while the indexer works.
        if (run == 1) tiler::testing::write_bytes(t.path / "o" / "node_99999.bin", {'x'});
        const Outcome r = run_vardo({las.string(), "-o", (t.path / "o").string(), "--copc-out", copc.string()});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        if (run == 0) tiles = listing(t.path / "o");
        else EXPECT_EQ(listing(t.path / "o"), tiles);
        const auto b = tiler::testing::read_bytes(copc);
        ASSERT_GT(b.size(), 589u);
        uint64_t count;
        std::memcpy(&count, b.data() + 247, 8);
        EXPECT_EQ(count, 300000u);
        if (run == 0) first = b;
        else EXPECT_TRUE(b == first);
    }
    // The tiles, built on fewer cores beside the indexer, are those of a
    // run that makes no COPC file, byte for byte.
    const Outcome plain = run_vardo({las.string(), "-o", (t.path / "plain").string()});
    ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
    ASSERT_EQ(listing(t.path / "plain"), tiles);
    for (const std::string& name : tiles)
        EXPECT_TRUE(tiler::testing::read_bytes(t.path / "plain" / name) == tiler::testing::read_bytes(t.path / "o" / name))
            << name;
}

// A disk that fills while the plain file is written from every core: the
// export fails with the reason, after the tiles, and leaves no plain file.
TEST(VardoProcess, FullDiskFailsThePlainFileAndRemovesIt) {
    TempDir t;
    const fs::path las = line_las(t, 300000, "line.las", true);  // plain file: 300000 records of 36 bytes
    const fs::path copc = t.path / "scan.copc.laz";
    const Outcome r = run_vardo({las.string(), "-o", (t.path / "o").string(), "--copc-out", copc.string()}, 8 << 20);
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    const std::string said = "\"message\":\"COPC export failed: cannot write '" + copc.string() + ".plain.las': ";
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(said + "cannot write"), std::string::npos) << r.out;  // the file is named once
    EXPECT_FALSE(fs::exists(copc.string() + ".plain.las"));
    EXPECT_FALSE(fs::exists(copc));
    EXPECT_TRUE(fs::exists(t.path / "o" / "manifest.json"));
}

TEST(VardoProcess, MissingIndexerFailsAndKeepsThePlainFile) {
    TempDir t;
    const fs::path las = line_las(t, 100);
    const fs::path copc = t.path / "scan.copc.laz";
    const Outcome r = run_vardo({las.string(), "-o", (t.path / "o").string(), "--copc-out", copc.string(),
                                 "--lascopcindex", (t.path / "no-such-indexer").string()});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.out.find("\"message\":\"COPC export failed: lascopcindex exited with code "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("vardo: COPC export failed: lascopcindex exited with code "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(copc.string() + ".plain.las"));
    EXPECT_FALSE(fs::exists(copc));
    EXPECT_FALSE(fs::exists(copc.string() + ".part"));
    EXPECT_TRUE(fs::exists(t.path / "o" / "manifest.json"));  // the tiles are complete all the same
}

// Paths reach the indexer as arguments, never through a shell: quotes and
// shell syntax in the COPC path are just characters of its name.
TEST(VardoProcess, CopcPathWithShellSyntaxRunsNothing) {
    TempDir t;
    const fs::path las = line_las(t, 100);
    // A shell would run the touch commands in vardo's working directory.
    const std::string mark = "vardo_copc_injected_" + std::to_string(::getpid());
    const std::string name = "a\" ; touch '" + mark + "'; $(touch " + mark + "2) \".copc.laz";
    const fs::path copc = t.path / name;
    const Outcome r = run_vardo({las.string(), "-o", (t.path / "o").string(), "--copc-out", copc.string()});
    const bool ran = fs::exists(mark) || fs::exists(mark + "2");
    fs::remove(mark);
    fs::remove(mark + "2");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(copc));
    EXPECT_FALSE(ran);
}

// --- colour depth, progress, header checks, clean failure -------------------

// Writes the LAS file of f and its LAZ twin, which holds the same records.
void write_las_and_laz(const tiler::testing::LasFixture& f, const fs::path& las, const fs::path& laz) {
    const std::vector<unsigned char> bytes = tiler::testing::make_las(f);
    tiler::testing::write_bytes(las, bytes);
    tiler::LazWriteHeader h;
    h.version_minor = 2;
    h.point_format = f.format;
    h.record_length = tiler::testing::las_fixture_min_length(f.format);
    for (int a = 0; a < 3; ++a) h.scale[a] = f.scale[a];
    tiler::LazWriter w;
    ASSERT_TRUE(w.open(laz, h)) << w.error();
    for (size_t i = 0; i < f.points.size(); ++i) w.add(bytes.data() + 227 + i * h.record_length);
    ASSERT_TRUE(w.close()) << w.error();
}

// The colour words of every tile of a tile directory with colour and
// intensity, sorted.
std::vector<uint32_t> tile_colours(const fs::path& dir) {
    const std::string text = read_file_bytes(dir / "manifest.json");
    EXPECT_NE(text.find("\"hasColour\":true,\"hasIntensity\":true"), std::string::npos) << text.substr(0, 300);
    std::vector<uint32_t> colours;
    const std::regex node(R"re("file":"(node_\d+\.bin)")re");
    for (std::sregex_iterator it(text.begin(), text.end(), node), end; it != end; ++it) {
        const auto b = tiler::testing::read_bytes(dir / (*it)[1].str());
        for (size_t at = 0; at + 20 <= b.size(); at += 20) {
            uint32_t c;
            std::memcpy(&c, b.data() + at + 12, 4);
            colours.push_back(c);
        }
    }
    std::sort(colours.begin(), colours.end());
    return colours;
}

// 8-bit values in the 16-bit colour fields are taken as they stand; a file
// that uses the 16-bit range keeps each value's high byte. The tiles of a
// LAS file and of its LAZ twin are the same.
TEST(VardoProcess, ColourDepthIsDecidedPerFile) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        TempDir t;
        tiler::testing::LasFixture f;
        f.format = 3;
        std::vector<uint32_t> want;
        for (int i = 0; i < 3000; ++i) {
            const uint8_t r = static_cast<uint8_t>(i * 7), g = static_cast<uint8_t>(255 - i % 256),
                          b = static_cast<uint8_t>(i % 3 ? 255 : 0);
            auto field = [&](uint8_t v) { return static_cast<uint16_t>(wide ? v * 257 : v); };
            f.points.push_back({i * 37 % 1000, i * 91 % 777, i % 50, 0, {field(r), field(g), field(b)}});
            want.push_back(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xFF000000u);
        }
        std::sort(want.begin(), want.end());
        write_las_and_laz(f, t.path / "c.las", t.path / "c.laz");
        for (const char* name : {"c.las", "c.laz"}) {
            const Outcome r = run_vardo({(t.path / name).string(), "-o", (t.path / (std::string(name) + ".tiles")).string(),
                                         "--points-per-node", "100"});
            ASSERT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_NE(r.err.find(wide ? "colour depth: 16-bit" : "colour depth: 8-bit"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(tile_colours(t.path / "c.las.tiles") == want);
        const fs::path a = t.path / "c.las.tiles", b = t.path / "c.laz.tiles";
        ASSERT_EQ(listing(a), listing(b));
        for (const std::string& file : listing(a)) EXPECT_EQ(read_file_bytes(a / file), read_file_bytes(b / file)) << file;
    }
}

// A real file with 8-bit colour in its 16-bit fields keeps its colours.
TEST(VardoProcess, SampleWithEightBitColourIsNotBlack) {
    const fs::path las = sample_dir() / "las" / "point-color.las";
    if (!fs::exists(las)) GTEST_SKIP() << "no sample data at " << sample_dir();
    const auto b = tiler::testing::read_bytes(las);
    uint32_t offset, count;
    uint16_t length;
    std::memcpy(&offset, b.data() + 96, 4);
    std::memcpy(&length, b.data() + 105, 2);
    std::memcpy(&count, b.data() + 107, 4);
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t rgb[3];
        std::memcpy(rgb, b.data() + offset + i * length + 20, 6);
        ASSERT_LE(std::max({rgb[0], rgb[1], rgb[2]}), 255);
        want.push_back(uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16 | 0xFF000000u);
    }
    std::sort(want.begin(), want.end());
    ASSERT_NE(want.back(), 0xFF000000u);  // not all black in the source
    TempDir t;
    for (const fs::path& in : {las, sample_dir() / "las" / "point-color.las.laz"}) {
        const fs::path out = t.path / in.filename();
        const Outcome r = run_vardo({in.string(), "-o", out.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(tile_colours(out) == want) << in;
    }
}

// The import fractions strictly between 0 and 1 of a run's events.
std::vector<double> import_fractions(const Outcome& r) {
    std::vector<double> f;
    const std::regex progress(R"re(\{"event":"progress","stage":"import","fraction":([0-9.e-]+)\})re");
    for (const std::string& line : r.lines()) {
        std::smatch m;
        if (std::regex_match(line, m, progress)) f.push_back(std::stod(m[1]));
    }
    return f;
}

// Even a file that is read in one block reports its import every half per
// cent: LAS, LAZ and E57.
TEST(VardoProcess, ImportProgressComesInHalfPerCentSteps) {
    TempDir t;
    tiler::testing::LasFixture f;
    f.format = 2;
    for (int i = 0; i < 5000; ++i) f.points.push_back({i * 37 % 1000, i * 91 % 777, i % 50, 0, {0, 0, 0}});
    write_las_and_laz(f, t.path / "p.las", t.path / "p.laz");
    std::vector<std::pair<fs::path, double>> inputs = {{t.path / "p.las", 5000}, {t.path / "p.laz", 5000}};
    if (fs::exists(sample_dir())) inputs.push_back({sample_dir() / "e57" / "bunnyInt32.e57", 30571});
    for (const auto& [in, points] : inputs) {
        SCOPED_TRACE(in.filename().string());
        const Outcome r = run_vardo({in.string(), "-o", (t.path / (in.filename().string() + ".tiles")).string()});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<double> f = import_fractions(r);
        ASSERT_GE(f.size(), 150u);
        EXPECT_EQ(f.front(), 0.0);
        EXPECT_EQ(f.back(), 1.0);
        size_t between = 0;
        for (size_t i = 1; i < f.size(); ++i) {
            EXPECT_GE(f[i], f[i - 1]);
            // A report is due at the first point half a per cent on.
            EXPECT_LE(f[i] - f[i - 1], 0.005 + 1.0 / points + 1e-12) << i;
            between += f[i] > 0 && f[i] < 1;
        }
        EXPECT_GE(between, 150u);
    }
}

// The same E57 file with its XML section edited: the pages are cut again and
// their checksums computed afresh, so the reader meets the edited text.
std::vector<unsigned char> with_e57_xml(const std::vector<unsigned char>& file,
                                        const std::function<std::string(const std::string&)>& edit) {
    std::vector<unsigned char> logical;
    for (size_t at = 0; at + 1024 <= file.size(); at += 1024)
        logical.insert(logical.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 1020));
    uint64_t xml_physical, xml_length;
    std::memcpy(&xml_physical, logical.data() + 24, 8);
    std::memcpy(&xml_length, logical.data() + 32, 8);
    const size_t xml_at = xml_physical / 1024 * 1020 + xml_physical % 1024;
    const std::string xml = edit(std::string(logical.begin() + static_cast<long>(xml_at),
                                             logical.begin() + static_cast<long>(xml_at + xml_length)));
    logical.resize(xml_at);
    logical.insert(logical.end(), xml.begin(), xml.end());
    const uint64_t pages = (logical.size() + 1019) / 1020, length = xml.size(), physical = pages * 1024;
    logical.resize(pages * 1020, 0);
    std::memcpy(logical.data() + 16, &physical, 8);
    std::memcpy(logical.data() + 32, &length, 8);
    std::vector<unsigned char> out;
    for (uint64_t p = 0; p < pages; ++p) {
        out.insert(out.end(), logical.begin() + static_cast<long>(p * 1020), logical.begin() + static_cast<long>(p * 1020 + 1020));
        const uint32_t c = tiler::crc32c(out.data() + p * 1024, 1020);
        for (int k = 3; k >= 0; --k) out.push_back(static_cast<unsigned char>(c >> (8 * k)));
    }
    return out;
}

std::function<std::string(const std::string&)> replace_first(const std::string& from, const std::string& to) {
    return [from, to](const std::string& xml) {
        std::string s = xml;
        const size_t at = s.find(from);
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
}

// A scale or offset that is not a finite number (or a scale of 0) fails the
// run with exit 4, an error event that names the field, and no output left.
TEST(VardoProcess, HeadersThatAreNotFiniteAreRefused) {
    if (!fs::exists(sample_dir())) GTEST_SKIP() << "no sample data at " << sample_dir();
    const auto las = tiler::testing::read_bytes(sample_dir() / "las" / "point-color.las");
    const auto laz = tiler::testing::read_bytes(sample_dir() / "las" / "point-color.las.laz");
    const auto bunny = tiler::testing::read_bytes(sample_dir() / "e57" / "bunnyInt32.e57");
    const auto cube = tiler::testing::read_bytes(sample_dir() / "e57" / "ColouredCubeFloat.e57");
    auto with_double = [](std::vector<unsigned char> b, size_t at, double v) {
        std::memcpy(b.data() + at, &v, 8);
        return b;
    };
    const double nan = std::nan(""), inf = HUGE_VAL;
    const std::string bunny_scale = "scale=\"9.9999999999999995e-007\"";
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"scale-x-nan.las", with_double(las, 131, nan), "its x scale factor is nan"},
        {"scale-y-inf.las", with_double(las, 139, inf), "its y scale factor is inf"},
        {"scale-z-zero.las", with_double(las, 147, 0.0), "its z scale factor is 0"},
        {"offset-x-nan.las", with_double(las, 155, nan), "its x offset is nan"},
        {"offset-z-inf.las", with_double(las, 171, -inf), "its z offset is -inf"},
        {"scale-huge.las", with_double(las, 131, 1e300), "give coordinates beyond the range of a double"},
        {"scale-x-nan.laz", with_double(laz, 131, nan), "its x scale factor is nan"},
        {"offset-y-inf.laz", with_double(laz, 163, inf), "its y offset is inf"},
        {"scale-abc.e57", with_e57_xml(bunny, replace_first(bunny_scale, "scale=\"abc\"")),
         "has scale=\\\"abc\\\", which is not a finite number"},
        {"scale-empty.e57", with_e57_xml(bunny, replace_first(bunny_scale, "scale=\"\"")),
         "has scale=\\\"\\\", which is not a finite number"},
        {"scale-nan.e57", with_e57_xml(bunny, replace_first(bunny_scale, "scale=\"nan\"")), "has scale=\\\"nan\\\""},
        {"scale-zero.e57", with_e57_xml(bunny, replace_first(bunny_scale, "scale=\"0\"")), "a scale must not be 0"},
        {"colour-limit-inf.e57", with_e57_xml(cube, replace_first(">255</colorRedMaximum>", ">inf</colorRedMaximum>")),
         "colorRedMaximum holds 'inf', which is not a finite number"},
        {"coordinate-inf.e57", with_e57_xml(bunny, replace_first(bunny_scale, "scale=\"1e305\"")),
         "which do not give distinct finite coordinates for its integers"},
        {"beyond-single.e57", with_e57_xml(bunny, replace_first(bunny_scale, "scale=\"1e40\"")),
         "too far from the first one for tile coordinates"},
    };
    TempDir t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tiler::testing::write_bytes(t.path / c.name, c.bytes);
        const fs::path out = t.path / (std::string(c.name) + ".tiles");
        const Outcome r = run_vardo({(t.path / c.name).string(), "-o", out.string()});
        EXPECT_EQ(r.code, 4) << r.out;
        const auto lines = r.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("{\"event\":\"error\",\"code\":4,\"message\":\"", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(c.says), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(c.name), std::string::npos) << lines.back();  // the file is named
        EXPECT_NE(r.err.find("vardo: "), std::string::npos);
        EXPECT_FALSE(fs::exists(out)) << "left behind: " << ::testing::PrintToString(listing(out));
    }
}

// A disk that fills while the manifest is written leaves no manifest.json,
// and the failed run takes its tiles back with it.
TEST(VardoProcess, FullDiskAtTheManifestLeavesNothing) {
    TempDir t;
    const fs::path las = line_las(t, 2000);  // a 40 KB root spill file
    const fs::path out = t.path / "out";
    // One point per node: some 2000 tiny tiles and a manifest of several hundred KB.
    const Outcome r = run_vardo({las.string(), "-o", out.string(), "--points-per-node", "1"}, 64 * 1024);
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    const auto lines = r.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "{\"event\":\"progress\",\"stage\":\"write\",\"fraction\":0}");
    EXPECT_EQ(lines.back().rfind("{\"event\":\"error\",\"code\":4,\"message\":\"manifest write failed: ", 0), 0u)
        << lines.back();
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << ::testing::PrintToString(listing(out));
}

// Files that merely carry tile-like names, in a folder without vardo's own
// manifest, belong to the user: the run is refused and they stay as they were.
TEST(VardoProcess, UserFilesWithTileNamesAreNeverRemoved) {
    TempDir t;
    const fs::path las = line_las(t, 100);
    const fs::path out = t.path / "mine";
    fs::create_directories(out);
    tiler::testing::write_bytes(out / "node_1.bin", {'m', 'i', 'n', 'e'});
    tiler::testing::write_bytes(out / "_spill_x.bin", {'t', 'o', 'o'});
    const Outcome r = run_vardo({las.string(), "-o", out.string()});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out.rfind("{\"event\":\"error\",\"code\":4,\"message\":\"output directory is not empty", 0), 0u) << r.out;
    EXPECT_EQ(listing(out), (std::set<std::string>{"_spill_x.bin", "node_1.bin"}));
    EXPECT_EQ(read_file_bytes(out / "node_1.bin"), "mine");
    EXPECT_EQ(read_file_bytes(out / "_spill_x.bin"), "too");
}

// A failed run removes what it wrote and nothing else: in vardo's own tile
// directory the user's file beside the tiles stays; a folder the run created
// goes, with the parents it created.
TEST(VardoProcess, FailedRunRemovesOnlyWhatItWrote) {
    if (!fs::exists(sample_dir())) GTEST_SKIP() << "no sample data at " << sample_dir();
    TempDir t;
    const auto good = tiler::testing::read_bytes(sample_dir() / "las" / "point10.las.laz");
    tiler::testing::write_bytes(t.path / "cut.laz", std::vector<unsigned char>(good.begin(), good.end() - 60));
    const fs::path las = line_las(t, 3000);
    const fs::path tiles = t.path / "tiles";
    ASSERT_EQ(run_vardo({las.string(), "-o", tiles.string(), "--points-per-node", "100"}).code, 0);
    tiler::testing::write_bytes(tiles / "notes.txt", {'n'});
    Outcome r = run_vardo({(t.path / "cut.laz").string(), "-o", tiles.string()});
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(listing(tiles), std::set<std::string>{"notes.txt"});
    // A LAS file is imported before the old tiles go; failing, it leaves no tile either.
    const fs::path again = t.path / "again";
    ASSERT_EQ(run_vardo({las.string(), "-o", again.string(), "--points-per-node", "100"}).code, 0);
    tiler::testing::write_bytes(again / "notes.txt", {'n'});
    const auto whole = tiler::testing::read_bytes(las);
    tiler::testing::write_bytes(t.path / "cut.las", std::vector<unsigned char>(whole.begin(), whole.end() - 100));
    r = run_vardo({(t.path / "cut.las").string(), "-o", again.string()});
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(listing(again), std::set<std::string>{"notes.txt"});

    const fs::path nested = t.path / "a" / "b" / "c";
    r = run_vardo({(t.path / "cut.laz").string(), "-o", nested.string()});
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_FALSE(fs::exists(t.path / "a"));
}

// --- mutants -----------------------------------------------------------------

// How many mutants to run: VARDO_MUTANTS when set (bench/tiler_mutants.sh
// runs thousands), else a few hundred; VARDO_MUTANT_SEED picks another set.
size_t env_number(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<size_t>(std::stoull(v)) : fallback;
}

struct Mutant {
    std::string what;  // how it was made, for the failure message
    std::string ext;
    std::vector<unsigned char> bytes;
};

const double kSpecialDoubles[] = {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL, 0.0, -0.0, 1e300, -1e300,
                                  1e-300, 5e-324, 1e40, 1e20, 3.0};
const char* const kSpecialTexts[] = {"abc", "", "nan", "inf", "-inf", "1e999", "0", "-0", "1e-999", "0x1p3",
                                     " ", "1e40", "1e305", "-1e20", "7", "1,5", "2e"};

Mutant mutate(const fs::path& source, const std::vector<unsigned char>& original, std::mt19937_64& rng) {
    Mutant m;
    m.ext = source.extension().string();
    m.bytes = original;
    m.what = source.filename().string();
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto flip_bytes = [&](size_t from, size_t to, size_t count) {
        to = std::min(to, m.bytes.size());
        if (from >= to) return;
        for (size_t i = 0; i < count; ++i) m.bytes[from + pick(to - from)] = static_cast<unsigned char>(rng());
    };
    const size_t kind = pick(5);
    if (m.ext == ".e57") {
        if (kind <= 2) {
            // A number of the XML section, or any attribute value, becomes odd text.
            const std::string text = kSpecialTexts[pick(std::size(kSpecialTexts))];
            const std::regex token(kind == 2 ? R"re(="[^"]*")re" : R"re(-?[0-9][0-9.eE+-]*)re");
            m.bytes = with_e57_xml(original, [&](const std::string& xml) {
                std::vector<std::pair<size_t, size_t>> spots;
                for (std::sregex_iterator it(xml.begin(), xml.end(), token), end; it != end; ++it)
                    spots.push_back({static_cast<size_t>(it->position()), static_cast<size_t>(it->length())});
                if (spots.empty()) return xml;
                const auto [at, len] = spots[pick(spots.size())];
                std::string s = xml;
                s.replace(at, len, kind == 2 ? "=\"" + text + "\"" : text);
                m.what += " XML token at " + std::to_string(at) + " -> '" + text + "'";
                return s;
            });
        } else if (kind == 3) {
            // Bytes of the XML text itself, with valid checksums.
            m.bytes = with_e57_xml(original, [&](const std::string& xml) {
                std::string s = xml;
                for (int i = 0, n = 1 + static_cast<int>(pick(4)); i < n && !s.empty(); ++i)
                    s[pick(s.size())] = "<>\"= 0123456789.-e/x"[pick(19)];
                m.what += " XML bytes";
                return s;
            });
        } else {
            flip_bytes(0, m.bytes.size(), 1 + pick(8));
            m.what += " raw bytes";
        }
        return m;
    }
    if (kind <= 1) {
        const size_t field = pick(6);
        const double v = kSpecialDoubles[pick(std::size(kSpecialDoubles))];
        if (m.bytes.size() >= 179) std::memcpy(m.bytes.data() + 131 + 8 * field, &v, 8);
        m.what += " header double " + std::to_string(field) + " -> " + std::to_string(v);
    } else if (kind == 2) {
        flip_bytes(0, 375, 1 + pick(4));
        m.what += " header bytes";
    } else if (kind == 3) {
        flip_bytes(0, m.bytes.size(), 1 + pick(8));
        m.what += " raw bytes";
    } else {
        m.bytes.resize(pick(m.bytes.size() + 1));
        m.what += " cut at " + std::to_string(m.bytes.size());
    }
    return m;
}

// Judges one run on a mutant: either a complete tile directory whose
// manifest is valid JSON and matches its tiles, or an error event with the
// exit code and nothing left in the output folder.
void judge_mutant(const Mutant& m, const Outcome& r, const fs::path& out) {
    SCOPED_TRACE(m.what);
    ASSERT_GE(r.code, 0);
    ASSERT_LE(r.code, 4) << "ended by a signal or an unknown code\n" << r.err;
    const auto lines = r.lines();
    ASSERT_FALSE(lines.empty());
    if (r.code != 0) {
        EXPECT_EQ(lines.back().rfind("{\"event\":\"error\",\"code\":" + std::to_string(r.code) + ",", 0), 0u)
            << lines.back();
        EXPECT_EQ(r.out.find("\"done\""), std::string::npos);
        EXPECT_FALSE(fs::exists(out)) << ::testing::PrintToString(listing(out));
        return;
    }
    EXPECT_EQ(lines.back().rfind("{\"event\":\"done\"", 0), 0u);
    const std::string text = read_file_bytes(out / "manifest.json");
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        FAIL() << "exit 0 with a manifest that is not JSON (" << e.what() << "): " << text.substr(0, 400);
    }
    EXPECT_EQ(j.value("format", ""), "vardo-tiles-v1");
    ASSERT_TRUE(j["origin"].is_array() && j["origin"].size() == 3) << text.substr(0, 400);
    for (const auto& v : j["origin"]) EXPECT_TRUE(v.is_number());
    for (const char* corner : {"min", "max"})
        for (const auto& v : j["bounds"][corner]) EXPECT_TRUE(v.is_number()) << text.substr(0, 400);
    const size_t record = 12 + 4 * j["hasColour"].get<bool>() + 4 * j["hasIntensity"].get<bool>();
    std::set<std::string> files = {"manifest.json"};
    for (const auto& n : j["nodes"]) {
        const std::string file = n["file"].get<std::string>();
        files.insert(file);
        EXPECT_EQ(fs::file_size(out / file), n["pointCount"].get<uint64_t>() * record) << file;
    }
    EXPECT_EQ(listing(out), files);
}

// Mutants of the sample files (odd scales and offsets, odd XML numbers and
// attributes, stray bytes, cut files) never end with exit 0 and a manifest
// that is not valid JSON, never crash, and leave nothing behind when they fail.
TEST(VardoProcess, MutantsNeverLeaveAnInvalidManifest) {
    if (!fs::exists(sample_dir())) GTEST_SKIP() << "no sample data at " << sample_dir();
    std::vector<std::pair<fs::path, std::vector<unsigned char>>> sources;
    for (const char* sub : {"las", "e57"})
        for (const auto& e : fs::directory_iterator(sample_dir() / sub)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".las" || ext == ".laz" || ext == ".e57")
                sources.push_back({e.path(), tiler::testing::read_bytes(e.path())});
        }
    std::sort(sources.begin(), sources.end());
    ASSERT_FALSE(sources.empty());
    const size_t count = env_number("VARDO_MUTANTS", 300);
    const uint64_t seed = env_number("VARDO_MUTANT_SEED", 24);
    std::mt19937_64 rng(seed);
    TempDir t;
    std::map<int, size_t> codes;
    const char* per_node[] = {"100", "5000", "100000"};
    for (size_t i = 0; i < count; ++i) {
        const auto& [path, bytes] = sources[i % sources.size()];
        Mutant m = mutate(path, bytes, rng);
        m.what = "mutant " + std::to_string(i) + " of seed " + std::to_string(seed) + ": " + m.what;
        const fs::path in = t.path / ("m" + m.ext), out = t.path / "out";
        tiler::testing::write_bytes(in, m.bytes);
        const Outcome r = run_vardo({in.string(), "-o", out.string(), "--points-per-node", per_node[i % 3]});
        judge_mutant(m, r, out);
        ++codes[r.code];
        std::error_code ec;
        fs::remove_all(out, ec);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Both outcomes occur: the mutants are neither all harmless nor all fatal.
    EXPECT_GT(codes[0], 0u);
    EXPECT_GT(codes[4], 0u);
    std::printf("[mutants] %zu runs:", count);
    for (const auto& [code, n] : codes) std::printf(" exit %d x %zu", code, n);
    std::printf("\n");
}

}  // namespace
