/*
 * Tests the sealed archive at two levels: the entry list that build_sealed_archive makes in
 * memory, and the file that export_sealed_archive writes, unpacked and hashed by the system's own
 * unzip and sha256sum. The archive is built from global review state and saved views, so the
 * fixture empties both around each test and gives it a scratch folder of its own.
 */
#include "review/sealed_archive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/sha256.h"
#include "present/saved_views.h"
#include "review/records.h"
#include "review/review.h"
#include "scene/test_support.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {


// Two pixels by one at four bytes each make the 8 bytes; a different shade gives each picture
// different contents.
std::shared_ptr<ThumbnailBlock> picture(uint8_t shade) {
    auto t = std::make_shared<ThumbnailBlock>();
    t->width = 2;
    t->height = 1;
    t->pixels.assign(8, shade);
    return t;
}

std::vector<std::string> names_of(const ZipWriter& zip) {
    std::vector<std::string> names;
    for (const ZipEntry& e : zip.entries) names.push_back(e.name);
    return names;
}

struct Sealed : SceneTest {
    // The process id keeps test processes that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("sealed_archive_" + std::to_string(::getpid()));
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the clearing here happens inside
        // its lifetime.
        SceneTest::SetUp();
        clear_review_state();
        saved_views.clear();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        saved_views.clear();
        clear_review_state();
        SceneTest::TearDown();
    }
};

TEST_F(Sealed, ADefaultSceneHoldsReportRecordAndManifest) {
    ZipWriter zip;
    build_sealed_archive(zip);
    // The order matters as well: the entries are indexed by position below.
    EXPECT_EQ(names_of(zip), (std::vector<std::string>{"report.html", "record.json", "manifest.json"}));
    const json record = json::parse(zip.entries[1].data);
    EXPECT_TRUE(record["issues"].empty());
    EXPECT_EQ(record["session"], review_session_to_json(review_session));
    // Sixteen characters is the length of a time such as "2024-05-17 14:03".
    EXPECT_EQ(record["generatedAt"].get<std::string>().size(), 16u);
    const json manifest = json::parse(zip.entries[2].data);
    // Two digests for three entries, because the manifest does not list itself.
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest["report.html"], digest_hex(sha256(zip.entries[0].data.data(), zip.entries[0].data.size())));
}

TEST_F(Sealed, PictureNamesAreSafeAndDistinct) {
    SavedView front, side, climb;
    // Has no picture, so it gets no entry and the side view becomes number 1.
    front.name = "Front";
    side.name = "Side";
    side.thumbnail = picture(1);
    climb.name = "../../x";
    climb.thumbnail = picture(2);
    saved_views = {front, side, climb};
    // Both issues share number 7 and both comments share a uid, so the second issue's two pictures
    // collide with the first's and must take its uid, 101, as a suffix.
    for (int k = 0; k < 2; ++k) {
        ReviewIssue i;
        i.uid = 100 + uint32_t(k);
        i.number = 7;  // two issues of one number, as a loaded document may hold
        i.view.thumbnail = picture(uint8_t(10 + k));
        IssueComment c;
        c.uid = 123456;
        c.hasView = true;
        c.view.thumbnail = picture(uint8_t(20 + k));
        i.comments.push_back(c);
        review_issues.push_back(i);
    }
    ZipWriter zip;
    build_sealed_archive(zip);
    // In "../../x" the four dots and two slashes become six underscores, which follow the one
    // after the number 2.
    EXPECT_EQ(names_of(zip), (std::vector<std::string>{"report.html", "record.json", "images/view_1_Side.png",
                                                       "images/view_2_______x.png", "images/issue_7.png",
                                                       "images/issue_7_comment_123456.png", "images/issue_7_101.png",
                                                       "images/issue_7_comment_123456_101.png", "manifest.json"}));
    const json manifest = json::parse(zip.entries.back().data);
    EXPECT_EQ(manifest.size(), zip.entries.size() - 1);
    const json record = json::parse(zip.entries[1].data);
    EXPECT_EQ(record["issues"][1]["uid"], 101);
    EXPECT_EQ(record["issues"][0].size(), 12u);
}

TEST_F(Sealed, EveryManifestDigestMatchesItsExtractedEntry) {
    SavedView v;
    v.name = "../../x";
    v.thumbnail = picture(3);
    saved_views = {v};
    ReviewIssue i;
    i.uid = 5;
    i.number = 1;
    // The byte 0xff cannot occur in UTF-8, so this title exercises the replacing of invalid text
    // in record.json.
    i.title = "Caf\xc3\xa9 \xff";  // a stray byte does not stop the export
    i.view.thumbnail = picture(4);
    review_issues.push_back(i);
    const fs::path path = dir / "r.zip";
    ASSERT_TRUE(export_sealed_archive(path.string()));
    const std::string listing = run_child({"/usr/bin/unzip", "-l", path.string()}).out;
    EXPECT_EQ(listing.find(".."), std::string::npos) << listing;
    ASSERT_EQ(run_child({"/usr/bin/unzip", "-q", path.string(), "-d", (dir / "out").string()}).exit_code, 0);
    const json manifest = json::parse(read_text_file((dir / "out" / "manifest.json").string()));
    // Report, record, one view picture and one issue picture.
    EXPECT_EQ(manifest.size(), 4u);
    for (const auto& [name, digest] : manifest.items()) {
        const std::string sum = run_child({"/usr/bin/sha256sum", (dir / "out" / name).string()}).out;
        // sha256sum prints 64 hex digits and then the file name, which is cut off here.
        EXPECT_EQ(sum.substr(0, 64), digest.get<std::string>()) << name;
    }
    // Nothing but the archive is left in the folder.
    size_t files = 0;
    // Looks at the top level only, and the unpacked "out" is a directory, so just the archive
    // itself is counted.
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    // The parent folder does not exist, so the write must fail and be reported as false.
    EXPECT_FALSE(export_sealed_archive((dir / "missing" / "r.zip").string()));
}

}  // namespace
