#include "tiler/manifest.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {

TEST(Manifest, OneNodeIsByteExact) {
    TempDir dir;
    BoundingBox box{{-0.25f, 0.0f, -0.0f}, {1.5f, 3.4028235e+38f, 2.0f}};
    TileNode n;
    n.bounds = box;
    n.point_count = 7;
    n.file = "node_0.bin";
    const double origin[3] = {6789012, 100000, -21};
    std::string error;
    ASSERT_TRUE(write_manifest({n}, box, origin, false, true, false, dir.path, error)) << error;
    const auto bytes = testing::read_bytes(dir.path / "manifest.json");
    const std::string b = "{\"min\":[-0.25,0,-0],\"max\":[1.5,3.4028235e+38,2]}";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\"version\":1,\"format\":\"vardo-tiles-v1\",\"bounds\":" + b +
                  ",\"origin\":[6789012,1e+05,-21],\"upAxis\":\"y\",\"hasColour\":true,\"hasIntensity\":false,"
                  "\"nodes\":[{\"id\":0,\"parent\":-1,\"children\":[-1,-1,-1,-1,-1,-1,-1,-1],\"bounds\":" +
                  b + ",\"pointCount\":7,\"file\":\"node_0.bin\"}]}");
}

TEST(Manifest, ZUpAndChildrenAreListed) {
    TileNode root, child;
    root.children[3] = 1;
    root.file = "node_0.bin";
    child.id = 1;
    child.parent = 0;
    child.file = "node_1.bin";
    const double origin[3] = {0, 0, 0};
    const std::string m = manifest_text({root, child}, {}, origin, true, false, true);
    EXPECT_NE(m.find("\"upAxis\":\"z\""), std::string::npos);
    EXPECT_NE(m.find("\"children\":[-1,-1,-1,1,-1,-1,-1,-1]"), std::string::npos);
    EXPECT_NE(m.find("{\"id\":1,\"parent\":0,"), std::string::npos);
    EXPECT_NE(m.find("\"hasColour\":false,\"hasIntensity\":true"), std::string::npos);
}

TEST(Manifest, UnwritableFolderIsAnError) {
    const double origin[3] = {0, 0, 0};
    std::string error;
    EXPECT_FALSE(write_manifest({}, {}, origin, false, false, false, "/nonexistent/folder", error));
    EXPECT_EQ(error.rfind("cannot write manifest.json", 0), 0u) << error;
}

}  // namespace
}  // namespace tiler

namespace tiler {
namespace {

TEST(Manifest, FullDiskIsAnErrorWithTheReason) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    std::filesystem::create_symlink("/dev/full", dir.path / "manifest.json");
    const double origin[3] = {0, 0, 0};
    std::string error;
    EXPECT_FALSE(write_manifest({TileNode{}}, {}, origin, false, false, false, dir.path, error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
}

}  // namespace
}  // namespace tiler
