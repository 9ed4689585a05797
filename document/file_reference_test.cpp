#include "document/file_reference.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct FileReference : ::testing::Test {
    const TempDir folder{"korvan_fileref_"};
    const fs::path root = folder.path;
    void SetUp() override {
        fs::create_directories(root / "docs");
        fs::create_directories(root / "scans");
    }
    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
};

}  // namespace

TEST_F(FileReference, RelativeFormsByPlace) {
    touch(root / "docs" / "site.ply");
    touch(root / "scans" / "far.ply");
    touch(root / "docs" / "sub" / "near.ply");
    struct Case {
        fs::path file;
        std::string path;
    };
    const Case cases[] = {
        {root / "docs" / "site.ply", "site.ply"},
        {root / "scans" / "far.ply", "../scans/far.ply"},
        {root / "docs" / "sub" / "near.ply", "sub/near.ply"},
        {root / "docs" / "sub" / ".." / "gone.ply", "gone.ply"},  // not there: kept lexically
    };
    for (const Case& c : cases) {
        json ref = file_reference_to_json(c.file.string(), (root / "docs").string());
        EXPECT_EQ(ref["path"], c.path) << c.file;
        EXPECT_EQ(ref["absPath"], c.file.generic_string()) << "absPath is the absolute path, not its canonical form";
        EXPECT_EQ(ref.size(), 2u);
    }
}

TEST_F(FileReference, RelativeStoredPathIsTakenAgainstTheCurrentFolder) {
    touch(root / "docs" / "a.ply");
    fs::path before = fs::current_path();
    fs::current_path(root / "docs");
    json ref = file_reference_to_json("a.ply", (root / "docs").string());
    fs::current_path(before);
    EXPECT_EQ(ref["path"], "a.ply");
    EXPECT_EQ(ref["absPath"], (fs::weakly_canonical(root / "docs") / "a.ply").generic_string());
}

TEST_F(FileReference, MovedDocumentWithItsDataOpensTheCopies) {
    touch(root / "docs" / "site_data" / "a.ply");
    json ref = file_reference_to_json((root / "docs" / "site_data" / "a.ply").string(), (root / "docs").string());
    // The document and its data move together; the old place still exists.
    fs::create_directories(root / "moved");
    fs::copy(root / "docs" / "site_data", root / "moved" / "site_data", fs::copy_options::recursive);
    EXPECT_EQ(fs::path(resolve_file_reference(ref, (root / "moved").string())),
              fs::absolute(root / "moved" / "site_data" / "a.ply"));
    // The document alone moves: the data is found at its old absolute place.
    fs::create_directories(root / "alone");
    EXPECT_EQ(resolve_file_reference(ref, (root / "alone").string()),
              (root / "docs" / "site_data" / "a.ply").generic_string());
}

TEST_F(FileReference, UnresolvableEntriesAndTheirProblems) {
    touch(root / "scans" / "dir_marker");
    struct Case {
        json entry;
        bool resolves;
        std::string problem;
    };
    const Case cases[] = {
        {json{{"path", "nothing.ply"}}, false, "missing nothing.ply"},
        {json::object(), false, "missing ?"},
        {json{{"absPath", "asset:3"}}, false, "missing ?"},
        {json{{"path", 5}, {"absPath", 7}}, false, "missing 5"},
        {json{{"path", "../scans"}}, true, ""},  // a folder counts as existing
        {json::array(), false, "missing ?"},
    };
    for (const Case& c : cases) {
        std::string resolved = resolve_file_reference(c.entry, (root / "docs").string());
        EXPECT_EQ(!resolved.empty(), c.resolves) << c.entry.dump();
        if (!c.resolves) {
            EXPECT_EQ(missing_reference_problem(c.entry), c.problem) << c.entry.dump();
        }
    }
}
