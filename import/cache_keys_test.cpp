#include "import/cache_keys.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "import/import.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(CacheKeys, HashStepMatchesItsCheckValue) {
    EXPECT_EQ(absorb_cache_key_bytes(cache_key_seed, "abc"), 0xe16801510db89efdull);
    EXPECT_EQ(absorb_cache_key_bytes(cache_key_seed, ""), cache_key_seed);
}

TEST(CacheKeys, KeyIsSixteenHexDigitsAndFollowsSourceProgramAndSignature) {
    TempDir dir;
    const std::string scan = dir.write("scan.e57", "points");
    const std::string other = dir.write("other.e57", "points");
    const std::string vardo = dir.write("vardo", "program");
    const std::string key = import_cache_key(scan, vardo, "vardo --up z");
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(is_cache_entry_name(key + ".tiles"));

    EXPECT_EQ(import_cache_key(scan, vardo, "vardo --up z"), key);  // stable
    EXPECT_NE(import_cache_key(other, vardo, "vardo --up z"), key);
    EXPECT_NE(import_cache_key(scan, vardo, "ostvane"), key);
    // A relative spelling of the same file is the same file.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path);
    EXPECT_EQ(import_cache_key("./scan.e57", vardo, "vardo --up z"), key);
    fs::current_path(old_cwd);

    // A changed source (other size) or a rebuilt converter gives a new key.
    dir.write("scan.e57", "more points");
    EXPECT_NE(import_cache_key(scan, vardo, "vardo --up z"), key);
    const std::string key2 = import_cache_key(scan, vardo, "vardo --up z");
    fs::last_write_time(vardo, fs::last_write_time(vardo) - std::chrono::hours(1));
    EXPECT_NE(import_cache_key(scan, vardo, "vardo --up z"), key2);
    // Missing files still give a key (their size and time count as unknown).
    EXPECT_EQ(import_cache_key(dir.write("x", "") + ".missing", "", "").size(), 16u);
}

TEST(CacheKeys, OnlyOurEntryNamesAreOurs) {
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {"0123456789abcdef.tiles", true},  {"0123456789abcdef.glb", true},
        {"0123456789abcdef.partial", true}, {"0123456789abcdef.partial.glb", true},
        {"0123456789ABCDEF.tiles", false}, {"0123456789abcde.tiles", false},
        {"0123456789abcdef", false},        {"0123456789abcdef.tiles.bak", false},
        {"notes.txt", false},               {"0123456789abcdeg.glb", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_cache_entry_name(c.name), c.ours) << c.name;
}

TEST(CacheKeys, StampOfAFolderIsItsManifest) {
    TempDir dir;
    const std::string file = dir.write("0123456789abcdef.glb", "glb");
    const std::string manifest = dir.write("0123456789abcdef.tiles/manifest.json", "{}");
    const std::string folder = (dir.path / "0123456789abcdef.tiles").string();
    EXPECT_EQ(cache_entry_stamp_file(file), file);
    EXPECT_EQ(cache_entry_stamp_file(folder), manifest);

    const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(manifest, day_ago);
    int64_t before = 0, after = 0;
    ASSERT_TRUE(file_time_100ns(manifest, before));
    touch_cache_entry(folder);
    ASSERT_TRUE(file_time_100ns(manifest, after));
    EXPECT_GT(after - before, 23ll * 3600 * 10000000);
    touch_cache_entry((dir.path / "missing.glb").string());  // ignored
    EXPECT_FALSE(fs::exists(dir.path / "missing.glb"));
}

TEST(CacheKeys, FileTimeCountsFrom1601) {
    TempDir dir;
    const std::string f = dir.write("f", "");
    fs::last_write_time(f, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}));  // 1970
    int64_t t = 0;
    ASSERT_TRUE(file_time_100ns(f, t));
    EXPECT_EQ(t, 116444736000000000ll);
    EXPECT_FALSE(file_time_100ns(f + ".missing", t));
}

TEST(CacheKeys, ConvertersAreFoundBesideTheProgram) {
    TempDir dir;
    bool found = false;
    EXPECT_EQ(find_converter_exe_in(dir.path.string(), ImportKind::ConvertedScan, found), "vardo");
    EXPECT_FALSE(found);
    EXPECT_EQ(find_converter_exe_in(dir.path.string(), ImportKind::SplatPly, found), "");
    EXPECT_TRUE(found);
    const std::string ostvane = dir.write("tools/ostvane", "");
    EXPECT_EQ(find_converter_exe_in(dir.path.string(), ImportKind::ConvertedCad, found), ostvane);
    EXPECT_TRUE(found);
    const std::string vardo = dir.write("vardo", "");
    dir.write("converters/vardo", "");
    // beside us comes first
    EXPECT_EQ(find_converter_exe_in(dir.path.string(), ImportKind::ConvertedScan, found), vardo);
    EXPECT_TRUE(found);
    EXPECT_EQ(converter_signature(ImportKind::ConvertedScan), "vardo --up z");
    EXPECT_EQ(converter_signature(ImportKind::ConvertedCad), "ostvane");
}
