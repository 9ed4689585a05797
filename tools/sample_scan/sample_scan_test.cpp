// The sample scan reads back through the splat PLY reader as the same splats.

#include <filesystem>

#include <gtest/gtest.h>

#include "import/splat_ply.h"
#include "tools/sample_scan/sample_scan.h"

TEST(SampleScan, ReadsBackThroughTheSplatReader) {
    const std::vector<SampleSplat> splats = make_sample_scan();
    ASSERT_GT(splats.size(), 10000u);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("korvan_sample_scan_" + std::to_string(::getpid()) + ".ply");
    std::string error;
    ASSERT_TRUE(write_sample_scan(path.string(), splats, error)) << error;
    PLACEHOLDER_READ
    std::filesystem::remove(path);
}

TEST(SampleScan, AnUnwritablePathIsReported) {
    std::string error;
    EXPECT_FALSE(write_sample_scan("/nonexistent-folder/x/QTS.ply", make_sample_scan(), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}
