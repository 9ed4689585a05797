#include "app/ui/recent_files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/shell_settings.h"
#include "app/ui/view_thumbnails.h"
#include "platform/run_mode.h"
#include "platform/settings.h"
#include "tests/support/temp_data_folder.h"

namespace fs = std::filesystem;

namespace {

// A fresh data folder and an empty list for each test; the run is not a
// batch run unless the test says so.
class RecentList : public testing::Test {
protected:
    void SetUp() override {
        recent_files.clear();
        batch_mode = false;
        scene_thumbnail_request = SceneThumbnailRequest{};
    }
    void TearDown() override {
        recent_files.clear();
        batch_mode = false;
        scene_thumbnail_request = SceneThumbnailRequest{};
        thumbnail_textures.clear();
    }
    // The list as the settings file holds it.
    static std::vector<std::string> stored() {
        nlohmann::json j = load_setting("recent");
        return j.is_array() ? j.get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    TempDataFolder data_{"recent_test_"};
    fs::path dir_ = data_.dir;
};

}  // namespace

TEST_F(RecentList, AFileOpenedTwiceKeepsOneEntryAtTheFront) {
    add_recent_file_at("/data/a.ply", 1.0);
    add_recent_file_at("/data/b.ply", 2.0);
    add_recent_file_at("/data/a.ply", 3.0);
    const std::vector<std::string> expected = {"/data/a.ply", "/data/b.ply"};
    EXPECT_EQ(recent_files, expected);
    EXPECT_EQ(stored(), expected);  // every change is written at once
}

TEST_F(RecentList, AnEleventhFileDropsTheOldest) {
    for (int i = 0; i < 11; ++i) add_recent_file_at("/data/scan" + std::to_string(i) + ".ply", double(i));
    ASSERT_EQ(recent_files.size(), 10u);
    EXPECT_EQ(recent_files.front(), "/data/scan10.ply");
    EXPECT_EQ(recent_files.back(), "/data/scan1.ply");
    EXPECT_EQ(std::count(recent_files.begin(), recent_files.end(), "/data/scan0.ply"), 0);
    EXPECT_EQ(stored(), recent_files);
}

TEST_F(RecentList, ABatchRunStoresNothingButStillAsksForThePicture) {
    batch_mode = true;
    add_recent_file_at("/data/a.ply", 7.5);
    EXPECT_EQ(recent_files, std::vector<std::string>{"/data/a.ply"});
    EXPECT_TRUE(load_setting("recent").is_null());
    EXPECT_FALSE(fs::exists(dir_ / "KORVAN" / "settings.json"));
    EXPECT_EQ(scene_thumbnail_request.path, "/data/a.ply");
    EXPECT_EQ(scene_thumbnail_request.requested_at, 7.5);
    EXPECT_EQ(scene_thumbnail_request.quiet_since, -1.0);
}

TEST_F(RecentList, ARelativePathIsMadeAbsoluteAndResetsTheQuietTime) {
    scene_thumbnail_request.quiet_since = 3.0;
    add_recent_file_at("relative.korvan", 4.0);
    const std::string absolute = (fs::current_path() / "relative.korvan").string();
    EXPECT_EQ(recent_files.front(), absolute);
    EXPECT_EQ(scene_thumbnail_request.path, absolute);
    EXPECT_EQ(scene_thumbnail_request.quiet_since, -1.0);
}

TEST_F(RecentList, RemoveFromRecentRemovesExactlyItsEntry) {
    struct Case { size_t index; bool removed; std::vector<std::string> left; };
    const Case cases[] = {
        {0, true, {"/b", "/c"}},
        {1, true, {"/a", "/c"}},
        {2, true, {"/a", "/b"}},
        {3, false, {"/a", "/b", "/c"}},
    };
    for (const Case& c : cases) {
        recent_files = {"/a", "/b", "/c"};
        save_setting("recent", recent_files);
        EXPECT_EQ(remove_recent_file(c.index), c.removed) << c.index;
        EXPECT_EQ(recent_files, c.left) << c.index;
        EXPECT_EQ(stored(), c.left) << c.index;
    }
}

TEST_F(RecentList, TheThumbnailNameHashesThePathAsItIs) {
    // Worked out outside the program, 64-bit FNV-1a with basis
    // 0x14650FB0739D0383 and prime 0x100000001B3 over the UTF-8 bytes:
    //   python3 -c "h=0x14650FB0739D0383
    //   for b in '/home/ana/Scans/Site A.korvan'.encode(): h=((h^b)*0x100000001B3)%2**64
    //   print('%016x.png'%h)"
    // gives 795d3fd679338a4f.png; with "SITE A" f49caa8f86fe8e2f.png.
    struct Case { const char* path; const char* name; };
    const Case cases[] = {
        {"/home/ana/Scans/Site A.korvan", "795d3fd679338a4f.png"},
        {"/home/ana/Scans/SITE A.korvan", "f49caa8f86fe8e2f.png"},  // another file on this system
        {"", "14650fb0739d0383.png"},                                // no bytes: the basis itself
    };
    for (const Case& c : cases) EXPECT_EQ(recent_thumbnail_name(c.path), c.name) << c.path;
    EXPECT_EQ(recent_thumbnail_path("/home/ana/Scans/Site A.korvan"),
              (dir_ / "KORVAN" / "thumbs" / "795d3fd679338a4f.png").string());
}

TEST_F(RecentList, AMissingThumbnailIsLookedForOncePerRun) {
    const std::string scan = "/data/never-pictured.ply";
    EXPECT_EQ(recent_thumbnail_texture(scan), 0u);
    ASSERT_TRUE(thumbnail_textures.count(scan));
    EXPECT_TRUE(thumbnail_textures[scan].tried);

    // A file that turns up later is not looked for again (no texture can be
    // made here without a GL context: reaching the loader would crash)...
    fs::create_directories(fs::path(recent_thumbnail_path(scan)).parent_path());
    std::ofstream(recent_thumbnail_path(scan)) << "not a png";
    EXPECT_EQ(recent_thumbnail_texture(scan), 0u);
    // ...until the capture drops the entry; then an unreadable file is a
    // failed load, remembered again.
    forget_recent_thumbnail(scan);
    EXPECT_FALSE(thumbnail_textures.count(scan));
    EXPECT_EQ(recent_thumbnail_texture(scan), 0u);
    EXPECT_TRUE(thumbnail_textures[scan].tried);
}
