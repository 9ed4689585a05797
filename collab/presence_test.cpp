// Presence: how often poses go out on a fake clock, received poses, and
// following the presenter (dragging the camera ends it except on a wall).

#include "collab/presence.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/session.h"
#include "render/camera.h"
#include "review/issues.h"
#include "review/records.h"

using nlohmann::json;

namespace {

// The functions under test keep their state in globals, so the fixture puts these back to their
// defaults both before and after each test. A test that changes another global has to add it to
// reset(), or its value leaks into the next test.
struct Presence : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        session_role = SessionRecord{};
        collab_session = CollabSession{};
        session_pointer_input = SessionPointerInput{};
        main_camera = ViewportCamera{};
        review_issues.clear();
        current_issue = -1;
    }
    // The times poses went out over `seconds` at 60 frames a second from
    // start, the camera moving or not.
    static std::vector<double> poses_over(double start, double seconds, bool moving) {
        std::vector<double> sent;
        for (int frame = 0; frame < int(seconds * 60.0); ++frame) {
            if (moving) main_camera.target.x += 0.01f;
            // The time is worked out from the frame number instead of being summed, so rounding
            // does not pile up. Five seconds are frames 0 to 299, the last one at start + 4.983.
            const double now = start + frame / 60.0;
            if (session_pose_step(now)) sent.push_back(now);
        }
        return sent;
    }
};

TEST_F(Presence, AStillCameraSendsOnePoseASecondAndAMovingOneAtMost15) {
    const std::vector<double> still = poses_over(100.0, 5.0, false);
    ASSERT_EQ(still.size(), 5u);  // the first frame always sends
    EXPECT_EQ(still[0], 100.0);
    for (size_t i = 1; i < still.size(); ++i) {
        // The gap is strictly more than a second, so frame 60, exactly 1.0 s after the first pose,
        // is too early and frame 61 sends. That puts poses at about 100, 101.017, 102.033, 103.05
        // and 104.067, which makes five.
        EXPECT_GT(still[i] - still[i - 1], 1.0);
        EXPECT_LT(still[i] - still[i - 1], 1.0 + 1.5 / 60.0);
    }
    const std::vector<double> moving = poses_over(105.0, 5.0, true);
    EXPECT_LE(moving.size(), 75u);
    // Sends fall on whole frames: 1/15 s is four frames and the gap must exceed it, so a send can
    // take five. 300 frames / 5 gives 60 poses, under the ceiling of 5 * 15 = 75.
    EXPECT_GE(moving.size(), 55u);
    for (size_t i = 1; i < moving.size(); ++i) EXPECT_GT(moving[i] - moving[i - 1], 1.0 / 15.0);
    // The laser switching on is a change too.
    collab_session.laser_on = 1;
    // The moving run ended at 109.983, so 110.1 is more than 1/15 s after any pose it sent and the
    // rate limit cannot hold this one back.
    EXPECT_TRUE(session_pose_step(110.1));
}

TEST_F(Presence, AReceivedPoseIsKeptAndABadOneLeavesTheCamera) {
    collab_session.my_id = 1;
    collab_session.participants[2].id = 2;
    // The ten numbers are the target, the view direction, the up vector and the distance.
    apply_pose_message(json::parse(R"({"cam":[1,2,3,0,0,1,0,1,0,4],"laser":[5,6,7]})"), 2);
    const CollabPeer& p = collab_session.participants[2];
    EXPECT_TRUE(p.has_camera);
    EXPECT_EQ(p.camera[2], 3.0f);
    EXPECT_EQ(p.camera[9], 4.0f);
    EXPECT_TRUE(p.laser_on);
    EXPECT_EQ(p.laser_point, glm::vec3(5, 6, 7));
    // One wrong element rejects all ten numbers, so camera[0] stays 1 instead of becoming 9. The
    // laser is handled apart from the camera: a message without one switches it off.
    apply_pose_message(json::parse(R"({"cam":[9,2,3,0,0,1,0,1,0,"far"]})"), 2);
    EXPECT_EQ(p.camera[0], 1.0f);
    EXPECT_FALSE(p.laser_on);
    // Nobody by that number: nothing is added.
    apply_pose_message(json::parse(R"({"cam":[1,2,3,0,0,1,0,1,0,4]})"), 7);
    // count() is used because operator[] would itself insert the entry.
    EXPECT_EQ(collab_session.participants.count(7), 0u);
}

TEST_F(Presence, FollowingMovesTowardsThePresenterAndADragEndsItExceptOnAWall) {
    collab_session.my_id = 2;
    collab_session.presenter_id = 1;
    CollabPeer presenter;
    presenter.id = 1;
    presenter.has_camera = 1;
    const float pose[10] = {8, 0, 0, 0, 0, -1, 0, 1, 0, 9};
    std::copy(pose, pose + 10, presenter.camera);
    collab_session.participants[1] = presenter;
    session_role.follow_presenter = true;
    main_camera.distance = 5.0f;
    session_following_step();
    // One step covers a quarter of the way: 0 + (8 - 0) / 4 = 2 for the target and 5 + (9 - 5) / 4
    // = 6 for the distance.
    EXPECT_NEAR(main_camera.target.x, 2.0f, 1e-4f);
    EXPECT_NEAR(main_camera.distance, 6.0f, 1e-4f);
    // At that rate the remaining 6 units shrink by 0.75^80, about 1e-10, far below the tolerance.
    for (int i = 0; i < 80; ++i) session_following_step();
    EXPECT_NEAR(main_camera.target.x, 8.0f, 1e-3f);
    EXPECT_NEAR(main_camera.direction.z, -1.0f, 1e-3f);

    // The drag stays on for both steps, so only the wall flag differs. The wall case has to come
    // first, because the other one clears follow_presenter.
    main_camera.orbiting = true;
    session_role.wall = true;
    session_following_step();
    EXPECT_TRUE(session_role.follow_presenter);
    session_role.wall = false;
    session_following_step();
    EXPECT_FALSE(session_role.follow_presenter);
}

TEST_F(Presence, TheFollowerOpensThePresentersIssueOnceItIsHere) {
    collab_session.my_id = 2;
    collab_session.presenter_id = 1;
    session_role.follow_presenter = true;
    collab_session.presenter_item_uid = 44;
    session_following_step();  // not here yet
    // An issue that has not arrived is not marked as opened, which lets a later step still open
    // it.
    EXPECT_EQ(collab_session.opened_item_uid, 0u);
    ReviewIssue issue;
    issue.uid = 44;
    issue.title = "Crack";
    review_issues.push_back(issue);
    session_following_step();
    EXPECT_EQ(collab_session.opened_item_uid, 44u);
    EXPECT_EQ(current_issue, 0);
    collab_session.presenter_item_uid = 0;
    session_following_step();
    EXPECT_EQ(collab_session.opened_item_uid, 0u);
}

TEST_F(Presence, ThePresenterAnnouncesTheIssueOnlyWhenItChanges) {
    collab_session.my_id = 1;
    collab_session.presenter_id = 1;
    ReviewIssue issue;
    issue.uid = 5;
    review_issues.push_back(issue);
    current_issue = 0;
    session_current_issue_step();
    EXPECT_EQ(collab_session.sent_item_uid, 5u);
    current_issue = -1;
    session_current_issue_step();
    EXPECT_EQ(collab_session.sent_item_uid, 0u);
}

}  // namespace

namespace {

TEST(PresenceMarker, AFrustumOfEightEdgesAndAnUpBarScaledByTheViewersDistance) {
    CollabPeer p;
    const float pose[10] = {0, 0, 0, 0, 0, -1, 0, 1, 0, 10};  // eye at z = 10 looking down -z
    std::copy(pose, pose + 10, p.camera);
    std::vector<glm::vec3> seg = session_marker_segments(p, glm::vec3(0, 0, 60));
    ASSERT_EQ(seg.size(), 18u);
    // The viewer at z = 60 is 50 from the eye at z = 10, and two percent of that gives s = 1. The
    // points come in pairs: eight edges fill 0 to 15, the up bar 16 and 17, the laser 18 and 19.
    const float s = 0.02f * 50.0f;
    EXPECT_EQ(seg[0], glm::vec3(0, 0, 10));
    // The first corner: right 0.9 s and up 0.55 s, 1.6 s ahead of the eye.
    EXPECT_NEAR(seg[1].x, 0.9f * s, 1e-5f);
    EXPECT_NEAR(seg[1].y, 0.55f * s, 1e-5f);
    EXPECT_NEAR(seg[1].z, 10.0f - 1.6f * s, 1e-5f);
    EXPECT_NEAR(seg[16].y, 0.8f * s, 1e-5f);
    p.laser_on = 1;
    p.laser_point = glm::vec3(3, 0, 0);
    seg = session_marker_segments(p, glm::vec3(0, 0, 10));
    ASSERT_EQ(seg.size(), 20u);
    EXPECT_EQ(seg[19], glm::vec3(3, 0, 0));
    EXPECT_NEAR(seg[1].z, 10.0f - 1.6f * 0.0001f, 1e-6f);  // the smallest size at the viewer's own eye
}

}  // namespace
