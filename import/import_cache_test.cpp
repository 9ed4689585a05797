/*
 * Checks eviction, clearing, measuring and listing on real temporary folders. No converter or
 * reader runs: the tests just set the manager's state and limit and the cache's paths. Each entry
 * built by tiles_entry is two bytes larger than its tile, because its manifest holds "{}", and the
 * expected sizes include that. Where a scan thread is started, a test waits for it before reading
 * the measured total.
 */
#include "import/import_cache.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "import/cache_keys.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t gib = 1024ull * 1024 * 1024;

// A tile folder entry whose one file has the size given (sparse: no disk is
// used) and whose manifest was last used `day` days after a fixed start.
std::string tiles_entry(const TempDir& dir, const std::string& key, uint64_t size, int day) {
    const std::string manifest = dir.write(key + ".tiles/manifest.json", "{}");
    const std::string tile = dir.write(key + ".tiles/r/0.bin", "");
    fs::resize_file(tile, size);
    // The start is taken anew on each call, but the drift between calls is tiny beside the whole
    // days that order the entries.
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(manifest, start + std::chrono::hours(24 * day));
    return (dir.path / (key + ".tiles")).string();
}

// start_cache_size_scan raises the flag before it returns, so waiting straight after it cannot
// miss the scan.
void wait_for_scan(ImportCache& cache) {
    while (cache.size_scan_running.load()) std::this_thread::yield();
}

}  // namespace

TEST(ImportCache, EvictsTheOldestUntilUnderTheLimit) {
    TempDir dir;
    const std::string day1 = tiles_entry(dir, "1111111111111111", 6 * gib, 1);
    const std::string day2 = tiles_entry(dir, "2222222222222222", 6 * gib, 2);
    const std::string day3 = tiles_entry(dir, "3333333333333333", 6 * gib, 3);
    ImportManager m;
    // Three entries of 6 GiB make 18: removing day 1 leaves 12, still over 10, and removing day 2
    // leaves 6, which ends the pass.
    m.cacheLimitBytes = 10 * gib;
    ImportCache cache;
    cache.folder = dir.path.string();
    cache.evict_requested = true;
    testing::internal::CaptureStdout();
    evict_import_cache(m, cache);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(cache.evict_requested);
    EXPECT_FALSE(fs::exists(day1));
    EXPECT_FALSE(fs::exists(day2));
    EXPECT_TRUE(fs::exists(day3));
    // The logged size is 6 GiB plus 2 bytes divided by 1048576, rounded down to 6144.
    EXPECT_NE(log.find("[cache] evicted 1111111111111111.tiles (6144 MB)"), std::string::npos) << log;
    EXPECT_NE(log.find("[cache] evicted 2222222222222222.tiles (6144 MB)"), std::string::npos) << log;
    EXPECT_EQ(cache.cache_size_bytes.load(), 6 * gib + 2);  // its tile and manifest
    EXPECT_TRUE(cache.cache_size_known.load());
}

TEST(ImportCache, TheNewestEntryAndStrangersStay) {
    TempDir dir;
    const std::string older = tiles_entry(dir, "aaaaaaaaaaaaaaaa", 3 * gib, 1);
    const std::string newer = tiles_entry(dir, "bbbbbbbbbbbbbbbb", 3 * gib, 2);
    // Not ours: a file the user put there, and a folder of another name.
    const std::string stray = dir.write("notes.txt", "mine");
    fs::resize_file(stray, 4 * gib);
    // A year old, so it would be the first to go if age alone decided.
    fs::last_write_time(stray, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    // Begins like one of our names but carries a further suffix, so the name has to match as a
    // whole.
    const std::string other = dir.write("0123456789abcdef.tiles.bak/x", "keep");
    ImportManager m;
    m.cacheLimitBytes = 1 * gib;
    ImportCache cache;
    cache.folder = dir.path.string();
    evict_import_cache(m, cache);
    EXPECT_FALSE(fs::exists(older));
    // Stays although the total is still far above the 1 GiB limit.
    EXPECT_TRUE(fs::exists(newer));
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(cache.cache_size_bytes.load(), 7 * gib + 2 + 4);  // strangers still count
}

TEST(ImportCache, NoLimitRemovesNothingAndOnlyMeasures) {
    TempDir dir;
    const std::string a = tiles_entry(dir, "aaaaaaaaaaaaaaaa", 1000, 1);
    const std::string b = dir.write("bbbbbbbbbbbbbbbb.glb", std::string(500, 'g'));
    ImportManager m;
    m.cacheLimitBytes = 0;
    ImportCache cache;
    cache.folder = dir.path.string();
    evict_import_cache(m, cache);
    // With no limit the total comes from the scan thread, not from the eviction call itself.
    wait_for_scan(cache);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(cache.cache_size_known.load());
    EXPECT_EQ(cache.cache_size_bytes.load(), 1002u + 500u);  // the tile, "{}" and the model
}

TEST(ImportCache, ClearingWhileAConversionRunsKeepsItsOutputAndTheEntryInUse) {
    TempDir dir;
    const std::string loading = tiles_entry(dir, "aaaaaaaaaaaaaaaa", 100, 1);
    const std::string partial = dir.write("bbbbbbbbbbbbbbbb.partial/r/0.bin", "part");
    const std::string old_model = dir.write("cccccccccccccccc.glb", std::string(10, 'g'));
    const std::string stray = dir.write("readme.txt", "mine");
    ImportManager m;
    // The state alone makes import_running true, which switches on the two exceptions in
    // clear_import_cache.
    m.state = ImportState::Converting;
    ImportCache cache;
    cache.folder = dir.path.string();
    cache.entry_in_use = loading;
    cache.partial_path = (dir.path / "bbbbbbbbbbbbbbbb.partial").string();
    // Only the 10-byte model goes; the bytes of the two kept entries are not counted.
    EXPECT_EQ(clear_import_cache(m, cache), 10u);
    wait_for_scan(cache);
    EXPECT_TRUE(fs::exists(loading));
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(old_model));
    EXPECT_TRUE(fs::exists(stray));

    // Idle, everything of ours goes.
    m.state = ImportState::Idle;
    // entry_in_use and partial_path are still set but no longer protect anything. The loading
    // entry gives 100 + 2 bytes and the partial output 4.
    EXPECT_EQ(clear_import_cache(m, cache), 102u + 4u);
    wait_for_scan(cache);
    EXPECT_FALSE(fs::exists(loading));
    EXPECT_FALSE(fs::exists(dir.path / "bbbbbbbbbbbbbbbb.partial"));
    EXPECT_TRUE(fs::exists(stray));
    // What remains is the stray file's "mine".
    EXPECT_EQ(cache.cache_size_bytes.load(), 4u);
}

TEST(ImportCache, ListingGivesStampTimesAndSizes) {
    TempDir dir;
    const std::string entry = tiles_entry(dir, "aaaaaaaaaaaaaaaa", 4096, 5);
    // A link inside an entry is not followed, neither for its size nor on removal.
    const std::string outside = dir.write("../korvan-outside-" + std::to_string(::getpid()), std::string(999, 'o'));
    fs::create_symlink(outside, fs::path(entry) / "link");
    const std::vector<CacheEntry> entries = list_import_cache_entries(dir.path.string(), true);
    // The outside file lies beside the temporary folder, not in it, so the entry is the only child
    // listed.
    ASSERT_EQ(entries.size(), 1u);
    // The tile and the manifest; the 999 bytes behind the link are left out.
    EXPECT_EQ(entries[0].size_bytes, 4096u + 2u);
    int64_t stamp = 0;
    ASSERT_TRUE(file_time_100ns(entry + "/manifest.json", stamp));
    // The manifest was dated back by tiles_entry while the entry's folder was only just changed,
    // so a match shows that the stamp is what was read.
    EXPECT_EQ(entries[0].last_used, stamp);
    EXPECT_EQ(list_import_cache_entries(dir.path.string(), false)[0].size_bytes, 0u);
    EXPECT_TRUE(list_import_cache_entries((dir.path / "missing").string(), true).empty());

    ImportManager m;
    // Declared after dir and so destroyed before it: the destructor joins the scan that clearing
    // starts while the folder object still exists.
    ImportCache cache;
    cache.folder = dir.path.string();
    EXPECT_EQ(clear_import_cache(m, cache), 4098u);
    EXPECT_TRUE(fs::exists(outside));
    // It was written outside the temporary folder, so the test removes it itself.
    fs::remove(outside);
}
