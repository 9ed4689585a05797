/*
 * Tests that things placed in real-world coordinates keep their real-world place when the first
 * scan gives the scene an origin. The fixture fills the global scene lists with a site and things
 * placed about it, and connects move_scene_to_origin to the import hand-over. The tests then hand
 * over a made-up scan result, or call the move directly, and compare positions. The expected value
 * is the old position plus the old origin minus the new one, for things within 50,000 units of the
 * new origin.
 */
#include "document/scene_frame.h"

#include <gtest/gtest.h>

#include "analysis/digitize.h"
#include "analysis/section.h"
#include "document/import_completion.h"
#include "import/import.h"
#include "import/import_handover.h"
#include "media/procedures.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "review/records.h"
#include "scene/test_support.h"

namespace {

// The site: a model and everything placed about it, in the scene's frame
// while the scene has no origin (real-world coordinates). A second model,
// in coordinates of its own, lies near zero, far from the survey's.
const glm::vec3 kSite{637181.0f, 849390.5f, 411.5f};
// Seen from this origin kSite lies at (1, 0.5, 0.5). Both points are exact in float, whose step is
// 0.0625 near 849390, so the subtraction loses nothing.
const glm::dvec3 kScanOrigin{637180.0, 849390.0, 411.0};
const glm::vec3 kBy = glm::vec3(-kScanOrigin);

struct SceneFrame : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        clear();
        texture_buffer_limit_query = [] { return int64_t(0); };
        // The scan reaches the placed things through this hook, so it has to be set before
        // add_scan runs. TearDown takes it away again for the tests that follow.
        scene_origin_moving = move_scene_to_origin;

        SceneMesh site = make_model({-1}, {true});
        site.name = "site";
        // The site is placed by its base transform, the part that move_models changes.
        site.baseXf[3] = glm::vec4(kSite, 1.0f);
        site.trsPos = glm::vec3(0.0f, 0.0f, 0.25f);  // the user's own move stays his
        update_model_nodes(site);
        scene_models.push_back(site);
        // Its centre stays near zero, over a million units from kScanOrigin and so far past the
        // 50,000 limit; it must keep its coordinates.
        SceneMesh local = make_model({-1}, {true});
        local.name = "local";
        update_model_nodes(local);
        scene_models.push_back(local);

        MeasResult m;
        m.pts = {kSite, kSite + glm::vec3(1, 0, 0)};
        m.center = kSite;
        m.value = 1.0f;
        measurements.push_back(m);
        SceneCamera cam;
        cam.pos = kSite + glm::vec3(0, -5, 2);
        cam.target = kSite;
        scene_cameras.push_back(cam);
        SceneSound sound;
        sound.pos = kSite;
        scene_sounds.push_back(sound);
        SceneSpline spline;
        spline.pts = {kSite, kSite + glm::vec3(3, 0, 0)};
        // Any value but 0 will do: the move has to reset it so that the path is sampled again.
        spline.pathHash = 99;
        splines.push_back(spline);
        SpotLight light;
        light.pos = kSite + glm::vec3(0, 0, 4);
        light.aim = kSite;
        spotlights.push_back(light);
        digitize_paths.push_back(DigitizeFeature{"edge", "Layer 0", {kSite}, false, true});

        SavedView view;
        view.target = kSite;
        // The length of 2 checks that the normal is made unit length first. The distance then
        // becomes 411.5 - 411 = 0.5; with the raw normal it would be 411.5 - 822 = -410.5.
        view.plane_normal = glm::vec3(0, 0, 2);
        view.plane_dist = kSite.z;
        view.section_tool.normal = glm::vec3(0, 0, 1);
        // An offset or plane point other than zero marks the plane as placed. The box keeps its
        // start values here, so the same state also covers a box that must not move.
        view.section_tool.offset = kSite.z;
        view.section_tool.planePoint = kSite;
        saved_views.push_back(view);
        section_state = view.section_tool;
        ReviewIssue issue;
        issue.pos = kSite;
        issue.view = view;
        IssueComment comment;
        comment.hasView = true;
        comment.view = view;
        issue.comments.push_back(comment);
        review_issues.push_back(issue);
        Procedure procedure;
        ProcedureStep step;
        step.cam = true;
        step.camTarget = kSite;
        procedure.steps.push_back(step);
        procedures.push_back(procedure);

        main_camera.target = kSite;
        main_camera.eye = kSite + glm::vec3(0, -4, 3);
    }
    void TearDown() override {
        clear();
        scene_origin_moving = nullptr;
        SceneTest::TearDown();
    }
    // Runs before the fixture fills the lists as well as after the test, because the tests find
    // the site's entries at index 0.
    static void clear() {
        pending_scene_items.clear();
        scene_cameras.clear();
        scene_sounds.clear();
        splines.clear();
        spotlights.clear();
        digitize_paths.clear();
        saved_views.clear();
        section_state = SectionState{};
        review_issues.clear();
        procedures.clear();
    }
    // A point file sampled from the site, its origin the floor of its first point.
    static void add_scan() {
        // Handing the result over directly keeps file reading and import jobs out of the test. The
        // splats are already relative to r.origin, as the subtraction below shows.
        ImportResult r;
        r.path = "/site/scan.xyz";
        r.ok = true;
        r.kind = ImportKind::PointText;
        r.origin = kScanOrigin;
        r.splats = line_of_splats(4, kSite - glm::vec3(kScanOrigin));
        handle_import_result(r);
    }
};

// Compares by distance, so one limit covers all three axes. At survey-sized coordinates the float
// step is larger than the limit, and a value there has to match exactly.
void expect_at(const glm::vec3& got, const glm::vec3& want, const char* what) {
    EXPECT_LT(glm::length(got - want), 1e-3f) << what << ": (" << got.x << ", " << got.y << ", " << got.z << ")";
}

}  // namespace

TEST_F(SceneFrame, WhatWasPlacedBeforeTheFirstScanMovesIntoItsFrame) {
    add_scan();
    ASSERT_EQ(scene_origin, kScanOrigin);
    const glm::vec3 at = kSite + kBy;
    glm::vec3 lo, hi;
    model_world_bounds(scene_models[0], lo, hi);
    // The user's own move of 0.25 comes on top of the moved base transform, so it still shows in
    // the centre while trsPos is unchanged.
    expect_at((lo + hi) * 0.5f, at + glm::vec3(0, 0, 0.25f), "site model");
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0.0f, 0.0f, 0.25f));
    model_world_bounds(scene_models[1], lo, hi);
    expect_at((lo + hi) * 0.5f, glm::vec3(0.0f), "model in its own coordinates");

    struct Case {
        const char* what;
        glm::vec3 got, want;
    };
    // The second points of the measurement and the spline show that a list moves as a whole, not
    // just the first point that decides it.
    const Case cases[] = {
        {"measurement point", measurements[0].pts[0], at},
        {"second measurement point", measurements[0].pts[1], at + glm::vec3(1, 0, 0)},
        {"measurement centre", measurements[0].center, at},
        {"camera", scene_cameras[0].pos, at + glm::vec3(0, -5, 2)},
        {"camera target", scene_cameras[0].target, at},
        {"sound", scene_sounds[0].pos, at},
        {"spline", splines[0].pts[1], at + glm::vec3(3, 0, 0)},
        {"spotlight", spotlights[0].pos, at + glm::vec3(0, 0, 4)},
        {"spotlight aim", spotlights[0].aim, at},
        {"digitized feature", digitize_paths[0].pts[0], at},
        {"saved view", saved_views[0].target, at},
        {"view's section", saved_views[0].section_tool.planePoint, at},
        {"section", section_state.planePoint, at},
        {"issue pin", review_issues[0].pos, at},
        {"issue view", review_issues[0].view.target, at},
        {"comment view", review_issues[0].comments[0].view.target, at},
        {"procedure step camera", procedures[0].steps[0].camTarget, at},
        {"main camera", main_camera.target, at},
        {"main camera eye", main_camera.eye, at + glm::vec3(0, -4, 3)},
    };
    for (const Case& c : cases) expect_at(c.got, c.want, c.what);
    EXPECT_EQ(measurements[0].value, 1.0f);
    EXPECT_EQ(splines[0].pathHash, 0u);
    // Planes keep cutting through the same points.
    EXPECT_NEAR(saved_views[0].plane_dist, at.z, 1e-3f);
    EXPECT_NEAR(saved_views[0].section_tool.offset, at.z, 1e-3f);
    EXPECT_NEAR(section_state.offset, at.z, 1e-3f);
    // The box was never placed: it keeps the values the tool fits it from.
    EXPECT_EQ(section_state.boxCentre, glm::vec3(0.0f));
}

TEST_F(SceneFrame, ASectionNeverPlacedStaysUnplacedNearTheSurveysZero) {
    // Zero is only about 2,824 units from the origin used below, so distance alone would let this
    // section move. Its start values are what must hold it back.
    section_state = SectionState{};
    SectionState box;
    box.mode = 1;
    box.boxCentre = glm::vec3(2.0f, 1.0f, 0.5f);
    saved_views[0].section_tool = box;
    // move_view leaves the whole view alone when its target is too far off. With the target still
    // at kSite, the box would never be reached.
    saved_views[0].target = box.boxCentre;
    move_scene_to_origin(glm::dvec3(0.0), glm::dvec3(2480.0, 1350.0, 40.0));
    EXPECT_EQ(section_state.offset, 0.0f);
    EXPECT_EQ(section_state.planePoint, glm::vec3(0.0f));
    // The box centre differs from its start value, so it counts as placed: 2 - 2480 = -2478, 1 -
    // 1350 = -1349 and 0.5 - 40 = -39.5.
    EXPECT_EQ(saved_views[0].section_tool.boxCentre, glm::vec3(-2478.0f, -1349.0f, -39.5f));
}

TEST_F(SceneFrame, ADocumentStillLoadingAndASecondScanMoveNothing) {
    // A waiting entry makes the scene look like a document in the middle of its load.
    pending_scene_items.push_back(nlohmann::json::object());
    add_scan();
    expect_at(measurements[0].pts[0], kSite, "measurement while a document loads");
    pending_scene_items.clear();

    // Once the scene has its origin, another scan is placed in that frame.
    clear_scene_clouds();
    add_scan();
    // Read after this scan, so the last check measures the effect of the second one alone.
    const glm::vec3 at = measurements[0].pts[0];
    ImportResult second;
    second.path = "/site/more.xyz";
    second.ok = true;
    second.kind = ImportKind::PointText;
    // Five units off in x, so a scan that wrongly replaced the scene's origin would show in the
    // comparison with kScanOrigin.
    second.origin = kScanOrigin + glm::dvec3(5.0, 0.0, 0.0);
    second.splats = line_of_splats(3);
    handle_import_result(second);
    EXPECT_EQ(scene_origin, kScanOrigin);
    expect_at(measurements[0].pts[0], at, "measurement after a second scan");
}
