// The review records in the scene document: issues, the next issue number
// and the review session, read and written through the section table.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/scene_reader.h"
#include "review/issues.h"
#include "review/review.h"
#include "review/records.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Checks that the issues, their numbering and the review session survive a save and a load, and
// that a damaged document leaves them alone. The tests put a document into a temporary folder,
// load it through load_scene_file and then look at the global review state. The documents written
// by hand hold no clouds or meshes, so no import is queued and the load finishes inside that call.
// SetUp and TearDown both clear the globals, which outlive a single test.
struct ReviewSections : SceneTest {
    const TempDir folder{"korvan_review_doc_"};
    void SetUp() override {
        SceneTest::SetUp();
        clear_review_state();
        scene_path.clear();
        refused_documents.clear();
    }
    void TearDown() override {
        clear_review_state();
        scene_path.clear();
        SceneTest::TearDown();
    }
    std::string write_doc(const std::string& text) {
        const fs::path p = folder.path / "r.korvan";
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before a load opens it. A further call replaces the earlier r.korvan.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    static json read_json(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return json::parse(s.str());
    }
};

TEST_F(ReviewSections, TheNextIssueNumberPassesEveryIssue) {
    struct Case {
        const char* doc;
        int32_t next;
    };
    const Case cases[] = {
        {R"({"format": "korvan-scene", "issues": [{"number": 4}, {"number": 9}], "nextIssueNumber": 3})", 10},
        {R"({"format": "korvan-scene", "issues": [{"number": 4}], "nextIssueNumber": 12})", 12},
        {R"({"format": "korvan-scene"})", 1},
    };
    for (const Case& c : cases) {
        // 50 plays the number left over from an earlier scene and must not show in the result.
        // With issues 4 and 9 and a stored 3, the next number is 9 + 1 = 10; a stored 12 wins over
        // 4 + 1 = 5.
        next_issue_number = 50;
        load_scene_file(write_doc(c.doc));
        EXPECT_EQ(next_issue_number, c.next) << c.doc;
    }
}

TEST_F(ReviewSections, AWronglyTypedReviewValueRefusesTheDocumentAndKeepsTheReview) {
    review_issues.resize(1);
    review_issues[0].title = "kept";
    review_session.title = "kept session";
    next_issue_number = 2;
    // These all carry the right format value, so they get past that check and are refused in the
    // trial read, after which load_scene_file puts the captured state back.
    const char* cases[] = {
        R"({"format": "korvan-scene", "issues": [{"title": 3}]})",
        R"({"format": "korvan-scene", "issues": {}})",
        R"({"format": "korvan-scene", "issues": [{"blockedBy": ["x"]}]})",
        R"({"format": "korvan-scene", "nextIssueNumber": "3"})",
        R"({"format": "korvan-scene", "reviewSession": {"actions": [{"uid": "a"}]}})",
        R"({"format": "korvan-scene", "reviewSession": []})",
    };
    for (const char* text : cases) {
        load_scene_file(write_doc(text));
        EXPECT_EQ(toast_text.rfind("Scene load failed: r.korvan: ", 0), 0u) << text << " -> " << toast_text;
        ASSERT_EQ(review_issues.size(), 1u) << text;
        EXPECT_EQ(review_issues[0].title, "kept");
        EXPECT_EQ(review_session.title, "kept session");
        EXPECT_EQ(next_issue_number, 2);
    }
}

TEST_F(ReviewSections, ReviewRecordsComeBackAsTheSameJson) {
    user_name = "ann";
    create_issue(glm::vec3(1, 2, 3), MeasAnchor{});
    create_issue(glm::vec3(4, 5, 6), MeasAnchor{});
    review_issues[0].blockedBy = {review_issues[1].uid};
    review_issues[0].assignee = "bob";
    ASSERT_TRUE(post_issue_comment(0, "@bob look", 0));
    attach_comment_view();
    ASSERT_TRUE(post_issue_comment(0, "done", review_issues[0].comments[0].uid));
    ASSERT_TRUE(raise_issue_action(1, "Move valve", "bob", "Friday"));
    ASSERT_TRUE(record_decision(1, 1, "move it"));
    review_session.title = "Site walk";
    review_session.status = 1;
    review_session.attendance.push_back({"ann", "Lead", "Acme", 2, false, "", ""});
    delete_issue(0);  // numbers keep going past deleted issues
    create_issue(glm::vec3(7, 8, 9), MeasAnchor{});

    const std::string first = (folder.path / "first.korvan").string();
    ASSERT_TRUE(save_scene_file(first, false));
    const json saved = read_json(first);
    // Three issues were created, so the next number is 4 although two are left.
    EXPECT_EQ(saved["nextIssueNumber"], 4);

    // Empties the review state, so the second save can hold only what the load read from the first
    // file.
    clear_review_state();
    load_scene_file(first);
    ASSERT_EQ(review_issues.size(), 2u);
    const std::string second = (folder.path / "second.korvan").string();
    ASSERT_TRUE(save_scene_file(second, false));
    const json back = read_json(second);
    for (const char* key : {"issues", "nextIssueNumber", "reviewSession"})
        EXPECT_EQ(back[key].dump(), saved[key].dump()) << key;
}

}  // namespace
