/*
 * Checks how review records are turned into JSON and back: which keys and defaults are written,
 * how the readers clamp, default or refuse values, and whether a filled session survives the round
 * trip. It also covers the rule for finding a user's name in a comment. Several tests are tables
 * of an input and its expected result, run in one loop that prints the input on failure, so a new
 * case is usually just a new row. The tests build their own records and use no fixture.
 */
#include "review/records.h"

#include <gtest/gtest.h>

#include "platform/json_members.h"
#include "scene/test_support.h"

using nlohmann::json;

namespace {

// The 18 keys are the two criteria lists, the five empty lists, the three scalars and the eight
// empty strings checked below, so a further key written by default fails the count. The session's
// recordSha256 is not among them: it is not written while empty.
TEST(ReviewRecords, DefaultSessionWritesEighteenKeysWithTheDefaultCriteria) {
    const json j = review_session_to_json(ReviewSession{});
    ASSERT_EQ(j.size(), 18u) << j.dump();
    // The list sizes are asserted rather than expected because the lines after them index into the
    // lists, and indexing a const json past its end is undefined.
    ASSERT_EQ(j["entryCriteria"].size(), 4u);
    ASSERT_EQ(j["exitCriteria"].size(), 3u);
    EXPECT_EQ(j["entryCriteria"][0]["text"], "Model revision frozen");
    EXPECT_EQ(j["entryCriteria"][3]["text"], "Previous open actions loaded");
    EXPECT_EQ(j["exitCriteria"][2]["text"], "Attendance confirmed");
    for (const char* list : {"entryCriteria", "exitCriteria"})
        for (const json& c : j[list]) {
            EXPECT_EQ(c["required"], true);
            EXPECT_EQ(c["state"], 0);
            // Every default criterion has six keys, of which only required and state are the same
            // for all and checked here.
            EXPECT_EQ(c.size(), 6u);
        }
    for (const char* key : {"actions", "approvers", "attendance", "referenceDocuments", "signatures"})
        EXPECT_EQ(j[key], json::array()) << key;
    EXPECT_EQ(j["status"], 0);
    EXPECT_EQ(j["templateIdx"], 0);
    EXPECT_EQ(j["attendanceConfirmed"], false);
    for (const char* key : {"title", "modelRevision", "classification", "attendanceConfirmedAt", "attendanceConfirmedBy",
                            "recordHash", "createdAt", "createdBy"})
        EXPECT_EQ(j[key], "") << key;
}

// A missing list keeps its defaults, while a list that is there replaces them completely, even
// when it is empty. The two lists are independent of each other.
TEST(ReviewRecords, SessionCriteriaListsReplaceTheDefaultsOnlyWhenPresent) {
    EXPECT_EQ(review_session_from_json(json::object()).entryCriteria.size(), 4u);
    EXPECT_EQ(review_session_from_json(json{{"entryCriteria", json::array()}}).entryCriteria.size(), 0u);
    // One criterion in the document leaves one exit criterion, not the three defaults plus one,
    // and the four entry criteria stay.
    const ReviewSession s = review_session_from_json(json::parse(R"({"exitCriteria": [{"text": "Done"}]})"));
    ASSERT_EQ(s.exitCriteria.size(), 1u);
    EXPECT_TRUE(s.exitCriteria[0].required) << "a criterion without \"required\" is required";
    EXPECT_EQ(s.entryCriteria.size(), 4u);
}

// Each enumeration read back into its range.
TEST(ReviewRecords, ReadersClampEnumerations) {
    struct Case {
        const char* what;
        json value;
        // A plain function pointer is enough because the lambdas below capture nothing; it lets
        // one table hold readers of different record types.
        int32_t (*read)(const json&);
        int32_t expected;
    };
    // Numbers outside the range go to the nearest bound: session status 7 becomes 3 and
    // templateIdx -2 becomes 0. A missing value gets the field's own default instead, which need
    // not be the lower bound: priority 1, outcome -1. A fraction is cut off, not rounded, so 1.9
    // reads as 1, and true counts as 1.
    const Case cases[] = {
        {"session status 7", json{{"status", 7}}, [](const json& v) { return review_session_from_json(v).status; }, 3},
        {"templateIdx -2", json{{"templateIdx", -2}}, [](const json& v) { return review_session_from_json(v).templateIdx; }, 0},
        {"templateIdx 9", json{{"templateIdx", 9}}, [](const json& v) { return review_session_from_json(v).templateIdx; }, 4},
        {"attendee mode 5", json{{"attendance", {{{"mode", 5}}}}},
         [](const json& v) { return review_session_from_json(v).attendance.at(0).mode; }, 2},
        {"criterion state 9", json{{"state", 9}}, [](const json& v) { return checklist_item_from_json(v).state; }, 2},
        {"decision -1", json{{"decision", -1}}, [](const json& v) { return signature_from_json(v).decision; }, 0},
        {"action status 4", json{{"status", 4}}, [](const json& v) { return action_item_from_json(v).status; }, 2},
        {"issue priority 5", json{{"priority", 5}},
         [](const json& v) { return review_issue_from_json(v, AnchorForm::document).priority; }, 2},
        {"issue without priority", json::object(),
         [](const json& v) { return review_issue_from_json(v, AnchorForm::document).priority; }, 1},
        {"issue without outcome", json::object(),
         [](const json& v) { return review_issue_from_json(v, AnchorForm::document).outcome; }, -1},
        {"fractional status 1.9", json{{"status", 1.9}}, [](const json& v) { return review_session_from_json(v).status; }, 1},
        {"status true", json{{"status", true}}, [](const json& v) { return review_session_from_json(v).status; }, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.value), c.expected) << c.what;
}

TEST(ReviewRecords, TheOlderCommentKeyGivesOneCommentOnlyWhenNoThreadIsThere) {
    struct Case {
        const char* doc;
        size_t comments;
    };
    // The first row carries the older key with text and gives one comment. Empty text gives none,
    // and in the last row the mere presence of "comments", though empty, makes the reader ignore
    // the older key.
    const Case cases[] = {
        {R"({"author": "ann", "date": "2024-05-17 14:03", "comment": "looks bent"})", 1},
        {R"({"author": "ann", "comment": ""})", 0},
        {R"({"author": "ann", "comment": "looks bent", "comments": []})", 0},
    };
    for (const Case& c : cases) {
        const ReviewIssue i = review_issue_from_json(json::parse(c.doc), AnchorForm::document);
        // Must stop the test on a wrong count, since the first comment is read below.
        ASSERT_EQ(i.comments.size(), c.comments) << c.doc;
        if (c.comments == 0) continue;
        // The comment made from the older key takes its author and date from the issue itself. It
        // is an ordinary top-level comment without a view, and gets a new uid because the older
        // form has none to read.
        const IssueComment& k = i.comments[0];
        EXPECT_EQ(k.body, "looks bent");
        EXPECT_EQ(k.author, "ann");
        EXPECT_EQ(k.date, "2024-05-17 14:03");
        EXPECT_FALSE(k.system);
        EXPECT_EQ(k.parentId, 0u);
        EXPECT_FALSE(k.hasView);
        EXPECT_NE(k.uid, 0u);
    }
    // The older key is type-checked too: a number there throws instead of being passed over.
    EXPECT_THROW(review_issue_from_json(json{{"comment", 3}}, AnchorForm::document), JsonMemberError);
}

TEST(ReviewRecords, CommentWritesParentAndViewOnlyWhenUsed) {
    IssueComment c;
    c.uid = 5;
    json j = issue_comment_to_json(c);
    // A parentId of 0 means no parent, so the key is left out rather than written as 0.
    EXPECT_FALSE(j.contains("parentId"));
    EXPECT_FALSE(j.contains("view"));
    c.parentId = 9;
    c.hasView = true;
    c.view.name = "View";
    j = issue_comment_to_json(c);
    EXPECT_EQ(j["parentId"], 9);
    ASSERT_TRUE(j.contains("view"));
    // Reading back must restore hasView from the presence of "view" alone, as the written form was
    // only checked for that key.
    const IssueComment back = issue_comment_from_json(j);
    EXPECT_TRUE(back.hasView);
    EXPECT_EQ(back.view.name, "View");
    EXPECT_EQ(back.parentId, 9u);
    EXPECT_EQ(back.uid, 5u);
}

// A uid of 0 and a missing uid are handled alike: both are replaced, and two reads in a row must
// not hand out the same number.
TEST(ReviewRecords, ZeroUidsGetFreshDistinctOnes) {
    const ActionItem a = action_item_from_json(json{{"uid", 0}});
    const ActionItem b = action_item_from_json(json::object());
    EXPECT_NE(a.uid, 0u);
    EXPECT_NE(b.uid, 0u);
    EXPECT_NE(a.uid, b.uid);
}

// A wrongly typed value fails the whole record, naming where it stood.
TEST(ReviewRecords, WronglyTypedValuesFailTheRead) {
    struct Case {
        const char* doc;
        // The path with which the error message must begin.
        const char* where;
    };
    // The paths count list elements from zero and join nested members with a dot: the "x" in [1,
    // "x"] is reported as blockedBy[1], and the body of the first comment as comments[0].body.
    const Case cases[] = {
        {R"({"title": 4})", "title"},
        {R"({"blockedBy": [1, "x"]})", "blockedBy[1]"},
        {R"({"blockedBy": 3})", "blockedBy"},
        {R"({"comments": [{"body": 2}]})", "comments[0].body"},
        {R"({"anchor": {"kind": "two"}})", "anchor.kind"},
        {R"({"view": 1})", "view"},
    };
    for (const Case& c : cases) {
        try {
            (void)review_issue_from_json(json::parse(c.doc), AnchorForm::document);
            // Reached only when the reader did not throw, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << c.doc << " read";
        } catch (const std::exception& e) {
            // rfind with position 0 can match only at the very start, so it returns 0 when the
            // message begins with the path and npos otherwise.
            EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
        }
    }
    // A fault inside a nested action fails the whole session, and so does a document that is not
    // an object.
    EXPECT_THROW(review_session_from_json(json::parse(R"({"actions": [{"owner": 1}]})")), std::exception);
    EXPECT_THROW(review_session_from_json(json::array()), std::exception);
}

TEST(ReviewRecords, MentionsNeedTheExactNameFollowedByAnEnd) {
    struct Case {
        const char* body;
        const char* user;
        bool system;
        bool mentioned;
    };
    // A name ends at the end of the text, at punctuation or at a byte outside ASCII, but not at a
    // letter or underscore, so "@anna" and "@ann_b" do not mention ann. Case matters, and nothing
    // is asked of the character before the "@". The search goes on after a near miss, as "@anna
    // then @ann" shows. System comments and an empty user name never match.
    const Case cases[] = {
        {"@ann, please check", "ann", false, true},
        {"ask @ann", "ann", false, true},
        {"@ann.", "ann", false, true},
        {"@anna", "ann", false, false},
        {"@Ann", "ann", false, false},
        {"@ann_b", "ann", false, false},
        {"@anna then @ann", "ann", false, true},
        {"@ann\xC3\xA9", "ann", false, true},
        {"x@ann", "ann", false, true},
        {"@ann", "ann", true, false},
        {"@ann", "", false, false},
        {"@", "", false, false},
    };
    for (const Case& c : cases) {
        IssueComment k;
        k.body = c.body;
        k.system = c.system;
        EXPECT_EQ(comment_mentions_user(k, c.user), c.mentioned) << c.body << " / " << c.user;
    }
}

TEST(ReviewRecords, EveryRecordComesBackFromItsForm) {
    // The values set here differ from the defaults, so a field lost on the way would come back as
    // its default and show up in the comparison.
    ReviewSession s;
    s.title = "Site walk";
    s.templateIdx = 3;
    s.status = 2;
    // These records are filled by position, so the order of the fields in their structs matters
    // here.
    s.referenceDocuments.push_back({"D-1", "Layout", "B", "dms:42"});
    s.attendance.push_back({"ann", "Lead", "Acme", 1, true, "2024-05-17 14:03", ""});
    s.actions.push_back({7, 9, "Move valve", "bob", "Friday", 1, "photo", "ann", "2024-05-18 09:00"});
    s.approvers.push_back({"cy", "0123456789abcdef", "", "", 0});
    s.signatures.push_back({"cy", 1, "ok", "2024-05-19 10:00", "fedcba9876543210", ""});
    s.entryCriteria[1].state = 2;
    s.entryCriteria[1].waiverReason = "obsolete";
    const json j = review_session_to_json(s);
    // Comparing the two JSON forms spares the record types an equality operator.
    EXPECT_EQ(review_session_to_json(review_session_from_json(j)), j);
}

}  // namespace
