/*
 * Exercises the sign-off rules through their public functions and checks the results in the global
 * review_session, review_issues and toast_text. The fixture resets that shared state around a
 * test, and closing_with takes a session from Draft through Active to Closing, the state in which
 * signatures are accepted. Tests then sign, change the record or load an older JSON form, and
 * compare outcome, status, message and stored signatures. Issues a test needs must be in place and
 * resolved before closing_with, because closing is refused otherwise.
 */
#include "review/signoff.h"

#include <gtest/gtest.h>

#include "platform/status_message.h"
#include "review/review.h"
#include "scene/test_support.h"

namespace {

// Saves the two globals it overrides, user_name and pin_key_iterations, and puts them back in
// TearDown so that later tests don't inherit them. Review state is cleared at both ends.
struct Signoff : SceneTest {
    std::string saved_user;
    int32_t saved_iterations = 0;
    void SetUp() override {
        SceneTest::SetUp();
        saved_user = user_name;
        // start_review stamps this name into createdBy, which the reject test reads back as
        // "chair".
        user_name = "chair";
        // Few iterations keep the table quick; the count is stored per PIN,
        // so verification takes whatever each key was made with.
        saved_iterations = pin_key_iterations;
        pin_key_iterations = 1000;
        clear_review_state();
        // Emptied so that a message a test compares was posted during that test.
        toast_text.clear();
    }
    void TearDown() override {
        clear_review_state();
        user_name = saved_user;
        pin_key_iterations = saved_iterations;
        SceneTest::TearDown();
    }
    // A session in Closing with the named approvers (PIN = name + "pin").
    static void closing_with(std::initializer_list<const char*> names) {
        // A failing ASSERT returns from this helper, not from the calling test, which would carry
        // on with a session that isn't in Closing.
        for (const char* n : names) ASSERT_TRUE(add_or_reset_approver(n, std::string(n) + "pin"));
        for (ChecklistItem& c : review_session.entryCriteria) c.state = 1;
        ASSERT_TRUE(start_review());
        ASSERT_TRUE(close_review());
    }
    // Derives the PIN from the name the way closing_with set it, so a test of a wrong PIN has to
    // call sign_review itself.
    static SignOutcome sign(const std::string& name, int32_t decision = 0, const std::string& comment = "") {
        return sign_review(name, name + "pin", decision, comment);
    }
};

TEST_F(Signoff, FnvHashesMatchTheirPublishedValues) {
    EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
    // The same digest is Ann's stored pinHash in the older-document test; a change to how name and
    // PIN are joined breaks both.
    EXPECT_EQ(pin_hash("Ann", "1234"), "98d628c7959bdc69");
    EXPECT_NE(pin_hash("Ann", "1234"), pin_hash("ann", "1234"));
}

TEST_F(Signoff, ApproversDifferByCaseAndReAddingReplacesThePin) {
    ASSERT_TRUE(add_or_reset_approver("Ann", "1234"));
    ASSERT_TRUE(add_or_reset_approver("ann", "1234"));
    ASSERT_EQ(review_session.approvers.size(), 2u);
    const ReviewApprover& ann = review_session.approvers[0];
    EXPECT_TRUE(ann.pinHash.empty());  // only the derived key is kept
    // The key is 32 bytes and the salt 16, at two hex digits a byte.
    EXPECT_EQ(ann.pinKey.size(), 64u);
    EXPECT_EQ(ann.pinSalt.size(), 32u);
    EXPECT_EQ(ann.pinIterations, 1000);
    // Both approvers use the PIN 1234, yet the salts differ, so equal PINs don't show as equal
    // keys.
    EXPECT_NE(ann.pinSalt, review_session.approvers[1].pinSalt);
    EXPECT_TRUE(approver_pin_matches(ann, "1234"));
    EXPECT_FALSE(approver_pin_matches(ann, "1235"));

    ASSERT_TRUE(add_or_reset_approver("Ann", "9999"));
    // Still two entries: the new PIN replaced the old one in place, at index 0.
    ASSERT_EQ(review_session.approvers.size(), 2u);
    EXPECT_FALSE(approver_pin_matches(review_session.approvers[0], "1234"));
    EXPECT_TRUE(approver_pin_matches(review_session.approvers[0], "9999"));
    EXPECT_FALSE(add_or_reset_approver("", "1"));
    EXPECT_FALSE(add_or_reset_approver("Bob", ""));
}

TEST_F(Signoff, TwoApproversLockTheRecordWithOneFrozenHash) {
    closing_with({"Ann", "Bob"});
    EXPECT_TRUE(review_accepts_guest_change(1));
    // One of two approvers has signed, so the status stays 2 (Closing); Bob's approval below
    // completes the set and moves it to 3 (Signed).
    EXPECT_EQ(sign("Ann"), SignOutcome::signed_one);
    EXPECT_EQ(toast_text, "Ann signed");
    EXPECT_EQ(review_session.status, 2);
    EXPECT_EQ(sign("Bob", 1, "fine"), SignOutcome::locked);
    EXPECT_EQ(toast_text, "All approvers have signed - record locked");
    EXPECT_EQ(review_session.status, 3);
    ASSERT_EQ(review_session.signatures.size(), 2u);
    EXPECT_EQ(review_session.recordHash.size(), 16u);
    EXPECT_EQ(review_session.recordSha256.size(), 64u);
    for (const ReviewSignature& g : review_session.signatures) {
        // Ann's hash was taken before Bob signed and still equals the frozen one, which works
        // because signatures are left out of the hashed text.
        EXPECT_EQ(g.recordHash, review_session.recordHash);
        EXPECT_EQ(g.recordSha256, review_session.recordSha256);
    }
    EXPECT_TRUE(review_locked());
    EXPECT_FALSE(add_or_reset_approver("Cy", "1"));
    EXPECT_FALSE(review_accepts_guest_change(1));  // a signed host keeps its record
    EXPECT_TRUE(review_accepts_guest_change(2));   // a guest takes the host's value
}

TEST_F(Signoff, WhatChangesBetweenSigningsDecidesWhetherEarlierOnesStand) {
    struct Case {
        const char* what;
        void (*change)();
        // True when the change touches the hashed text. Issues enter it with decisionSummary,
        // outcome, status and title, so a new title counts while priority, comments and assignee
        // don't; the exit criteria belong to the session itself.
        bool stale;
    };
    const Case cases[] = {
        {"exit criterion", [] { review_session.exitCriteria[0].state = 1; }, true},
        {"issue title", [] { review_issues[0].title = "Renamed"; }, true},
        {"issue priority", [] { review_issues[0].priority = 2; }, false},
        {"issue comment", [] { review_issues[0].comments.push_back(IssueComment{7, "x", "", "hi", false, 0, false, {}}); }, false},
        {"issue assignee", [] { review_issues[0].assignee = "someone"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case leaves a signed or partly signed session, and a locked one would
        // refuse the approvers added below.
        clear_review_state();
        ReviewIssue issue;
        issue.uid = 1;
        // 2 is Resolved; with an open issue close_review would refuse inside closing_with.
        issue.status = 2;
        review_issues.push_back(issue);
        closing_with({"Ann", "Bob"});
        ASSERT_EQ(sign("Ann"), SignOutcome::signed_one);
        c.change();
        if (c.stale) {
            // Ann's signature no longer matches the record, so it is dropped and Bob's stands
            // alone. The session stays in Closing until Ann signs again.
            EXPECT_EQ(sign("Bob"), SignOutcome::signed_fresh);
            EXPECT_EQ(toast_text, "Record changed since earlier signatures - they were cleared; signed fresh");
            EXPECT_EQ(review_session.status, 2);
            ASSERT_EQ(review_session.signatures.size(), 1u);
            EXPECT_EQ(review_session.signatures[0].approver, "Bob");
        } else {
            EXPECT_EQ(sign("Bob"), SignOutcome::locked);
            EXPECT_EQ(review_session.signatures.size(), 2u);
        }
    }
}

TEST_F(Signoff, WrongNamesPinsAndRejectsBehaveAsTheyShould) {
    closing_with({"Ann", "Bob"});
    // The PIN is Ann's own, so it is the lower-case name alone that fails: names are compared byte
    // for byte.
    EXPECT_EQ(sign_review("ann", "Annpin", 0, ""), SignOutcome::unknown_approver);
    EXPECT_EQ(toast_text, "Not a configured approver: ann");
    EXPECT_EQ(sign_review("Ann", "nope", 0, ""), SignOutcome::wrong_pin);
    EXPECT_EQ(toast_text, "Wrong PIN");
    EXPECT_TRUE(review_session.signatures.empty());
    EXPECT_EQ(sign("Ann", 1, ""), SignOutcome::refused);  // a comment is needed

    EXPECT_EQ(sign("Ann"), SignOutcome::signed_one);
    // Signing twice replaces the earlier signature, so one approver can't stand in for the missing
    // second.
    EXPECT_EQ(sign("Ann"), SignOutcome::signed_one);  // again: one signature, the later one
    EXPECT_EQ(review_session.signatures.size(), 1u);

    // Reject leads back to Active rather than Draft, so start_review isn't run again and the first
    // stamp must survive.
    const std::string created = review_session.createdBy;
    EXPECT_EQ(sign("Bob", 2, "not yet"), SignOutcome::rejected);
    EXPECT_EQ(toast_text, "Bob rejected: not yet");
    EXPECT_EQ(review_session.status, 1);
    EXPECT_TRUE(review_session.signatures.empty());
    EXPECT_EQ(sign("Ann"), SignOutcome::refused);  // Close review is needed again
    EXPECT_TRUE(close_review());
    EXPECT_EQ(review_session.createdBy, created);
    EXPECT_EQ(created, "chair");
}

TEST_F(Signoff, GatesFollowRequiredCriteriaAndResolvedIssues) {
    // A ninth and tenth criterion count like the first eight.
    for (int n = 0; n < 2; ++n) review_session.entryCriteria.push_back(ChecklistItem{"extra", true, 0, "", "", ""});
    // Stops one short: of ten criteria, indexes 0 to 8 are set and the last, still required, keeps
    // the gate shut.
    for (size_t i = 0; i + 1 < review_session.entryCriteria.size(); ++i) review_session.entryCriteria[i].state = 1;
    EXPECT_FALSE(start_review());
    review_session.entryCriteria.back().required = false;  // an open optional one does not block
    EXPECT_TRUE(start_review());
    EXPECT_TRUE(close_review());  // no issues: open at once

    clear_review_state();
    ReviewIssue open;
    review_issues = {open, open};
    EXPECT_EQ(unresolved_items_text(), "2 items aren't resolved yet");
    review_issues[0].status = 2;
    EXPECT_EQ(unresolved_items_text(), "1 item isn't resolved yet");
    review_issues[1].status = 2;
    EXPECT_EQ(unresolved_items_text(), "");
}

TEST_F(Signoff, NoApproversNeverSigns) {
    // An empty approver list must not count as "everyone has signed"; the session stays in
    // Closing.
    closing_with({});
    EXPECT_EQ(sign("Ann"), SignOutcome::unknown_approver);
    EXPECT_EQ(review_session.status, 2);
}

// A document from before PIN keys: Ann's 64-bit hash of 1234 and her
// signature by the 64-bit record hash only.
TEST_F(Signoff, AnOlderDocumentStillSignsAndItsSignaturesStayValid) {
    const nlohmann::json doc = {
        {"status", 2},
        {"approvers", {{{"name", "Ann"}, {"pinHash", "98d628c7959bdc69"}}, {{"name", "Bob"}, {"pinHash", pin_hash("Bob", "5")}}}},
    };
    review_session = review_session_from_json(doc);
    // Taken after loading, so it covers the defaults the reader filled in for keys the document
    // lacks.
    const std::string before = record_hash();
    ReviewSignature old;
    old.approver = "Bob";
    old.recordHash = before;
    review_session.signatures.push_back(old);
    EXPECT_EQ(record_hash(), before);  // signatures are not hashed

    EXPECT_EQ(sign_review("Ann", "1235", 0, ""), SignOutcome::wrong_pin);
    // Ann is verified by her pinHash. Bob's signature has no SHA-256 value, so it is checked by
    // the 64-bit hash, still matches, and the two together lock the record.
    EXPECT_EQ(sign_review("Ann", "1234", 0, ""), SignOutcome::locked);  // Bob's stays valid
    EXPECT_EQ(review_session.signatures.size(), 2u);
}

TEST_F(Signoff, NewKeysStayOutOfTheHashesAndOlderFormsKeepTheirShape) {
    const nlohmann::json plain = review_session_to_json(ReviewSession{});
    EXPECT_EQ(plain.size(), 18u);
    const std::string fnv = record_hash();
    review_session.recordSha256 = std::string(64, 'a');
    ASSERT_TRUE(add_or_reset_approver("Ann", "1"));
    EXPECT_EQ(record_hash(), fnv);
    const nlohmann::json keyed = review_session_to_json(review_session);
    // One key more than the plain form: recordSha256 is written at the top level once set, while
    // the PIN key sits inside its approver.
    EXPECT_EQ(keyed.size(), 19u);
    EXPECT_TRUE(keyed["approvers"][0].contains("pinKey"));
    const ReviewSession back = review_session_from_json(keyed);
    EXPECT_EQ(back.approvers[0].pinKey, review_session.approvers[0].pinKey);
    EXPECT_EQ(back.approvers[0].pinSalt, review_session.approvers[0].pinSalt);
    EXPECT_EQ(back.approvers[0].pinIterations, 1000);
    EXPECT_EQ(back.recordSha256, review_session.recordSha256);
    EXPECT_TRUE(approver_pin_matches(back.approvers[0], "1"));
}

TEST_F(Signoff, TheRecordTextIsCompactSortedAndSurvivesStrayBytes) {
    review_session.entryCriteria.clear();
    review_session.exitCriteria.clear();
    ReviewIssue issue;
    // Mixes a quote, a backslash, a newline, a control byte and a two-byte UTF-8 letter; the first
    // four must come out escaped and the letter unchanged.
    issue.title = "a\"b\\c\n\x01 \xc3\xa9";
    review_issues.push_back(issue);
    const std::string text = record_text();
    EXPECT_NE(text.find("\"items\":[{\"decisionSummary\":\"\",\"outcome\":-1,\"status\":0,"
                        "\"title\":\"a\\\"b\\\\c\\n\\u0001 \xc3\xa9\"}]"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("approvers"), std::string::npos);
    EXPECT_EQ(text.find("recordHash"), std::string::npos);
    // rfind from position 0 can match only at the start, so this checks the prefix and with it the
    // key order.
    EXPECT_EQ(text.rfind("{\"actions\":[],\"attendance\":[]", 0), 0u);

    // The byte 0xff can't occur in UTF-8; it must turn into U+FFFD, the bytes ef bf bd, instead of
    // making the serialiser throw.
    review_issues[0].title = "bad \xff byte";
    EXPECT_NO_THROW(record_hash());
    EXPECT_NE(record_text().find("bad \xef\xbf\xbd byte"), std::string::npos);
}

TEST_F(Signoff, OutOfRangeIterationsNeverVerify) {
    ReviewApprover a;
    a.name = "Ann";
    ASSERT_TRUE(set_approver_pin(a, "1"));
    // Just outside the accepted range of 1 to kMaxPinIterations at both ends. The key itself is
    // right, so the count alone causes the refusal.
    for (int32_t bad : {0, -1, kMaxPinIterations + 1}) {
        ReviewApprover b = a;
        b.pinIterations = bad;
        EXPECT_FALSE(approver_pin_matches(b, "1")) << bad;
    }
    ReviewApprover c = a;
    // Not hex digits and far too short; a malformed salt must give a plain mismatch.
    c.pinSalt = "zz";
    EXPECT_FALSE(approver_pin_matches(c, "1"));
}

}  // namespace
