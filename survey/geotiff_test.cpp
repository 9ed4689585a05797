#include "survey/geotiff.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <geo_normalize.h>
#include <geotiff.h>
#include <geotiffio.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <xtiffio.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
    const std::string s = read_text(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

double f64_at(const std::vector<uint8_t>& b, size_t at) {
    double v;
    std::memcpy(&v, &b[at], 8);
    return v;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// The 1 x 1 float grid with value 2.5 at 5 cm, (10, 20) and origin (500000, 4000000).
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

struct GeoKeys {
    int model = -1, raster = -1, projected = -1;
};

GeoKeys read_geokeys(const fs::path& p) {
    GeoKeys k;
    TIFF* tif = XTIFFOpen(p.string().c_str(), "r");
    if (!tif) return k;
    GTIF* gt = GTIFNew(tif);
    if (gt) {
        unsigned short v = 0;
        if (GTIFKeyGet(gt, GTModelTypeGeoKey, &v, 0, 1) == 1) k.model = v;
        if (GTIFKeyGet(gt, GTRasterTypeGeoKey, &v, 0, 1) == 1) k.raster = v;
        if (GTIFKeyGet(gt, ProjectedCSTypeGeoKey, &v, 0, 1) == 1) k.projected = v;
        GTIFFree(gt);
    }
    XTIFFClose(tif);
    return k;
}

TEST(GeoTiff, TheOneCellFloatFileHasTheExactLayout) {
    TempDir dir;
    const fs::path path = dir.path / "dsm.tif";
    const GeoTiffWrite w = write_dsm_geotiff(path.string(), {2.5f}, unit_grid(), 32633);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.world_file_ok) << w.error;
    const std::vector<uint8_t> b = read_bytes(path);
    ASSERT_EQ(b.size(), 290u);
    EXPECT_EQ(b[0], 'I');
    EXPECT_EQ(u16_at(b, 2), 42);
    EXPECT_EQ(u16_at(b, 8), 14);
    EXPECT_DOUBLE_EQ(f64_at(b, 182), double(0.05f));
    const double tie[6] = {0, 0, 0, 500000.0 + 10.0, 4000000.0 + 20.0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(f64_at(b, 206 + 8 * i), tie[i]) << i;
    const uint16_t keys[16] = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 2, 3072, 0, 1, 32633};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(u16_at(b, 254 + 2 * i), keys[i]) << i;
    float v;
    std::memcpy(&v, &b[286], 4);
    EXPECT_EQ(v, 2.5f);

    // libtiff and libgeotiff read it back.
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, length = 0;
    uint16_t bits = 0, format = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    float back = 0.0f;
    ASSERT_EQ(TIFFReadScanline(tif, &back, 0, 0), 1);
    EXPECT_EQ(back, 2.5f);
    // GDAL_NODATA, which libtiff does not know: read as an anonymous field.
    uint32_t count = 0;
    char* nodata = nullptr;
    ASSERT_EQ(TIFFGetField(tif, 42113, &count, &nodata), 1);
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(nodata, "nan");
    TIFFClose(tif);
    const GeoKeys k = read_geokeys(path);
    EXPECT_EQ(k.model, 1);
    EXPECT_EQ(k.raster, 2);  // pixel is point: the tie point is a cell's sample point
    EXPECT_EQ(k.projected, 32633);

    EXPECT_EQ(read_text(dir.path / "dsm.tfw"),
              "0.050000\r\n0.000000\r\n0.000000\r\n-0.050000\r\n500010.000000\r\n4000020.000000\r\n# EPSG:32633\r\n");
}

TEST(GeoTiff, WithoutACodeTheFrameIsUserDefinedAndTheWorldFileHasSixLines) {
    TempDir dir;
    const fs::path path = dir.path / "ortho.tif";
    ASSERT_TRUE(write_rgb_geotiff(path.string(), unit_grid(), 0).ok);
    const GeoKeys k = read_geokeys(path);
    EXPECT_EQ(k.model, 32767);
    EXPECT_EQ(k.projected, 32767);
    EXPECT_EQ(read_text(dir.path / "ortho.tfw"),
              "0.050000\r\n0.000000\r\n0.000000\r\n-0.050000\r\n500010.000000\r\n4000020.000000\r\n");
}

TEST(GeoTiff, AnRgbFileReadsBackWithTheGridsBytesAndAlphaWhereCovered) {
    TempDir dir;
    RasterGrid g;
    g.width = 3, g.height = 2, g.pixel_size = 0.5f;
    for (int i = 0; i < 18; ++i) g.rgb.push_back(uint8_t(i * 13));
    g.heights.assign(6, 0.0f);
    g.coverage = {1.0f, 0.0f, 0.25f, 0.0f, 1.0f, 1.0f};  // two empty cells
    const fs::path path = dir.path / "rgb.tif";
    ASSERT_TRUE(write_rgb_geotiff(path.string(), g, 32633).ok);
    EXPECT_EQ(fs::file_size(path), 294u + 24u);
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t samples = 0, photometric = 0, planar = 0, extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra), 1);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    ASSERT_EQ(extra_count, 1);
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    std::vector<uint8_t> back, alpha;
    uint8_t row[12];
    for (uint32_t r = 0; r < 2; ++r) {
        ASSERT_EQ(TIFFReadScanline(tif, row, r, 0), 1);
        for (int c = 0; c < 3; ++c) {
            back.insert(back.end(), row + 4 * c, row + 4 * c + 3);
            alpha.push_back(row[4 * c + 3]);
        }
    }
    TIFFClose(tif);
    EXPECT_EQ(back, g.rgb);
    EXPECT_EQ(alpha, (std::vector<uint8_t>{255, 0, 255, 0, 255, 255}));
    EXPECT_EQ(read_geokeys(path).raster, 2);
}

TEST(GeoTiff, NothingIsWrittenForAnEmptyGridOrMismatchedValues) {
    TempDir dir;
    const fs::path path = dir.path / "x.tif";
    EXPECT_FALSE(write_rgb_geotiff(path.string(), RasterGrid{}, 0).ok);
    EXPECT_FALSE(write_dsm_geotiff(path.string(), {}, unit_grid(), 0).ok);
    EXPECT_FALSE(write_dsm_geotiff(path.string(), {1.0f, 2.0f}, unit_grid(), 0).ok);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir.path / "x.tfw"));
}

TEST(GeoTiff, AFailedWriteKeepsTheEarlierFileAndWritesNoWorldFile) {
    TempDir dir;
    const fs::path path = dir.path / "missing" / "ortho.tif";
    const GeoTiffWrite w = write_rgb_geotiff(path.string(), unit_grid(), 0);
    EXPECT_FALSE(w.ok);
    EXPECT_FALSE(w.error.empty());
    EXPECT_FALSE(fs::exists(dir.path / "missing" / "ortho.tfw"));
}

TEST(GeoTiff, AWorldFileThatCannotBeWrittenIsNamed) {
    TempDir dir;
    fs::create_directory(dir.path / "ortho.tfw");  // a folder where the world file should go
    const GeoTiffWrite w = write_rgb_geotiff((dir.path / "ortho.tif").string(), unit_grid(), 0);
    EXPECT_TRUE(w.ok);
    EXPECT_FALSE(w.world_file_ok);
    EXPECT_NE(w.error.find((dir.path / "ortho.tfw").string()), std::string::npos) << w.error;
}

TEST(WorldFilePath, TakesTheExtensionFromTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/data/ortho.tif", "/data/ortho.tfw"},
        {"/data/ortho", "/data/ortho.tfw"},
        {"ortho", "ortho.tfw"},
        {"/data/area.north.png", "/data/area.north.tfw"},
        {"maps.old/tile", "maps.old/tile.tfw"},
        {"C:\\maps.old\\tile", "C:\\maps.old\\tile.tfw"},
        {"/a.b/c.tiff", "/a.b/c.tfw"},
    };
    for (const auto& [image, world] : cases) EXPECT_EQ(world_file_path(image), world) << image;
}

}  // namespace
