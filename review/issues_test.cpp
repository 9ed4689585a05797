/*
 * Checks the issue operations through the global review state they work on: the tests set up
 * issues, call an operation and read back the issue list, the current issue, the pending picture,
 * the selection or the toast. The fixture clears that state before and after each test and fixes
 * the user name, since authorship and the Mine filter depend on it. Statuses are sometimes stored
 * directly to reach a starting point, while the blocker and decision tests go through the real
 * calls to see what these refuse.
 */
#include "review/issues.h"

#include <gtest/gtest.h>

#include "platform/status_message.h"
#include "review/review.h"
#include "scene/test_support.h"

namespace {

struct Issues : SceneTest {
    std::string saved_user;
    void SetUp() override {
        SceneTest::SetUp();
        saved_user = user_name;
        user_name = "ann";
        clear_review_state();
    }
    void TearDown() override {
        clear_review_state();
        user_name = saved_user;
        SceneTest::TearDown();
    }
    // Stores the status directly, so add(2) gives a Resolved issue with no summary, outcome or
    // system comment, which request_issue_status would not allow.
    static int32_t add(int32_t status = 0) {
        const int32_t i = create_issue(glm::vec3(0.0f), MeasAnchor{});
        review_issues[size_t(i)].status = status;
        return i;
    }
};

TEST_F(Issues, NumbersAreNeverReusedAndTitlesFollowThem) {
    const int32_t first = add();
    EXPECT_EQ(review_issues[0].number, 1);
    EXPECT_EQ(review_issues[0].title, "Issue 1");
    EXPECT_EQ(review_issues[0].view.name, "Issue 1");
    EXPECT_EQ(review_issues[0].author, "ann");
    EXPECT_EQ(review_issues[0].date.size(), 16u);
    EXPECT_EQ(current_issue, first);
    EXPECT_EQ(pending_issue_thumbnail, first);
    EXPECT_TRUE(scene_modified);
    delete_issue(first);
    EXPECT_TRUE(review_issues.empty());
    // The list is empty again, yet the number comes from a counter, so index 0 now holds number 2.
    add();
    EXPECT_EQ(review_issues[0].number, 2);
    EXPECT_EQ(review_issues[0].title, "Issue 2");
}

TEST_F(Issues, BlockersAreUnresolvedIssuesThatStillExist) {
    // Twelve issues give both a number that needs padding (index 2 is 03) and one with two digits
    // (index 11 is 12). The reference below is taken after the last add, as growing the list may
    // move its issues.
    for (int i = 0; i < 12; ++i) add();
    ReviewIssue& target = review_issues[0];
    target.blockedBy = {review_issues[2].uid, review_issues[11].uid, 12345u};
    EXPECT_TRUE(issue_blocked(target));
    EXPECT_EQ(issue_blockers_text(target), "03, 12");
    EXPECT_EQ(request_issue_status(0, 2), StatusRequest::blocked);
    EXPECT_EQ(toast_text, "Blocked by 03, 12 - resolve that first");
    EXPECT_EQ(review_issues[0].status, 0);
    review_issues[11].status = 2;
    EXPECT_EQ(issue_blockers_text(review_issues[0]), "03");
    // Index 2 is number 03. Its uid stays in blockedBy but now names nothing, and number 12 is
    // already Resolved, so the next request gets as far as the decision.
    delete_issue(2);
    EXPECT_FALSE(issue_blocked(review_issues[0])) << "a deleted blocker blocks nothing";
    EXPECT_EQ(request_issue_status(0, 2), StatusRequest::needs_decision);
}

TEST_F(Issues, DecisionsNeedASummaryAndAcceptedWithActionsAnAction) {
    add();
    review_session.modelRevision = "C";
    EXPECT_FALSE(record_decision(0, 0, "")) << "no summary";
    EXPECT_FALSE(record_decision(0, 1, "fix it")) << "no action yet";
    EXPECT_FALSE(raise_issue_action(0, "Move valve", "", "Friday")) << "an action needs an owner";
    ASSERT_TRUE(raise_issue_action(0, "Move valve", "bob", "Friday"));
    EXPECT_EQ(review_session.actions[0].itemUid, review_issues[0].uid);
    review_issues[0].revisionFlag = true;
    ASSERT_TRUE(record_decision(0, 1, "fix it"));
    const ReviewIssue& i = review_issues[0];
    EXPECT_EQ(i.status, 2);
    EXPECT_EQ(i.outcome, 1);
    EXPECT_EQ(i.decisionRevision, "C");
    EXPECT_FALSE(i.revisionFlag);
    ASSERT_EQ(i.comments.size(), 1u);
    EXPECT_TRUE(i.comments[0].system);
    EXPECT_EQ(i.comments[0].body, "Marked complete - Accepted, with actions");
}

TEST_F(Issues, ReopeningAddsOneReopenedAndKeepsTheDecision) {
    add();
    ASSERT_TRUE(record_decision(0, 2, "no"));
    // Leaving Resolved (2 to 1) adds "Reopened"; the step from 1 to 0 starts from an issue that is
    // not Resolved and adds nothing. With the completion comment that makes two.
    EXPECT_EQ(request_issue_status(0, 1), StatusRequest::changed);
    EXPECT_EQ(request_issue_status(0, 0), StatusRequest::changed);
    const ReviewIssue& i = review_issues[0];
    ASSERT_EQ(i.comments.size(), 2u);
    EXPECT_EQ(i.comments[1].body, "Reopened");
    EXPECT_TRUE(i.comments[1].system);
    EXPECT_EQ(i.outcome, 2);
    EXPECT_EQ(i.decisionSummary, "no");
    EXPECT_EQ(i.status, 0);
}

TEST_F(Issues, FilterModes) {
    add(0);
    add(1);
    add(2);
    review_issues[1].assignee = "ann";
    struct Case {
        uint32_t mode;
        const char* user;
        std::vector<bool> passes;
    };
    // Index 1 is the one issue assigned to ann. With an empty user, mode 5 passes nothing,
    // although issues 0 and 2 have an empty assignee that would compare equal; the unknown mode 9
    // acts as All.
    const Case cases[] = {
        {0, "ann", {true, true, true}},   {1, "ann", {true, false, false}}, {2, "ann", {false, true, false}},
        {3, "ann", {false, false, true}}, {4, "ann", {true, true, false}},  {5, "ann", {false, true, false}},
        {5, "", {false, false, false}},   {9, "ann", {true, true, true}},
    };
    for (const Case& c : cases) {
        issue_filter_mode = c.mode;
        user_name = c.user;
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(issue_passes_filter(i), c.passes[size_t(i)]) << c.mode << " " << i;
    }
    EXPECT_FALSE(issue_passes_filter(3));
    issue_filter_mode = 0;
}

TEST_F(Issues, PinningAPartAnchorsToTheFirstInstanceOfItsSubtree) {
    // node 0 a group with children 1 (a group) and 2; node 1's child 3 has geometry.
    SceneMesh m = make_model({-1, 0, 0, 1}, {false, false, true, true});
    scene_models.push_back(m);
    const int32_t first_instance = scene_models[0].hierarchy[3].instance;
    // The selected group has no geometry of its own. Node 2 has some and a lower index than node
    // 3, but node 3 comes first depth first, through child 1, so its instance is the one to
    // expect.
    selection = ItemRef{ItemKind::part, 0, 0, item_stamp};
    ASSERT_TRUE(pin_issue_to_selection());
    const ReviewIssue& i = review_issues.back();
    EXPECT_EQ(i.anchor.kind, 2u);
    EXPECT_EQ(i.anchor.object, 0);
    EXPECT_EQ(i.anchor.inst, first_instance);
    EXPECT_EQ(selection.kind, ItemKind::part) << "the anchored part is selected";
    EXPECT_EQ(selection.node, 3);

    selection = ItemRef{ItemKind::model, 0, -1, item_stamp};
    ASSERT_TRUE(pin_issue_to_selection());
    EXPECT_EQ(review_issues.back().anchor.kind, 0u) << "a whole model gives no anchor";

    selection = ItemRef{};
    const size_t before = review_issues.size();
    EXPECT_FALSE(pin_issue_to_selection());
    EXPECT_EQ(review_issues.size(), before);
}

TEST_F(Issues, AnchorsOutOfRangeSelectNothing) {
    make_layers({2});
    selection = ItemRef{ItemKind::cloud, 0, -1, item_stamp};
    // In turn: a layer past the end, a mesh with no model loaded, a negative layer and a kind
    // other than 1 or 2.
    for (const MeasAnchor& a : {MeasAnchor{1, 5, -1, {}}, MeasAnchor{2, 3, 0, {}}, MeasAnchor{1, -1, -1, {}}, MeasAnchor{3, 0, 0, {}}}) {
        apply_issue_anchor(a);
        EXPECT_EQ(selection.kind, ItemKind::cloud);
        EXPECT_EQ(selection.object, 0);
    }
    go_to_issue(7);
    EXPECT_EQ(current_issue, 7);
}

// A capture waiting for an issue follows that issue when an earlier one is
// deleted, and is dropped with its own issue or when it points past the end.
TEST_F(Issues, DeletingMovesOrDropsAPendingPicture) {
    struct Case {
        int32_t pending;
        int32_t deleted;
        int32_t after;
    };
    const Case cases[] = {{2, 0, 1}, {1, 1, -1}, {0, 2, 0}, {-1, 1, -1}, {7, 0, -1}};
    for (const Case& c : cases) {
        clear_review_state();
        add();
        add();
        add();
        // Set after the adds, because each add points the pending picture at its own issue.
        pending_issue_thumbnail = c.pending;
        delete_issue(c.deleted);
        EXPECT_EQ(pending_issue_thumbnail, c.after) << c.pending << " after deleting " << c.deleted;
        EXPECT_EQ(current_issue, -1);
    }
}

TEST_F(Issues, CommentsRepliesViewsAndAuthors) {
    add();
    review_issues[0].author = "cy";
    EXPECT_FALSE(post_issue_comment(0, "", 0));
    attach_comment_view();
    EXPECT_TRUE(comment_view_attached);
    EXPECT_NE(review_view_thumbnail(), nullptr);
    ASSERT_TRUE(post_issue_comment(0, "@bob, please check", 0));
    EXPECT_FALSE(comment_view_attached);
    const IssueComment& top = review_issues[0].comments[0];
    EXPECT_TRUE(top.hasView);
    EXPECT_EQ(top.view.name, "View");
    EXPECT_EQ(top.author, "ann");
    user_name = "";
    ASSERT_TRUE(post_issue_comment(0, "@bobby", review_issues[0].comments[0].uid));
    EXPECT_EQ(review_issues[0].comments[1].author, "cy") << "no user: the issue's author";
    EXPECT_EQ(review_issues[0].comments[1].parentId, review_issues[0].comments[0].uid);
    // The comma ends the name in "@bob,", so bob is mentioned; bo is only the start of a longer
    // name in both comments and does not count.
    EXPECT_TRUE(issue_mentions(review_issues[0], "bob"));
    EXPECT_FALSE(issue_mentions(review_issues[0], "bo"));
    EXPECT_FALSE(issue_mentions(review_issues[0], ""));
    review_issues[0].assignee = "dee";
    // user_name is empty by now: ann comes from the first comment, cy from the issue and its
    // reply, dee from the assignee. Being mentioned does not make bob an author.
    EXPECT_EQ(collect_issue_authors(), (std::vector<std::string>{"ann", "cy", "dee"}));

    std::string composer;
    insert_mention(composer, "ann");
    EXPECT_EQ(composer, "@ann ");
    composer = "hi";
    insert_mention(composer, "ann");
    EXPECT_EQ(composer, "hi @ann ");
    // Appending " @ann " would give 2052 bytes; the cut leaves room for the space alone.
    composer = std::string(2046, 'x');
    insert_mention(composer, "ann");
    EXPECT_EQ(composer.size(), 2047u);
}

TEST_F(Issues, PinsFollowTheirAnchorsAndRemovedItems) {
    make_layers({2, 2, 2});
    review_issues.resize(3);
    review_issues[0].anchor = MeasAnchor{1, 0, -1, {}};
    review_issues[1].anchor = MeasAnchor{1, 1, -1, {}};
    review_issues[2].anchor = MeasAnchor{1, 2, -1, {}};
    // Layer 1 goes: the anchor to 0 stays, the one to 1 becomes kind 0, and the one to 2 moves
    // down to 1, the index that layer takes after the removal.
    remove_issue_pin_references(1, 1);
    EXPECT_EQ(review_issues[0].anchor.object, 0);
    EXPECT_EQ(review_issues[1].anchor.kind, 0u);
    EXPECT_EQ(review_issues[2].anchor.object, 1);
    glm::vec3 pin;
    int32_t status = -1;
    review_issues[2].status = 1;
    ASSERT_NE(review_issue_thumbnail(2, pin, status), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(review_issue_thumbnail(3, pin, status), nullptr);
}

}  // namespace
