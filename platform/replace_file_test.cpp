#include "platform/replace_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/replace_step_hook.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

bool write_whole(const std::string& path, const std::string& text, std::string& error) {
    ReplacingFile out;
    return open_replacing_file(out, path, error) && write_replacing_file(out, text.data(), text.size()) &&
           commit_replacing_file(out, error);
}

// Every name in dir but the ones given.
std::vector<std::string> others(const fs::path& dir, std::initializer_list<const char*> expected) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
        bool known = false;
        for (const char* name : expected) known = known || e.path().filename() == name;
        if (!known) left.push_back(e.path().filename().string());
    }
    return left;
}

}  // namespace

TEST(ReplaceFile, ANewFileReplacesTheOldInOneStepAndNoTemporaryFileRemains) {
    TempDir dir;
    const std::string target = dir.write("doc.txt", "old");
    std::vector<std::string> temps;
    ScopedStepHook hook([&](ReplaceStep step, const std::string& temp, const std::string&) {
        if (step == ReplaceStep::rename) {
            // At the rename the whole new file is there and the old one is
            // still in place under its name.
            EXPECT_EQ(read_file_bytes(temp), "new text");
            EXPECT_EQ(read_file_bytes(target), "old");
        } else {
            temps.push_back(temp);
        }
        return true;
    });
    std::string error;
    ASSERT_TRUE(write_whole(target, "new text", error)) << error;
    EXPECT_EQ(read_file_bytes(target), "new text");
    EXPECT_TRUE(others(dir.path, {"doc.txt"}).empty());
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(temps[0].rfind(target + ".", 0), 0u) << "beside the target: " << temps[0];
    EXPECT_NE(temps[0], target + ".tmp") << "not a name anyone can foresee";

    std::string second;
    ScopedStepHook names([&](ReplaceStep step, const std::string& temp, const std::string&) {
        if (step == ReplaceStep::create) second = temp;
        return true;
    });
    ASSERT_TRUE(write_whole(target, "again", error)) << error;
    EXPECT_NE(second, temps[0]) << "each file gets a new name";
}

TEST(ReplaceFile, PlantedLinksAtTemporaryNamesAreNeverWrittenThrough) {
    TempDir dir;
    const std::string victim = dir.write("victim.txt", "the user's other file");
    const std::string target = dir.file("doc.txt");
    // A link at the old fixed name, and one planted at each name the writer
    // is about to create, as someone racing it would.
    fs::create_symlink(victim, target + ".tmp");
    std::vector<std::string> planted;
    ScopedStepHook hook([&](ReplaceStep step, const std::string& temp, const std::string&) {
        if (step == ReplaceStep::create && planted.size() < 3) {
            fs::create_symlink(victim, temp);
            planted.push_back(temp);
        }
        return true;
    });
    std::string error;
    ASSERT_TRUE(write_whole(target, "document", error)) << error;
    EXPECT_EQ(read_file_bytes(target), "document");
    EXPECT_EQ(read_file_bytes(victim), "the user's other file");
    ASSERT_EQ(planted.size(), 3u);
    planted.push_back(target + ".tmp");
    for (const std::string& link : planted) {
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link << " was removed or replaced";
        EXPECT_EQ(fs::read_symlink(link), fs::path(victim));
    }
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedNotFollowed) {
    TempDir dir;
    const std::string victim = dir.write("victim.txt", "kept");
    const std::string target = dir.file("doc.txt");
    fs::create_symlink(victim, target);
    std::string error;
    ASSERT_TRUE(write_whole(target, "new", error)) << error;
    EXPECT_EQ(read_file_bytes(victim), "kept");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(read_file_bytes(target), "new");
}

TEST(ReplaceFile, AFailedStepKeepsTheOldFileAndRemovesTheTemporaryOne) {
    for (ReplaceStep failing : {ReplaceStep::create, ReplaceStep::rename}) {
        TempDir dir;
        const std::string target = dir.write("doc.txt", "old");
        ScopedStepHook hook([&](ReplaceStep step, const std::string&, const std::string&) { return step != failing; });
        std::string error;
        EXPECT_FALSE(write_whole(target, "new", error));
        EXPECT_NE(error.find(target), std::string::npos) << error;
        EXPECT_EQ(read_file_bytes(target), "old");
        EXPECT_TRUE(others(dir.path, {"doc.txt"}).empty());
    }
}

TEST(ReplaceFile, AMissingFolderIsNamed) {
    TempDir dir;
    const std::string target = dir.file("gone/doc.txt");
    std::string error;
    EXPECT_FALSE(write_whole(target, "new", error));
    EXPECT_EQ(error, "cannot write " + target + ": the folder " + dir.file("gone") + " does not exist");
    EXPECT_TRUE(others(dir.path, {}).empty());
}

TEST(ReplaceFile, AFolderAtTheTargetIsLeftAsItIs) {
    TempDir dir;
    fs::create_directories(dir.path / "doc.txt" / "inside");
    std::string error;
    EXPECT_FALSE(write_whole(dir.file("doc.txt"), "new", error));
    EXPECT_TRUE(fs::is_directory(dir.path / "doc.txt" / "inside"));
    EXPECT_TRUE(others(dir.path, {"doc.txt"}).empty());
}

TEST(ReplaceFile, FinishedFilesWaitForTheirCommit) {
    TempDir dir;
    const std::string target = dir.write("doc.txt", "old");
    std::string error;
    {
        ReplacingFile out;
        ASSERT_TRUE(open_replacing_file(out, target, error)) << error;
        write_replacing_file(out, "new", 3);
        ASSERT_TRUE(finish_replacing_file(out, error)) << error;
        EXPECT_EQ(read_file_bytes(out.temp), "new");
        EXPECT_EQ(read_file_bytes(target), "old");
    }  // never committed: the temporary file goes, the old file stays
    EXPECT_EQ(read_file_bytes(target), "old");
    EXPECT_TRUE(others(dir.path, {"doc.txt"}).empty());
}

// A length field written as zeros is filled in later, whether its bytes are
// still in the stream's buffer or already on the file, and writing goes on at
// the end; after a failed write nothing is patched.
TEST(ReplaceFile, PatchesOverwriteWrittenBytesAndWritingCarriesOnAtTheEnd) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    std::string error;
    ReplacingFile out;
    ASSERT_TRUE(open_replacing_file(out, target, error)) << error;
    const std::string big(100000, 'x');  // more than the stream buffers
    ASSERT_TRUE(write_replacing_file(out, "0000head", 8));
    ASSERT_TRUE(write_replacing_file(out, big.data(), big.size()));
    ASSERT_TRUE(write_replacing_file(out, "tail", 4));
    ASSERT_TRUE(patch_replacing_file(out, 0, "AB", 2));
    ASSERT_TRUE(patch_replacing_file(out, 8 + big.size() + 2, "IL", 2));  // still buffered
    ASSERT_TRUE(write_replacing_file(out, "!", 1));
    ASSERT_TRUE(patch_replacing_file(out, 2, "CD", 2));
    ASSERT_TRUE(commit_replacing_file(out, error)) << error;
    EXPECT_EQ(read_file_bytes(target), "ABCDhead" + big + "taIL!");

    ReplacingFile closed;
    EXPECT_FALSE(patch_replacing_file(closed, 0, "A", 1));
    ReplacingFile failed;
    ASSERT_TRUE(open_replacing_file(failed, dir.file("failed.bin"), error)) << error;
    ASSERT_TRUE(write_replacing_file(failed, "abcd", 4));
    failed.write_failed = true;
    EXPECT_FALSE(patch_replacing_file(failed, 0, "A", 1));
    EXPECT_FALSE(commit_replacing_file(failed, error));
}

TEST(ReplaceFile, ASecretsFileHasItsModeFromItsFirstInstant) {
    TempDir dir;
    const std::string target = dir.file("key.pem");
    ReplacingFile out;
    std::string error;
    ASSERT_TRUE(open_replacing_file(out, target, error, 0600)) << error;
    // Still empty and under its temporary name: already closed to others.
    EXPECT_EQ(fs::status(out.temp).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_replacing_file(out, "secret", 6));
    ASSERT_TRUE(commit_replacing_file(out, error)) << error;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
