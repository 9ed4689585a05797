// The clip library: the two index files and the hand-put files, importing
// without overwriting, removing only inside the user folder, and an index
// that keeps every clip when written without an audio device.

#include "media/audio_clips.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both folders lie in the temporary directory, so the tests never use the real clip folders.
// user_index reads library.json from disk again at each call, so it checks what was written and
// not the list in memory.
struct ClipLibrary : ::testing::Test {
    TempDir dir;
    AudioClipFolders folders;
    void SetUp() override { folders = {dir.file("builtin"), dir.file("user")}; }
    json user_index() { return json::parse(read_file_bytes(dir.file("user/library.json"))); }
};

TEST_F(ClipLibrary, ReadsBothIndexesThenUnlistedFiles) {
    dir.write("builtin/wind.wav", "w");
    // Only the first entry survives: gone.wav is never written, the third has an empty file name,
    // the fourth has no "file" and the last is a number instead of an object. Bad entries must not
    // cost the good one.
    dir.write("builtin/manifest.json",
              R"({"clips": [{"file": "wind.wav"}, {"file": "gone.wav"}, {"file": ""}, {"name": "x"}, 3]})");
    dir.write("user/hum.mp3", "h");
    dir.write("user/motor_loop.m4a", "m");
    dir.write("user/notes.txt", "n");
    // This file exists, so the "../outside.wav" entry below can be dropped only for climbing out
    // of the user folder, not for being missing.
    dir.write("outside.wav", "o");
    dir.write("user/library.json", R"({"clips": [{"file": "hum.mp3", "name": "Hum"}, {"file": "../outside.wav"},
                                                {"file": "deleted.wav", "name": "Deleted"}]})");
    const std::vector<AudioClip> clips = load_clip_library(folders);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].id, "media:audio/wind.wav");
    EXPECT_EQ(clips[0].name, "Wind");
    EXPECT_TRUE(clips[0].builtin);
    EXPECT_EQ(clips[1].id, "user:audio/hum.mp3");
    EXPECT_EQ(clips[1].name, "Hum");
    EXPECT_EQ(clips[2].id, "user:audio/motor_loop.m4a");
    EXPECT_EQ(clips[2].name, "Motor loop");
    EXPECT_FALSE(clips[2].builtin);
    // Paths of ids: listed, by prefix, or the text itself.
    EXPECT_EQ(resolve_clip_path(clips, folders, "user:audio/hum.mp3"), clips[1].path);
    // new.wav is neither listed nor written, so this path comes from joining alone, with no check
    // that the file exists.
    EXPECT_EQ(resolve_clip_path(clips, folders, "media:audio/new.wav"), (fs::path(folders.builtin) / "new.wav").string());
    EXPECT_EQ(resolve_clip_path(clips, folders, "user:audio/../../etc/passwd.wav"), "");
    EXPECT_EQ(resolve_clip_path(clips, folders, "/tmp/a.wav"), "/tmp/a.wav");
    EXPECT_EQ(find_audio_clip(clips, "user:audio/hum.mp3"), &clips[1]);
    EXPECT_EQ(find_audio_clip(clips, "user:audio/HUM.mp3"), nullptr);
}

TEST_F(ClipLibrary, ImportNeverOverwritesAndKeepsTheIndexWhole) {
    const std::string source = dir.write("in/rain.wav", "new");
    dir.write("user/rain.wav", "first");
    dir.write("user/rain_2.wav", "second");
    // There is no library.json yet, so both files on disk enter as unlisted ones. The import must
    // write them to the index too, hence the three entries expected below.
    std::vector<AudioClip> clips = load_clip_library(folders);  // as at a start without a device
    std::string error;
    const std::string id = import_audio_clip(clips, folders, source, error);
    EXPECT_EQ(id, "user:audio/rain_3.wav") << error;
    // The name comes from the source file, not from the numbered copy: rain_3.wav is called
    // "Rain", while rain_2.wav, named after its own file, is "Rain 2".
    EXPECT_EQ(clips.back().name, "Rain");
    EXPECT_EQ(read_file_bytes(dir.file("user/rain.wav")), "first");
    EXPECT_EQ(read_file_bytes(dir.file("user/rain_3.wav")), "new");
    EXPECT_EQ(user_index(), json::parse(R"({"clips": [{"file": "rain.wav", "name": "Rain"},
        {"file": "rain_2.wav", "name": "Rain 2"}, {"file": "rain_3.wav", "name": "Rain"}]})"));
    EXPECT_EQ(read_file_bytes(dir.file("user/library.json")).back(), '\n');
    for (const auto& e : fs::directory_iterator(dir.file("user")))
        EXPECT_EQ(e.path().extension(), e.path().filename() == "library.json" ? ".json" : ".wav") << e.path();

    EXPECT_EQ(import_audio_clip(clips, folders, dir.write("in/a.png", "p"), error), "");
    EXPECT_EQ(error, "Not a recognised audio file (mp3 / wav / wma / aac / m4a)");
    // The extension passes here and the file was never written, so the failure comes from the copy
    // step.
    EXPECT_EQ(import_audio_clip(clips, folders, dir.file("in/none.wav"), error), "");
    EXPECT_EQ(error.rfind("Copy failed: ", 0), 0u) << error;
    EXPECT_EQ(clips.size(), 3u);
}

TEST_F(ClipLibrary, RemoveDeletesOnlyInsideTheUserFolder) {
    dir.write("builtin/wind.wav", "w");
    dir.write("builtin/manifest.json", R"({"clips": [{"file": "wind.wav"}]})");
    dir.write("user/hum.wav", "h");
    const std::string outside = dir.write("elsewhere/keep.wav", "k");
    std::vector<AudioClip> clips = load_clip_library(folders);
    // The id looks like a user clip but the path points outside the user folder: removal must drop
    // the entry and leave the file.
    clips.push_back(AudioClip{"user:audio/keep.wav", "Keep", outside, false});  // a damaged entry
    EXPECT_FALSE(remove_audio_clip(clips, folders, "media:audio/wind.wav"));
    EXPECT_FALSE(remove_audio_clip(clips, folders, "user:audio/none.wav"));
    EXPECT_TRUE(fs::exists(dir.file("builtin/wind.wav")));
    EXPECT_TRUE(remove_audio_clip(clips, folders, "user:audio/keep.wav"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(remove_audio_clip(clips, folders, "user:audio/hum.wav"));
    EXPECT_FALSE(fs::exists(dir.file("user/hum.wav")));
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(user_index(), json::parse(R"({"clips": []})"));
}

TEST(AudioFileKinds, ByExtension) {
    for (const char* yes : {"a.mp3", "B.WAV", "c.wma", "d.AaC", "/x/e.m4a"}) EXPECT_TRUE(is_audio_file(yes)) << yes;
    // Only the last extension counts, so a.wav.txt is refused; "wav" has no dot and "a." has
    // nothing after it.
    for (const char* no : {"a.ogg", "wav", "a.wav.txt", "", "a."}) EXPECT_FALSE(is_audio_file(no)) << no;
}

}  // namespace
