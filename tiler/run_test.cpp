#include "tiler/run.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {

namespace fs = std::filesystem;

TEST(Run, LowerExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"scan.E57", ".e57"}, {"a/b.tar.LaS", ".las"}, {".e57", ""}, {"dir.x/name", ""},
        {"..", ""},           {"noext", ""},          {"x.", "."},  {"ÄB.LAZ", ".laz"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lower_extension(in), out) << in;
}

void touch(const fs::path& p, const std::string& text = "x") {
    std::vector<unsigned char> b(text.begin(), text.end());
    testing::write_bytes(p, b);
}

TEST(Run, OutputFolderIsCreatedWithItsParents) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(prepare_output_dir(t.path / "a" / "b", error)) << error;
    EXPECT_TRUE(fs::is_directory(t.path / "a" / "b"));
}

// Only folders that vardo made are cleared, and only of vardo's own files.
TEST(Run, OutputFolderIsClearedOnlyWhenItIsVardos) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool accepted;
        std::vector<std::string> left;
    };
    const std::string tag = "{\"version\":1,\"format\":\"vardo-tiles-v1\",\"bounds\":{}}";
    const std::vector<Case> cases = {
        {"empty", {}, true, {}},
        {"tile directory", {{"manifest.json", tag}, {"node_0.bin", ""}, {"node_12.bin", ""}}, true, {}},
        {"tile directory with a stranger", {{"manifest.json", tag}, {"node_0.bin", ""}, {"notes.txt", "mine"}},
         true, {"notes.txt"}},
        {"failed run", {{"_spill_root.bin", ""}, {"_spill_0_3.bin", ""}, {"node_0.bin", ""}}, true, {}},
        {"home folder", {{".bashrc", "mine"}, {"photo.jpg", "mine"}}, false, {".bashrc", "photo.jpg"}},
        {"foreign manifest", {{"manifest.json", "{\"name\":\"app\"}"}, {"node_0.bin", ""}}, false,
         {"manifest.json", "node_0.bin"}},
        {"look-alike", {{"node_x.bin", "mine"}}, false, {"node_x.bin"}},
    };
    for (const Case& c : cases) {
        TempDir t;
        for (const auto& [name, text] : c.files) touch(t.path / name, text);
        std::string error;
        EXPECT_EQ(prepare_output_dir(t.path, error), c.accepted) << c.name << ": " << error;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(t.path)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left) << c.name;
        if (!c.accepted) {
            EXPECT_NE(error.find(t.path.string()), std::string::npos) << error;
        }
    }
}

TEST(Run, SubfolderIsNeverEntered) {
    TempDir t;
    fs::create_directories(t.path / "sub");
    touch(t.path / "sub" / "node_0.bin");
    touch(t.path / "manifest.json", "{\"version\":1,\"format\":\"vardo-tiles-v1\"}");
    std::string error;
    EXPECT_TRUE(prepare_output_dir(t.path, error)) << error;
    EXPECT_TRUE(fs::exists(t.path / "sub" / "node_0.bin"));
    EXPECT_FALSE(fs::exists(t.path / "manifest.json"));
}

TEST(Run, FileInTheWayIsRefused) {
    TempDir t;
    touch(t.path / "out");
    std::string error;
    EXPECT_FALSE(prepare_output_dir(t.path / "out", error));
    EXPECT_EQ(error.rfind("cannot create output directory: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_regular_file(t.path / "out"));
}

}  // namespace
}  // namespace tiler
