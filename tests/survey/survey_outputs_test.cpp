// The survey writers' files as other programs read them.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "survey/dxf_writer.h"
#include "survey/geotiff.h"
#include "survey/volume.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The system's own interpreter: the one with Debian's python3-ezdxf.
const char* kPython = "/usr/bin/python3";

bool have_program(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool python_has_ezdxf() {
    if (!have_program(kPython)) return false;
    return run_child({kPython, "-c", "import ezdxf"}).exit_code == 0;
}

DigitizeFeature polyline(const std::string& layer, std::vector<glm::vec3> pts, bool closed) {
    DigitizeFeature f;
    f.layer = layer;
    f.pts = std::move(pts);
    f.closed = closed;
    return f;
}

TEST(DxfReadByEzdxf, LayersVerticesAndTheClosedTriangle) {
    if (!python_has_ezdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (apt-get install python3-ezdxf)";
    TempDir dir;
    const std::string path = (dir.path / "lines.dxf").string();
    ASSERT_TRUE(write_dxf_polylines(path,
                                    {polyline("Layer 0", {{0, 0, 0}, {1, 0, 0}}, false),
                                     polyline("Layer 0", {{0, 1, 0}, {1, 1, 0}}, false),
                                     polyline("Edge/A", {{1.5f, 0, 0}, {2, 0, 1}, {2, 1, 2}}, true)},
                                    {500000.0, 0.0, 0.0}));
    const char* script = R"(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
print("version", doc.dxfversion)
print("layers", ",".join(sorted(l.dxf.name for l in doc.layers if l.dxf.name in ("EdgeA", "Layer_0"))))
for p in doc.modelspace().query("POLYLINE"):
    vs = list(p.vertices)
    print("polyline", p.dxf.layer, p.dxf.flags, len(vs), "%.6f" % vs[0].dxf.location.x)
)";
    const ChildResult r = run_child({kPython, "-c", script, path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("version AC1009"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("layers EdgeA,Layer_0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("polyline Layer_0 8 2 500000.000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("polyline EdgeA 9 3 500001.500000"), std::string::npos) << r.out;
}

TEST(DxfReadByEzdxf, OnePointPolylinesOnlyWriteNoFile) {
    TempDir dir;
    const fs::path path = dir.path / "none.dxf";
    EXPECT_FALSE(write_dxf_polylines(path.string(), {polyline("A", {{1, 2, 3}}, false)}, {}));
    EXPECT_FALSE(fs::exists(path));
}

RasterGrid unit_grid() {
    RasterGrid g;
    g.width = g.height = 1;
    g.pixel_size = 0.05f;
    g.min_x = 10.0f, g.max_y = 20.0f;
    g.origin_x = 500000.0, g.origin_y = 4000000.0;
    g.rgb = {10, 20, 30};
    g.heights = {2.5f};
    g.coverage = {1.0f};
    return g;
}

TEST(GeoTiffReadByGdal, CodePixelSizeAndAnOriginHalfAPixelOutsideTheTiePoint) {
    if (!have_program("/usr/bin/gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed (apt-get install gdal-bin)";
    TempDir dir;
    const std::string path = (dir.path / "dsm.tif").string();
    ASSERT_TRUE(write_dsm_geotiff(path, {2.5f}, unit_grid(), 32633).ok);
    const ChildResult r = run_child({"/usr/bin/gdalinfo", path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("ID[\"EPSG\",32633]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pixel Size = (0.050000000"), std::string::npos) << r.out;
    // The tie point (500010, 4000020) is the centre of the top-left pixel,
    // so its corner lies half a pixel up and to the left.
    double ox = 0.0, oy = 0.0;
    const size_t at = r.out.find("Origin = (");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "Origin = (%lf,%lf)", &ox, &oy), 2);
    EXPECT_NEAR(ox, 500010.0 - 0.025, 1e-6);
    EXPECT_NEAR(oy, 4000020.0 + 0.025, 1e-6);
    EXPECT_NE(r.out.find("AREA_OR_POINT=Point"), std::string::npos) << r.out;
}

// Cells no splat reached are no data to a GIS: the float file names its
// NoData value, the orthomosaic has an alpha band that masks them.
TEST(GeoTiffReadByGdal, EmptyCellsAreNoData) {
    if (!have_program("/usr/bin/gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed (apt-get install gdal-bin)";
    TempDir dir;
    RasterGrid g = unit_grid();
    g.width = 2;
    g.rgb = {10, 20, 30, 255, 255, 255};
    g.heights = {2.5f, std::numeric_limits<float>::quiet_NaN()};
    g.coverage = {1.0f, 0.0f};
    const std::string dsm = (dir.path / "dsm.tif").string(), ortho = (dir.path / "ortho.tif").string();
    ASSERT_TRUE(write_dsm_geotiff(dsm, g.heights, g, 32633).ok);
    ASSERT_TRUE(write_rgb_geotiff(ortho, g, 32633).ok);
    // -stats: the empty cell is left out, so the one value is min and max.
    const ChildResult d = run_child({"/usr/bin/gdalinfo", "-stats", dsm});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_NE(d.out.find("NoData Value=nan"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("Minimum=2.500, Maximum=2.500"), std::string::npos) << d.out;
    const ChildResult o = run_child({"/usr/bin/gdalinfo", "-stats", ortho});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_NE(o.out.find("Band 4 Block=2x1 Type=Byte, ColorInterp=Alpha"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Mask Flags: PER_DATASET ALPHA"), std::string::npos) << o.out;
    // The covered cell is opaque, the empty one transparent.
    for (const auto& [column, alpha] : {std::pair{"0", "255"}, std::pair{"1", "0"}}) {
        const ChildResult at = run_child({"/usr/bin/gdallocationinfo", "-b", "4", "-valonly", ortho, column, "0"});
        ASSERT_EQ(at.exit_code, 0) << at.err;
        EXPECT_EQ(at.out, std::string(alpha) + "\n") << column;
    }
    for (const std::string& p : {dsm, ortho}) fs::remove(p + ".aux.xml");
}

TEST(GeoTiffReadByListgeo, ListsTheThreeKeys) {
    if (!have_program("/usr/bin/listgeo")) GTEST_SKIP() << "listgeo is not installed (apt-get install geotiff-bin)";
    TempDir dir;
    const std::string path = (dir.path / "ortho.tif").string();
    ASSERT_TRUE(write_rgb_geotiff(path, unit_grid(), 32633).ok);
    const ChildResult r = run_child({"/usr/bin/listgeo", "-no_norm", path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("GTModelTypeGeoKey (Short,1): ModelTypeProjected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GTRasterTypeGeoKey (Short,1): RasterPixelIsPoint"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ProjectedCSTypeGeoKey (Short,1):"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UTM_zone_33N"), std::string::npos) << r.out;
}

// A tiny file system that fills up: writes into it fail with their
// messages and leave the earlier files as they were. Mounting needs root.
TEST(FullFileSystem, FailedWritesKeepTheEarlierFiles) {
    TempDir dir;
    const fs::path mnt = dir.path / "full";
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{mnt};
    // Earlier outputs, then a filler that leaves no room.
    RasterGrid small = unit_grid();
    const std::string tif = (mnt / "ortho.tif").string();
    ASSERT_TRUE(write_rgb_geotiff(tif, small, 0).ok);
    const std::string old_tif = read_file_bytes(tif), old_tfw = read_file_bytes(mnt / "ortho.tfw");
    std::string error;
    ASSERT_TRUE(write_volume_report((mnt / "report.txt").string(), "first\r\n", error)) << error;
    {
        std::ofstream fill(mnt / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size())) {
        }
    }
    RasterGrid big;
    big.width = big.height = 64;
    big.pixel_size = 1.0f;
    big.rgb.assign(64 * 64 * 3, 7);
    const GeoTiffWrite w = write_rgb_geotiff(tif, big, 0);
    EXPECT_FALSE(w.ok);
    EXPECT_FALSE(w.error.empty());
    EXPECT_EQ(read_file_bytes(tif), old_tif);
    EXPECT_EQ(read_file_bytes(mnt / "ortho.tfw"), old_tfw);
    EXPECT_FALSE(write_volume_report((mnt / "report.txt").string(), std::string(100000, 'r'), error));
    EXPECT_EQ(read_file_bytes(mnt / "report.txt"), "first\r\n");
    EXPECT_FALSE(write_dxf_polylines((mnt / "lines.dxf").string(),
                                     {polyline("A", std::vector<glm::vec3>(5000, glm::vec3(1.0f)), false)}, {}, &error));
    EXPECT_FALSE(fs::exists(mnt / "lines.dxf"));
}

}  // namespace
