#include "import/splat_writers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "import/ply_file.h"
#include "import/splat_file_test_support.h"
#include "import/splat_ply.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> property_names(const PlyFile& f) {
    std::vector<std::string> out;
    for (const PlyProperty& p : f.elements.at(0).properties) out.push_back(p.name);
    return out;
}

TEST(SavePly, PropertyListsWithAndWithoutSh) {
    TempDir tmp;
    const std::string path = tmp.file("s.ply");
    ASSERT_EQ(save_ply(path, sample_splats(3, 0), PointMask{}, glm::dvec3(0.0)), 3);
    const PlyFile plain = read_ply(path);
    EXPECT_EQ(property_names(plain),
              (std::vector<std::string>{"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1",
                                        "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"}));
    EXPECT_EQ(plain.format, PlyFormat::BinaryLittleEndian);
    EXPECT_EQ(plain.comments, std::vector<std::string>{"written by korvan"});  // no origin comment at zero

    ASSERT_EQ(save_ply(path, sample_splats(3, 3), PointMask{}, glm::dvec3(1000.5, 2000.25, 3.125)), 3);
    const PlyFile full = read_ply(path);
    const std::vector<std::string> names = property_names(full);
    ASSERT_EQ(names.size(), 59u);
    EXPECT_EQ(names[5], "f_dc_2");
    EXPECT_EQ(names[6], "f_rest_0");
    EXPECT_EQ(names[50], "f_rest_44");
    EXPECT_EQ(names[51], "opacity");
    for (const PlyProperty& p : full.elements[0].properties) EXPECT_EQ(p.type, PlyType::Float32);
    ASSERT_EQ(full.comments.size(), 2u);
    EXPECT_EQ(full.comments[0], "tarnwick_origin 1000.500000 2000.250000 3.125000");
    const std::string bytes = read_bytes(path);
    EXPECT_LT(bytes.find("comment tarnwick_origin"), bytes.find("comment written by korvan"));
    EXPECT_EQ(bytes.size() - ply_header_end(bytes), 3u * 59u * 4u);
}

TEST(SavePly, EncodedValues) {
    TempDir tmp;
    SplatSet s;
    SplatRecord a;
    a.opacity = 1.0f;
    a.scale = glm::vec3(0.0f, 1.0f, -1.0f);
    a.rotation = glm::vec4(0, 0, 0, 1);
    SplatRecord b;
    b.opacity = 0.0f;
    b.rotation = glm::vec4(0.1f, 0.2f, 0.3f, 2.0f);  // written as it is, not normalised
    SplatRecord c;
    c.opacity = NAN;
    s.splats = {a, b, c};
    const std::string path = tmp.file("v.ply");
    ASSERT_EQ(save_ply(path, s, PointMask{}, glm::dvec3(0.0)), 3);
    const PlyFile file = read_ply(path);
    const PlyElement& v = ply_element(file, "vertex");
    const std::vector<float> opacity = ply_property_values<float>(v, "opacity");
    EXPECT_NEAR(opacity[0], 15.94f, 0.01f);
    EXPECT_NEAR(opacity[1], -16.12f, 0.01f);
    EXPECT_NEAR(opacity[2], 15.94f, 0.01f);  // NaN does not compare below the top: the top
    EXPECT_NEAR(ply_property_values<float>(v, "scale_0")[0], std::log(1e-10f), 1e-4f);
    EXPECT_NEAR(ply_property_values<float>(v, "scale_2")[0], std::log(1e-10f), 1e-4f);
    EXPECT_EQ(ply_property_values<float>(v, "scale_1")[0], 0.0f);
    const char* rot[] = {"rot_0", "rot_1", "rot_2", "rot_3"};
    const float want_a[] = {1, 0, 0, 0}, want_b[] = {2.0f, 0.1f, 0.2f, 0.3f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ply_property_values<float>(v, rot[k])[0], want_a[k]);
        EXPECT_EQ(ply_property_values<float>(v, rot[k])[1], want_b[k]);
    }
}

TEST(SavePly, MaskLeavesSplatsOut) {
    TempDir tmp;
    const SplatSet s = sample_splats(6, 1);
    PointMask mask;
    mask.resize(4);  // shorter than the set: splats 4 and 5 are kept
    mask.set(1);
    mask.set(3);
    const std::string path = tmp.file("m.ply");
    ASSERT_EQ(save_ply(path, s, mask, glm::dvec3(0.0)), 4);
    const SplatSet back = load_splat_ply(path);
    ASSERT_EQ(back.splats.size(), 4u);
    const size_t kept[] = {0, 2, 4, 5};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.splats[i].position, s.splats[kept[i]].position);
        EXPECT_EQ(std::memcmp(back.sh[i].half, s.sh[kept[i]].half, 9 * 2), 0);
    }
    // Everything masked: a valid file of 0 vertices.
    PointMask all;
    all.resize(6);
    all.set_range(0, 6);
    ASSERT_EQ(save_ply(path, s, all, glm::dvec3(0.0)), 0);
    EXPECT_EQ(ply_element(read_ply(path), "vertex").count, 0u);
    ASSERT_EQ(save_pts(tmp.file("m.pts"), s.splats, all, 1.0f, glm::dvec3(0.0)), 0);
    EXPECT_EQ(read_bytes(tmp.file("m.pts")), "0\n");
}

std::vector<SplatRecord> colour_splats() {
    std::vector<SplatRecord> v(3);
    v[0].position = glm::vec3(1, 2, 3);
    v[0].color = glm::vec3(0, 0, 0);
    v[1].color = glm::vec3(10, -10, 0);
    v[2].color = glm::vec3(100, 100, 100);
    return v;
}

TEST(SavePoints, PtsLinesColoursAndIntensity) {
    TempDir tmp;
    const std::string path = tmp.file("p.pts");
    ASSERT_EQ(save_pts(path, colour_splats(), PointMask{}, 2.0f, glm::dvec3(100, 200, 300)), 3);
    EXPECT_EQ(read_bytes(path),
              "3\n"
              "102.0000 204.0000 306.0000 128 128 128 128\n"
              "100.0000 200.0000 300.0000 90 255 0 128\n"
              "100.0000 200.0000 300.0000 255 255 255 255\n");
    // A mask of the wrong length is ignored; one of the right length applies.
    PointMask wrong;
    wrong.resize(2);
    wrong.set(0);
    EXPECT_EQ(save_pts(path, colour_splats(), wrong, 1.0f, glm::dvec3(0.0)), 3);
    PointMask right;
    right.resize(3);
    right.set(0);
    EXPECT_EQ(save_pts(path, colour_splats(), right, 1.0f, glm::dvec3(0.0)), 2);
    EXPECT_EQ(save_ply_points(tmp.file("p.ply"), colour_splats(), wrong, 1.0f, glm::dvec3(0.0)), 3);
    EXPECT_EQ(save_ply_points(tmp.file("p.ply"), colour_splats(), right, 1.0f, glm::dvec3(0.0)), 2);
    // Huge coordinates are written whole.
    std::vector<SplatRecord> far(1);
    far[0].position = glm::vec3(3e38f, 0, 0);
    ASSERT_EQ(save_pts(path, far, PointMask{}, 1e10f, glm::dvec3(0.0)), 1);
    const std::string text = read_bytes(path);
    EXPECT_GT(text.size(), 2u + 49u + 5u + 30u);  // 3e48 with four decimals
    EXPECT_NE(text.find("0.0000 0.0000 128 128 128 128\n"), std::string::npos);
}

TEST(SavePoints, PointPlyTypesAndValues) {
    TempDir tmp;
    const std::string path = tmp.file("p.ply");
    ASSERT_EQ(save_ply_points(path, colour_splats(), PointMask{}, 2.0f, glm::dvec3(100, 200, 300)), 3);
    PlyFile f = read_ply(path);
    const PlyElement& v = ply_element(f, "vertex");
    EXPECT_EQ(v.find("x")->type, PlyType::Float64);
    EXPECT_EQ(v.find("red")->type, PlyType::UInt8);
    EXPECT_EQ(f.comments, std::vector<std::string>{"written by korvan"});
    EXPECT_EQ(ply_property_values<double>(v, "x")[0], 102.0);
    EXPECT_EQ(ply_property_values<double>(v, "z")[0], 306.0);
    EXPECT_EQ(ply_property_values<uint8_t>(v, "red"), (std::vector<uint8_t>{128, 255, 255}));
    EXPECT_EQ(ply_property_values<uint8_t>(v, "green"), (std::vector<uint8_t>{128, 0, 255}));
    EXPECT_EQ(ply_property_values<uint8_t>(v, "blue"), (std::vector<uint8_t>{128, 128, 255}));
    ASSERT_EQ(save_ply_points(path, colour_splats(), PointMask{}, 1.0f, glm::dvec3(0.0)), 3);
    f = read_ply(path);
    EXPECT_EQ(f.elements[0].find("x")->type, PlyType::Float32);
    EXPECT_EQ(ply_property_values<float>(f.elements[0], "y")[0], 2.0f);
}

TEST(Writers, FailuresKeepTheOldFileAndSaySo) {
    TempDir tmp;
    const std::string missing = tmp.file("no/such/folder/x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_ply(missing + ".ply", sample_splats(2, 0), PointMask{}, glm::dvec3(0.0)), -1);
    EXPECT_EQ(save_ply_points(missing + ".ply", colour_splats(), PointMask{}, 1.0f, glm::dvec3(0.0)), -1);
    EXPECT_EQ(save_pts(missing + ".pts", colour_splats(), PointMask{}, 1.0f, glm::dvec3(0.0)), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("save_ply error: "), std::string::npos) << err;
    EXPECT_NE(err.find("save_ply_points error: "), std::string::npos) << err;
    EXPECT_NE(err.find("save_pts: cannot open " + missing + ".pts"), std::string::npos) << err;

    // The disk fills up half way: a child process writes under a file-size
    // limit over an existing file, which must come through unchanged.
    const std::string old_ply = tmp.file("old.ply"), old_pts = tmp.file("old.pts");
    write_bytes(old_ply, "the old ply");
    write_bytes(old_pts, "the old pts");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const SplatSet big = sample_splats(2000, 3);
        const bool ok = save_ply(old_ply, big, PointMask{}, glm::dvec3(0.0)) == -1 &&
                        save_pts(old_pts, big.splats, PointMask{}, 1.0f, glm::dvec3(0.0)) == -1;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(old_ply), "the old ply");
    EXPECT_EQ(read_bytes(old_pts), "the old pts");
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);  // no temporary file left behind
}

}  // namespace

// The point writers count the points they make for a watcher on another
// thread: the count reaches what the file holds, masked points left out.
TEST(SavePoints, TheMadeCountEndsAtThePointsWritten) {
    TempDir tmp;
    const SplatSet set = sample_splats(150000, 0);
    PointMask mask;
    mask.resize(set.splats.size());
    for (size_t i = 0; i < set.splats.size(); i += 3) mask.set(i);
    const struct {
        const char* name;
        int32_t (*write)(const std::string&, const std::vector<SplatRecord>&, const PointMask&, float,
                         const glm::dvec3&, std::atomic<uint64_t>*);
    } writers[] = {{"m.pts", save_pts}, {"m.ply", save_ply_points}};
    for (const auto& w : writers) {
        std::atomic<uint64_t> made{0};
        EXPECT_EQ(w.write(tmp.file(w.name), set.splats, mask, 1.0f, glm::dvec3(0.0), &made), 100000) << w.name;
        EXPECT_EQ(made.load(), 100000u) << w.name;
    }
}
