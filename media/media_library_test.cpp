// The media library without a window: its folders, the index files, import
// and removal, the loader thread and the image shrink. Texture uploads of
// decoded images need a GL context and are covered by the frame tests.

#include "media/media_library.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "tests/support/temp_data_folder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A small RGB PNG of one colour.
std::string write_png(const fs::path& path, int w, int h, uint8_t r = 200, uint8_t g = 80, uint8_t b = 40) {
    // Missing parent folders are made first, so a test can name a nested path such as
    // "skies/dusk.jpg" straight away.
    fs::create_directories(path.parent_path());
    // Three bytes per pixel with no row padding, hence the stride of w * 3 below: 8 x 4 pixels
    // take 96 bytes.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    }
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so needs a void
    // function. The bytes are PNG whatever extension the path has.
    EXPECT_TRUE(stbi_write_png(path.string().c_str(), w, h, 3, px.data(), w * 3));
    return path.string();
}

// Waits (at most 20 s on a loaded machine) until the loader has finished n requests.
bool wait_finished(MediaLibrary& lib, uint32_t n) {
    // n is a total over the library's life, not a count since the call: a test that has waited for
    // 1 waits for 2 after its next request.
    for (int i = 0; i < 2000; ++i) {
        {
            // The inner block drops the lock before the sleep; held across it, the lock would keep
            // the loader from reporting the very result awaited here.
            std::lock_guard<std::mutex> guard(lib.lock);
            if (lib.finished_count >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Sets or clears one environment variable for the life of the object.
struct EnvValue {
    std::string name, old;
    // Tells a variable that was set but empty from one that was not set; old is "" in both cases,
    // yet the first must come back as empty and the second be unset.
    bool had = false;
    EnvValue(const char* n, const char* value) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        // The text is copied before setenv runs, since changing the environment may invalidate the
        // pointer getenv returned.
        if (o) old = o;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvValue() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// Members are destroyed in reverse order, so lib goes first and its destructor ends the loader
// while both folder objects are still alive. Keep lib declared last.
class MediaFolders : public ::testing::Test {
protected:
    TempDir builtin{"korvan-media-builtin-"};
    TempDataFolder data{"korvan-media-user-"};
    MediaLibrary lib;
    std::string user() const { return user_media_folder(); }
    // Not run by the fixture itself: tests that prepare an index or images on disk write them
    // first and then call this.
    void scan() { scan_media_library(lib, builtin.path.string(), user()); }
    json library_json() const { return read_json_file(user() + "/library.json"); }
};

}  // namespace

TEST(MediaUserFolder, LiesInTheDataFolderAndNeverInTheWorkingFolder) {
    TempDir dir;
    const std::string base = dir.path.string();
    const std::string xdg = base + "/xdg";
    // A nullptr means the variable is unset for that case. The pointers borrow from base and xdg,
    // which therefore have to outlive the table.
    struct Case {
        const char* local;
        const char* xdg;
        const char* home;
        std::string want;
    } cases[] = {
        {base.c_str(), nullptr, "/home/x", base + "/KORVAN/media"},
        {nullptr, xdg.c_str(), "/home/x", xdg + "/KORVAN/media"},
        {nullptr, nullptr, base.c_str(), base + "/.local/share/KORVAN/media"},
        {"", nullptr, base.c_str(), base + "/.local/share/KORVAN/media"},
    };
    for (const Case& c : cases) {
        // The three objects live until the end of the iteration, so both calls below see this
        // case's environment and the old values return before the next case. The last case shows
        // that an empty LOCALAPPDATA counts as unset.
        EnvValue local("LOCALAPPDATA", c.local), x("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(user_media_folder(), c.want) << (c.local ? c.local : "(unset)");
        // Two parent steps strip "media" and then "KORVAN", leaving the data folder itself to
        // compare.
        EXPECT_NE(fs::path(user_media_folder()).parent_path().parent_path(), fs::current_path());
    }
}

TEST(MediaNames, DisplayNamesAndImageExtensions) {
    // Only the last extension goes (x.y.png keeps "X.y"), and a first character that is a digit or
    // not ASCII stays as it is.
    const std::pair<const char*, const char*> names[] = {
        {"sunset_beach.jpg", "Sunset beach"}, {"brick_2.png", "Brick 2"}, {"/a/b/x.y.png", "X.y"},
        {"9lives.tga", "9lives"},             {"Ölfeld.png", "Ölfeld"},  {"plain", "Plain"}};
    for (const auto& [path, want] : names) EXPECT_EQ(media_display_name(path), want) << path;
    for (const char* yes : {"a.jpg", "a.JPEG", "a.Png", "a.bmp", "a.tga"}) EXPECT_TRUE(is_image_file(yes)) << yes;
    // "png" has no dot and so no extension, and "a.png.txt" is judged by its last extension alone.
    for (const char* no : {"a.tif", "a.gif", "a", "a.png.txt", "png"}) EXPECT_FALSE(is_image_file(no)) << no;
}

TEST(MediaShrink, HalvesUntilItFitsAveragingEachBlock) {
    std::vector<uint8_t> big(size_t(4096) * 2048 * 4, 7);
    int32_t w = 4096, h = 2048;
    // Four halvings: 4096 to 2048, 1024, 512 and 256, while the height goes from 2048 to 128. The
    // buffer has to shrink along with the sizes.
    shrink_image_to_fit(big, w, h, 256);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(big.size(), size_t(256) * 128 * 4);

    // 3 x 2: the odd column goes; (10 + 20 + 30 + 41 + 2) / 4 = 25 in integers.
    std::vector<uint8_t> small = {10, 0, 0, 0, 20, 0, 0, 0, 99, 0, 0, 0, 30, 0, 0, 0, 41, 0, 0, 0, 99, 0, 0, 0};
    w = 3;
    h = 2;
    // One pass is enough: 3 / 2 gives width 1 and 2 / 2 gives height 1. The 99s stand in the
    // dropped column, so any of them leaking into the average would push it above 25.
    shrink_image_to_fit(small, w, h, 1);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(small[0], 25);

    std::vector<uint8_t> row(size_t(64) * 4, 1);
    w = 64;
    h = 1;
    shrink_image_to_fit(row, w, h, 8);
    EXPECT_EQ(w, 64) << "a one-texel-high image is never shrunk";
    // Set again so that this check of max_size 0 does not depend on the result of the one before.
    w = 64;
    shrink_image_to_fit(row, w, h, 0);
    EXPECT_EQ(w, 64);
}

TEST(MediaIds, PathsOfIdsAndLibraryReferences) {
    // The folders are filled in by hand instead of by a scan; none of these paths has to exist,
    // because an id is resolved from its text and the lists alone.
    MediaLibrary lib;
    lib.builtin_folder = "/opt/korvan/media";
    lib.user_folder = "/data/KORVAN/media";
    lib.textures.push_back({"user:textures/a.png", "A", "/data/KORVAN/media/textures/a.png", 1.0f, false, false});
    const std::pair<const char*, std::string> cases[] = {
        {"proc:blue", "proc:blue"},
        {"C:/pics/a.png", "C:/pics/a.png"},
        {"/pics/a.png", "/pics/a.png"},
        {"media:skies/x.jpg", "/opt/korvan/media/skies/x.jpg"},
        {"user:skies/y.jpg", "/data/KORVAN/media/skies/y.jpg"},
        {"user:textures/a.png", "/data/KORVAN/media/textures/a.png"},
        {"user:../../etc/passwd", ""},
        {"media:/etc/passwd", ""},
    };
    // A climbing or absolute rest gives "" rather than the id, so it cannot be mistaken for a
    // plain path.
    for (const auto& [id, want] : cases) EXPECT_EQ(media_path_of(lib, id), want) << id;
    for (const char* yes : {"", "media:a.png", "proc:grey"}) EXPECT_TRUE(is_library_ref(yes)) << yes;
    // "user:" ids do need a file, and the prefix match is case sensitive, so "Media:a.png" is
    // taken for a plain path.
    for (const char* no : {"user:a.png", "/a.png", "Media:a.png"}) EXPECT_FALSE(is_library_ref(no)) << no;
}

TEST(MediaJsonFile, UnreadableOrBrokenFilesReadAsAnEmptyObject) {
    TempDir dir;
    EXPECT_EQ(read_json_file(dir.file("none.json")), json::object());
    EXPECT_EQ(read_json_file(dir.write("bad.json", "{\"a\": ")), json::object());
    EXPECT_EQ(read_json_file(dir.write("comment.json", "// c\n{}")), json::object());
    // Valid JSON that is not an object comes back unchanged, so a caller has to check the type
    // before looking up keys.
    EXPECT_EQ(read_json_file(dir.write("list.json", "[1, 2]")), json::parse("[1, 2]"));
}

TEST_F(MediaFolders, ScanListsBuiltInThenIndexedThenUnlistedUserImages) {
    write_png(builtin.path / "skies/dusk.jpg", 8, 4);
    write_png(builtin.path / "textures/wet.png", 4, 4);
    // Good entries are mixed with a missing file, an entry without "file", a bare number and a
    // numeric "file". Each bad one must be skipped without losing its neighbours.
    builtin.write("media.json", R"({"skies": [{"file": "skies/dusk.jpg"}, {"file": "skies/missing.jpg"}, {"name": "x"}],
        "textures": [{"file": "textures/wet.png", "name": "Wet", "tile": 0.5, "wet": true}, 7, {"file": 3}]})");
    // Named to sort after by_hand.png: finding it first below shows that indexed entries precede
    // unlisted ones whatever their names.
    write_png(user() + "/textures/z_listed.png", 4, 4);
    write_png(user() + "/textures/by_hand.png", 4, 4);
    write_png(user() + "/textures/notes.txt.bak", 4, 4);
    // This image really exists, so its absence from the list can only come from the path rule and
    // not from a missing file.
    write_png(data.dir / "outside.png", 4, 4);
    const std::string outside = (data.dir / "outside.png").string();
    // The stream is a temporary that closes at the end of the statement, so the index is fully on
    // disk before scan reads it. "skies" is deliberately a string, which must read as no entries.
    std::ofstream(user() + "/library.json")
        << json{{"textures",
                 {{{"file", "textures/z_listed.png"}, {"name", "Listed"}, {"tile", 3.0}, {"wet", true}},
                  {{"file", "../../outside.png"}},
                  {{"file", outside}},
                  {{"file", "textures/gone.png"}}}},
                {"skies", "not a list"}}
               .dump();
    scan();
    ASSERT_EQ(lib.skies.size(), 1u);
    EXPECT_EQ(lib.skies[0].id, "media:skies/dusk.jpg");
    EXPECT_EQ(lib.skies[0].name, "Dusk");
    EXPECT_TRUE(lib.skies[0].builtin);
    // One built-in entry, one indexed and one found in the folder; ASSERT stops the test here,
    // before the indexing below could run past the end.
    ASSERT_EQ(lib.textures.size(), 3u);
    EXPECT_EQ(lib.textures[0].id, "media:textures/wet.png");
    EXPECT_TRUE(lib.textures[0].wet);
    EXPECT_FLOAT_EQ(lib.textures[0].tile, 0.5f);
    EXPECT_EQ(lib.textures[1].id, "user:textures/z_listed.png");
    EXPECT_EQ(lib.textures[1].name, "Listed");
    EXPECT_FALSE(lib.textures[1].wet) << "only built-in entries can be wet";
    EXPECT_FLOAT_EQ(lib.textures[1].tile, 3.0f);
    EXPECT_EQ(lib.textures[2].id, "user:textures/by_hand.png");
    EXPECT_EQ(lib.textures[2].name, "By hand");
    EXPECT_FLOAT_EQ(lib.textures[2].tile, 1.0f);
    EXPECT_EQ(lib.textures[2].file, user() + "/textures/by_hand.png");
    // Looks for the two outside entries under the ids they would have had, once by relative and
    // once by absolute path.
    EXPECT_EQ(find_media_entry(lib, "user:../../outside.png"), nullptr);
    EXPECT_EQ(find_media_entry(lib, "user:" + outside), nullptr);
    EXPECT_FALSE(fs::exists(user() + "/library.json.tmp"));
}

TEST_F(MediaFolders, ImportingOneFileTwiceKeepsBothUnderNumberedNames) {
    scan();
    const std::string source = write_png(data.dir / "pick/brick.png", 4, 4);
    std::string error;
    EXPECT_EQ(import_media_file(lib, 1, source, error), "user:textures/brick.png") << error;
    // The name is taken by the first copy, so the second gets a number instead of overwriting it
    // or sharing its file.
    EXPECT_EQ(import_media_file(lib, 1, source, error), "user:textures/brick_2.png") << error;
    ASSERT_EQ(lib.textures.size(), 2u);
    for (const MediaItem& item : lib.textures) {
        // Both show "Brick": the name follows the source file, as the copy brick_2.png would have
        // given "Brick 2".
        EXPECT_EQ(item.name, "Brick");
        EXPECT_FALSE(item.builtin);
        EXPECT_TRUE(fs::is_regular_file(item.file)) << item.file;
    }
    const json index = library_json();
    // A kind without entries is written as an empty list, not left out.
    EXPECT_EQ(index["skies"], json::array());
    ASSERT_EQ(index["textures"].size(), 2u);
    // Comparing the whole object also proves that nothing else is stored, neither the id nor wet.
    EXPECT_EQ(index["textures"][0], (json{{"file", "textures/brick.png"}, {"name", "Brick"}, {"tile", 1.0}}));
    EXPECT_EQ(index["textures"][1]["file"], "textures/brick_2.png");
    const std::string text = read_file_bytes(user() + "/library.json");
    EXPECT_EQ(text.substr(0, 3), "{\n ") << "indented by one space";
    EXPECT_EQ(text.back(), '\n');

    // A new scan reads the same list back.
    MediaLibrary again;
    scan_media_library(again, builtin.path.string(), user());
    // Still two: files the index names are not listed a second time as images found in the folder.
    ASSERT_EQ(again.textures.size(), 2u);
    EXPECT_EQ(again.textures[1].id, "user:textures/brick_2.png");
}

TEST_F(MediaFolders, AFileThatIsNoImageIsRefusedAndNothingIsWritten) {
    scan();
    std::string error;
    const std::string tiff = (data.dir / "scan.tif").string();
    std::ofstream(tiff) << "II*\0 not an image we decode";
    EXPECT_EQ(import_media_file(lib, 0, tiff, error), "");
    EXPECT_EQ(error, "Not a readable image");
    EXPECT_TRUE(lib.skies.empty());
    // The refusal comes before any write, and the scan above does not create an index either.
    EXPECT_FALSE(fs::exists(user() + "/library.json"));
}

TEST_F(MediaFolders, RemovalDeletesOnlyFilesInsideTheUserFolder) {
    scan();
    std::string error;
    const std::string id = import_media_file(lib, 0, write_png(data.dir / "pano.png", 8, 4), error);
    ASSERT_EQ(id, "user:skies/pano.png");
    // Copied now, because the removal erases the entry that holds the path.
    const std::string copied = lib.skies[0].file;
    EXPECT_TRUE(remove_media_item(lib, id));
    EXPECT_FALSE(fs::exists(copied));
    EXPECT_TRUE(lib.skies.empty());
    EXPECT_EQ(library_json()["skies"], json::array());

    // An entry naming a file outside the folder leaves that file alone.
    const std::string outside = write_png(data.dir / "precious.png", 4, 4);
    // Added by hand, since a scan would skip an entry pointing outside.
    lib.textures.push_back({"user:../precious.png", "Precious", outside, 1.0f, false, false});
    // This path begins with the user folder's own text, so a plain prefix comparison would accept
    // it; only resolving the ".." steps shows that it leaves the folder.
    lib.textures.push_back({"user:textures/link.png", "Link", user() + "/textures/../../../precious.png", 1.0f, false, false});
    // True although the file stays: the result tells whether the entry was removed, not whether a
    // file was deleted.
    EXPECT_TRUE(remove_media_item(lib, "user:../precious.png"));
    EXPECT_TRUE(remove_media_item(lib, "user:textures/link.png"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(lib.textures.empty());

    // Built-in and unknown ids change nothing.
    write_png(builtin.path / "textures/b.png", 4, 4);
    builtin.write("media.json", R"({"textures": [{"file": "textures/b.png"}]})");
    scan();
    const std::string before = read_file_bytes(user() + "/library.json");
    EXPECT_FALSE(remove_media_item(lib, "media:textures/b.png"));
    EXPECT_FALSE(remove_media_item(lib, "user:nothing.png"));
    // The scan rebuilt the lists, so the one texture left is the built-in entry.
    EXPECT_EQ(lib.textures.size(), 1u);
    EXPECT_TRUE(fs::exists(builtin.path / "textures/b.png"));
    EXPECT_EQ(read_file_bytes(user() + "/library.json"), before);
}

TEST_F(MediaFolders, DefaultTileChangesRewriteTheIndexOnlyForUserEntries) {
    scan();
    std::string error;
    const std::string id = import_media_file(lib, 1, write_png(data.dir / "t.png", 4, 4), error);
    set_media_default_tile(lib, id, 2.5f);
    // 2.5 is exact in both float and double, so the value survives the trip through JSON and can
    // be compared with ==.
    EXPECT_EQ(library_json()["textures"][0]["tile"], 2.5);
    // The built-in flag, not the folder, is what must stop the change; the entry's tile stays at
    // 1.
    lib.textures.push_back({"media:x.png", "X", "x.png", 1.0f, true, false});
    set_media_default_tile(lib, "media:x.png", 4.0f);
    EXPECT_FLOAT_EQ(lib.textures.back().tile, 1.0f);
}

TEST_F(MediaFolders, AnIndexThatCannotBeWrittenIsLoggedAndTheOldOneStays) {
    scan();
    std::string error;
    ASSERT_FALSE(import_media_file(lib, 1, write_png(data.dir / "t.png", 4, 4), error).empty());
    const std::string before = read_file_bytes(user() + "/library.json");
    // A folder at the temporary file's place cannot happen (random names);
    // a folder at the index's own name refuses the rename.
    fs::rename(user() + "/library.json", user() + "/kept.json");
    // A folder that is not empty cannot be replaced by renaming a file onto it, so the write fails
    // at its last step.
    fs::create_directories(user() + "/library.json/inside");
    // The failure is logged to stdout; the capture has to be ended before the text can be checked.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(write_media_library(lib));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[media] could not write " + user() + "/library.json"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(user() + "/library.json/inside"));
    // The temporary file must be gone too after the refused rename.
    for (const auto& e : fs::directory_iterator(user())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    EXPECT_EQ(read_file_bytes(user() + "/kept.json"), before);
}

TEST_F(MediaFolders, RequestsMakeOneSlotPerIdAndSize) {
    const std::string file = write_png(data.dir / "a.png", 64, 32);
    // No scan is needed, as a plain path names the image. Holding both references is fine because
    // slots keep their address when others are added.
    TextureCacheSlot& small = request_texture(lib, file, 128);
    TextureCacheSlot& full = request_texture(lib, file, 0);
    EXPECT_NE(&small, &full);
    EXPECT_EQ(&request_texture(lib, file, 128), &small);
    EXPECT_EQ(lib.cache.size(), 2u);
    ASSERT_TRUE(wait_finished(lib, 2));
    // The loader thread is still alive after its work, so done and finished_count are read under
    // the lock even now.
    std::lock_guard<std::mutex> guard(lib.lock);
    EXPECT_EQ(lib.finished_count, 2u) << "the repeated request decoded nothing";
    ASSERT_EQ(lib.done.size(), 2u);
    // One thread takes the queue in order, so results arrive in request order. They are still in
    // done because no upload has run.
    EXPECT_EQ(lib.done[0].key, file + "#128");
    EXPECT_EQ(lib.done[1].width, 64);
    EXPECT_EQ(lib.done[1].height, 32);
    // Four bytes per texel although the PNG has three channels; the loader hands back RGBA.
    EXPECT_EQ(lib.done[1].rgba.size(), size_t(64) * 32 * 4);
}

TEST_F(MediaFolders, AMissingFileFailsItsSlotAtTheFirstUploadAfterTheLoaderReachedIt) {
    TextureCacheSlot& slot = request_texture(lib, (data.dir / "none.png").string(), 0);
    // No race with the loader: it only hands results back, and the slot changes on this thread
    // during the upload.
    EXPECT_FALSE(slot.failed);
    ASSERT_TRUE(wait_finished(lib, 1));
    upload_loaded_textures(lib);  // a failed decode needs no GL
    EXPECT_TRUE(slot.failed);
    EXPECT_EQ(slot.texture, 0u);
    // The id "user:../x" joins nothing and fails the same way.
    TextureCacheSlot& climbing = request_texture(lib, "user:../none.png", 0);
    ASSERT_TRUE(wait_finished(lib, 2));
    upload_loaded_textures(lib);
    EXPECT_TRUE(climbing.failed);
}

TEST_F(MediaFolders, ShutdownWithQueuedRequestsLeavesThemUndone) {
    const std::string file = write_png(data.dir / "big.png", 512, 512);
    const int requests = 200;
    // Each size makes its own key, so the same file is queued 200 times; one repeated size would
    // be a single request.
    for (int i = 0; i < requests; ++i) request_texture(lib, file, uint32_t(i + 1));
    shutdown_media_library(lib);
    EXPECT_FALSE(lib.loader.joinable());
    EXPECT_TRUE(lib.cache.empty());
    size_t undone = 0;
    {
        std::lock_guard<std::mutex> guard(lib.lock);
        undone = lib.queue.size();
        // A request the loader has taken is finished before the thread ends, so each one is either
        // still queued or counted.
        EXPECT_EQ(undone + lib.finished_count, size_t(requests));
    }
    // Rests on timing: decoding a 512 x 512 image takes far longer than queuing a request, so much
    // of the queue is left at shutdown.
    EXPECT_GT(undone, 0u) << "the loader stopped before the end of the queue";
    shutdown_media_library(lib);  // a second shutdown has nothing to do
    EXPECT_EQ(lib.queue.size(), undone);
}

TEST(MediaLoader, NoRequestStartsNoThread) {
    MediaLibrary lib;
    EXPECT_FALSE(lib.loader.joinable());
    // Joining a thread that never started would throw, so shutdown has to cope with a library
    // nobody used.
    shutdown_media_library(lib);
    EXPECT_FALSE(lib.loader.joinable());
}
