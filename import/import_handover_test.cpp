/*
 * Checks the hand-over by building small import results by hand, passing them to
 * load_splats_into_scene, add_imported_mesh, add_imported_cloud or clear_scene_clouds, and reading
 * the global scene state they leave. One fixture swaps the mesh upload for a stub, the other pins
 * the texture-buffer limit, so these steps do not ask the graphics card. Layers, models, folders,
 * camera, stamps and the status text are all globals, so a test that runs several cases resets
 * them before each one. Where a counter or mark is compared, it is read or set after that set-up
 * and just before the call.
 */
#include "import/import_handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/point_edit.h"
#include "analysis/section.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "scene/folders.h"
#include "scene/test_support.h"
#include "survey/calibration.h"
#include "survey/coord_systems.h"
#include "survey/survey.h"
#include "import/gltf_import.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/temp_dir.h"

namespace {

// The two stubs leave the layer as it is and only report an outcome, which is all the hand-over
// needs to choose between adding a model and giving up.
bool upload_ok(MeshLayer&, const MeshModel&) { return true; }
bool upload_fails(MeshLayer&, const MeshModel&) { return false; }

// The base set-up runs first and the base tear-down last, so the scene they manage exists while
// this fixture clears the lists and swaps the upload.
struct Handover : SceneTest {
    bool (*saved_upload)(MeshLayer&, const MeshModel&) = nullptr;
    void SetUp() override {
        SceneTest::SetUp();
        // Saved before the stub goes in; read after it, TearDown would put the stub back instead
        // of the upload that was there.
        saved_upload = mesh_layer_upload;
        scene_folders.clear();
        pending_scene_items.clear();
        mesh_layer_upload = &upload_ok;
        // Framing tests compare the camera after a load, so none may start from the view an
        // earlier test left.
        main_camera = ViewportCamera{};
    }
    void TearDown() override {
        scene_folders.clear();
        pending_scene_items.clear();
        mesh_layer_upload = saved_upload;
        SceneTest::TearDown();
    }
};

// Builds a result with values that can be told apart afterwards: source_points is twice the splat
// count, so 4 splats report 8 and a mix-up of the two counts shows, and the origin is not zero, so
// it differs from that of a cleared scene. The first splat sits at (0, 0, 2), which the one-splat
// framing test relies on.
ImportResult cloud_result(ImportKind kind, size_t n, bool replace, const std::string& path = "/scans/site.ply") {
    ImportResult r;
    r.path = path;
    r.kind = kind;
    r.ok = true;
    r.open_as_scene = replace;
    r.splats = line_of_splats(n, glm::vec3(0.0f, 0.0f, 2.0f));
    r.origin = glm::dvec3(5.0, 6.0, 7.0);
    r.source_points = n * 2;
    return r;
}

// The tools that worked on the old points and the georeference in effect for
// them: what a new scan starts with, whether it replaces the scene or is the
// first cloud beside models.
void set_tools_on_old_points() {
    // Each value set from here on differs from the one the test expects after a load, so a reset
    // that was skipped shows up. The cylinder is set too, because its state has to survive.
    point_edit_mode = point_brush_on = true;
    crop_box_on = crop_plane_on = crop_cyl_on = true;
    crop_box_center = glm::vec3(4.0f);
    crop_box_size = glm::vec3(0.5f);
    crop_box_euler = glm::vec3(10.0f, 20.0f, 30.0f);
    crop_plane_normal = glm::vec3(1.0f, 0.0f, 0.0f);
    crop_plane_offset = 3.0f;
    crop_cyl_radius = 7.0f;
    brush_strokes = {{0, 1}, {2}};
    current_brush_stroke = {3};
    calibrate_mode = 1;
    calibration.pairs.resize(2);
    // Together these make export_epsg_code answer 32632: 32600 for the northern UTM zones plus
    // zone 32. The test asserts that code before the load, so the 0 it expects afterwards is known
    // to come from the load.
    georeferenced = true;
    coord_system = 1;
    utm_zone = 32;
    utm_north = true;
}

TEST_F(Handover, NewPointsResetTheToolsOfTheOldPointsAndTheGeoreference) {
    struct Case {
        bool replace;
        bool models;  // a model is in the scene already
    } cases[] = {{true, false}, {false, false}, {false, true}};
    for (const Case& c : cases) {
        // Without this the second case would still find the first case's cloud, and would no
        // longer be a first cloud in an empty scene.
        reset_scene_globals();
        if (c.models) scene_models.push_back(make_model({-1}, {true}));
        set_tools_on_old_points();
        ASSERT_EQ(export_epsg_code(), 32632u);
        // The same flag goes into the result and into the call, as it does in the other tests that
        // load splats by case.
        ImportResult r = cloud_result(ImportKind::PointPly, 3, c.replace);
        load_splats_into_scene(r, c.replace);
        SCOPED_TRACE(testing::Message() << "replace " << c.replace << ", models " << c.models);
        EXPECT_FALSE(point_edit_mode);
        EXPECT_FALSE(point_brush_on);
        EXPECT_FALSE(crop_box_on);
        EXPECT_FALSE(crop_plane_on);
        EXPECT_TRUE(crop_cyl_on) << "the cylinder keeps its state";
        EXPECT_EQ(crop_cyl_radius, 7.0f);
        EXPECT_EQ(crop_box_center, glm::vec3(0.0f));
        EXPECT_EQ(crop_box_size, glm::vec3(2.0f));
        EXPECT_EQ(crop_box_euler, glm::vec3(0.0f));
        EXPECT_EQ(crop_plane_normal, glm::vec3(0.0f, 0.0f, 1.0f));
        EXPECT_EQ(crop_plane_offset, 0.0f);
        EXPECT_TRUE(brush_strokes.empty());
        EXPECT_TRUE(current_brush_stroke.empty());
        EXPECT_EQ(calibrate_mode, 0);
        EXPECT_TRUE(calibration.pairs.empty());
        EXPECT_FALSE(georeferenced);
        EXPECT_EQ(export_epsg_code(), 0u) << "the new scan's GeoTIFF would carry the old code";
        // No point of the new scan counts as outside a box left from the old one.
        EXPECT_EQ(crop_box_outside_count(), 0);
    }
    // Nothing to load changes nothing.
    set_tools_on_old_points();
    // The result is marked ok and asks to replace the scene, yet has no splats. The tools must
    // stay as they are, so the check for an empty result has to come before any reset.
    ImportResult empty = cloud_result(ImportKind::PointPly, 0, true);
    load_splats_into_scene(empty, true);
    EXPECT_TRUE(point_edit_mode);
    EXPECT_TRUE(point_brush_on);
    EXPECT_TRUE(crop_box_on);
    EXPECT_TRUE(georeferenced);
    EXPECT_EQ(brush_strokes.size(), 2u);
    // The empty load left every tool switched on, so they are switched off by hand for the tests
    // that follow.
    point_edit_mode = point_brush_on = crop_box_on = crop_plane_on = crop_cyl_on = georeferenced = false;
    brush_strokes.clear();
    current_brush_stroke.clear();
    leave_calibrate_tool();
    coord_system = 0;
    utm_zone = 0;
}

// Clearing the clouds (a document about to load) drops the strokes too.
TEST_F(Handover, ClearingTheCloudsDropsTheBrushStrokes) {
    brush_strokes = {{0, 1}};
    current_brush_stroke = {2};
    clear_scene_clouds();
    EXPECT_TRUE(brush_strokes.empty());
    EXPECT_TRUE(current_brush_stroke.empty());
}

// Makes a tree of three nodes, a root without geometry and two children with it, hence "2 parts"
// in the status line. Only the MeshModel is handed on; the SceneMesh around it is dropped here, so
// add_imported_mesh has to build the per-node and per-part lists itself. The bounds are a unit
// cube around centre, which places the model relative to the scene origin.
ImportResult mesh_result(const std::string& path, bool replace, glm::vec3 centre = glm::vec3(0.0f)) {
    SceneMesh m = make_model({-1, 0, 0}, {false, true, true});
    m.model->boundsMin = centre - glm::vec3(0.5f);
    m.model->boundsMax = centre + glm::vec3(0.5f);
    m.model->triangleCount = 4;
    ImportResult r;
    r.path = path;
    r.kind = ImportKind::Gltf;
    r.ok = true;
    r.open_as_scene = replace;
    r.mesh = m.model;
    return r;
}

TEST_F(Handover, ReplacingSplatsLeaveOneCloudAndNoModelOrFolder) {
    // An entry in pending_scene_items stands for a document that is still loading. Its folders
    // must then outlive the replacement, while the models go in both cases.
    for (bool pending : {false, true}) {
        reset_scene_globals();
        scene_models.push_back(make_model({-1}, {true}));
        scene_models.push_back(make_model({-1}, {true}));
        scene_folders.assign(3, SceneFolder{});
        // Five splats in two layers, so the four expected afterwards can only be the imported
        // ones.
        make_layers({2, 3});
        scene_modified = true;
        pending_scene_items.clear();
        if (pending) pending_scene_items.push_back(nlohmann::json::object());
        // Taken after the set-up, so a higher stamp at the end is the work of the load alone.
        const uint32_t stamp = item_stamp;
        ImportResult r = cloud_result(ImportKind::SplatPly, 4, true);
        load_splats_into_scene(r, true);
        ASSERT_EQ(scene_clouds.size(), 1u);
        EXPECT_TRUE(scene_models.empty());
        EXPECT_EQ(scene_folders.size(), pending ? 3u : 0u);
        EXPECT_EQ(main_splat_renderer.store.splats.size(), 4u);
        EXPECT_EQ(scene_clouds[0].name, "site");
        EXPECT_EQ(scene_clouds[0].splatCount, 4u);
        EXPECT_EQ(scene_clouds[0].sourcePoints, 8u);
        EXPECT_STREQ(cloud_kind_text(scene_clouds[0].kind), "splats");
        EXPECT_EQ(scene_origin, glm::dvec3(5.0, 6.0, 7.0));
        EXPECT_EQ(scan_name, "/scans/site.ply");
        EXPECT_FALSE(scene_modified);
        EXPECT_GT(item_stamp, stamp);
        EXPECT_EQ(active_cloud_index, 0);
        EXPECT_EQ(active_model_index, -1);
        // The deletion mask must have one bit for each splat of the new store, not for the five
        // before.
        EXPECT_EQ(deleted_point_mask.bits, 4u);
    }
}

TEST_F(Handover, FirstCloudBesideEditedModelKeepsModelCameraAndUnsavedMark) {
    scene_models.push_back(make_model({-1}, {true}));
    scene_modified = true;
    // A position no framing would give by chance, so an unchanged eye shows that the load left the
    // view alone.
    main_camera.eye = glm::vec3(1.0f, 2.0f, 3.0f);
    const ViewportCamera before = main_camera;
    ImportResult r = cloud_result(ImportKind::PointPly, 5, false);
    load_splats_into_scene(r, false);
    EXPECT_EQ(scene_clouds.size(), 1u);
    EXPECT_EQ(scene_models.size(), 1u);
    EXPECT_TRUE(scene_modified);
    EXPECT_EQ(main_camera.eye, before.eye);
    EXPECT_EQ(main_camera.direction, before.direction);
}

TEST_F(Handover, FramingDirectionByKindAndSmallestRadius) {
    // Both are unit vectors at right angles with the same horizontal heading. The view looks down
    // at about 49 degrees, since its z is -0.7547, the sine of that angle.
    const glm::vec3 d = oblique_view_direction();
    expect_vec_near(d, glm::vec3(0.3522082f, 0.5534701f, -0.7547319f), 1e-6f);
    expect_vec_near(oblique_view_up(), glm::vec3(0.405197f, 0.636738f, 0.656033f), 1e-5f);
    EXPECT_NEAR(glm::dot(d, oblique_view_up()), 0.0f, 1e-6f);

    ImportResult points = cloud_result(ImportKind::PointText, 10, true);
    load_splats_into_scene(points, true);
    expect_vec_near(main_camera.direction, d, 1e-6f);
    // The eye lies behind the target along the view direction, at the framing distance; setting
    // the direction without moving the eye would break this.
    expect_vec_near(main_camera.eye, main_camera.target - d * main_camera.distance, 1e-4f);

    // One splat: the radius floor makes a 0.02 box; the splat file keeps
    // the framing's own direction.
    ImportResult one = cloud_result(ImportKind::SplatPly, 1, true);
    load_splats_into_scene(one, true);
    ViewportCamera expected;
    // With one splat at (0, 0, 2) the mean is that splat and the spread is 0, so the floor of 0.01
    // sets the box: z runs from 1.99 to 2.01. The expected view comes from the same framing
    // function, so only the choice of box and direction is under test.
    frame_camera_on_box(expected, glm::vec3(-0.01f, -0.01f, 1.99f), glm::vec3(0.01f, 0.01f, 2.01f));
    expect_vec_near(main_camera.direction, expected.direction, 1e-6f);
    expect_vec_near(main_camera.target, expected.target, 1e-6f);
    EXPECT_NEAR(main_camera.distance, expected.distance, 1e-5f);
}

// The framing takes the mean and the distance within which nine tenths of
// the splats lie, over a cloud large enough to be worked through on several
// cores: pairs of splats at -d and +d along x around a centre, at distinct
// distances, so the mean is the centre and the distance is the d at rank
// 9n/10.
TEST_F(Handover, FramingTakesTheDistanceOfNineTenthsOfTheSplats) {
    // Starts with no splats; the loop below fills the set, 300,000 in all.
    ImportResult r = cloud_result(ImportKind::SplatPly, 0, true);
    const size_t pairs = 150000;
    const glm::vec3 centre(4.0f, -2.0f, 1.0f);
    std::vector<float> distances;
    for (size_t i = 0; i < pairs; ++i) {
        // Distinct distances in a shuffled order (i * 7919 runs through every residue).
        const float d = 0.001f * float((i * 7919) % pairs + 1);
        SplatRecord a, b;
        a.position = centre + glm::vec3(d, 0, 0);
        b.position = centre - glm::vec3(d, 0, 0);
        r.splats.splats.push_back(a);
        r.splats.splats.push_back(b);
        // Measured from the stored positions, not taken as d, because adding the centre rounds in
        // float and the load sees only the rounded positions.
        distances.push_back(glm::length(a.position - centre));
        distances.push_back(glm::length(b.position - centre));
    }
    load_splats_into_scene(r, true);
    std::sort(distances.begin(), distances.end());
    // Index 270,000 of 300,000. Each distance occurs twice, so this is the 135,001st distinct one,
    // about 135.001 units; the largest is 150.
    const float radius = distances[distances.size() * 9 / 10];
    ViewportCamera expected;
    frame_camera_on_box(expected, centre - glm::vec3(radius), centre + glm::vec3(radius));
    expect_vec_near(main_camera.target, expected.target, 1e-4f);
    EXPECT_NEAR(main_camera.distance, expected.distance, 1e-3f);
}

TEST_F(Handover, EmptyResultChangesNothing) {
    make_layers({3});
    ImportResult r;
    r.path = "/x.ply";
    // Asks for a replacement, the case in which clearing the scene too early would lose the three
    // splats.
    load_splats_into_scene(r, true);
    EXPECT_EQ(scene_clouds.size(), 1u);
    EXPECT_EQ(main_splat_renderer.store.splats.size(), 3u);
}

TEST_F(Handover, ModelsAreNamedAfterTheFileUniquely) {
    // All three imports use the same path, so the second and third names have to get a number.
    const char* names[] = {"pump", "pump (2)", "pump (3)"};
    for (const char* name : names) {
        ImportResult r = mesh_result("/cad/pump.glb", false);
        add_imported_mesh(r);
        EXPECT_EQ(scene_models.back().name, name);
    }
    EXPECT_EQ(toast_text, "Loaded pump (3): 2 parts, 4 triangles");
    EXPECT_TRUE(scene_modified);
    EXPECT_EQ(active_model_index, 2);
    EXPECT_TRUE(active_is_model);
    const SceneMesh& m = scene_models.back();
    EXPECT_EQ(m.hierarchy.size(), 3u);
    // Edits are kept per node, so three entries with the root; textures and matrices are kept per
    // part, so two. Sizing one list by the other count would put the indices out of step.
    EXPECT_EQ(m.nodeEdits.size(), 3u);
    EXPECT_EQ(m.instanceTexture, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(m.instanceMatrix.size(), 2u);
    EXPECT_NE(m.layer, nullptr);
}

TEST_F(Handover, TexturesLeftOutAreNamedOnTheStatusLine) {
    ImportResult r = mesh_result("/cad/pump.glb", false);
    // The note is expected after the usual counts, joined by a semicolon, so the status line still
    // says that the model was loaded.
    r.mesh->loadNote = "2 textures not loaded (outside the model's folder)";
    add_imported_mesh(r);
    EXPECT_EQ(toast_text, "Loaded pump: 2 parts, 4 triangles; 2 textures not loaded (outside the model's folder)");
}

// A part's box and pivot sit where the file places the part, once: the
// importer hands over its boxes with the placement applied.
TEST_F(Handover, PartsOfAnImportedFileHaveTheirBoxesWhereTheyArePlaced) {
    TempDir dir;
    // Goes through the real importer, unlike the other model tests, because the placement is
    // applied there and must not be applied again by the hand-over.
    const std::string path = write_cube_parts_gltf(dir.path.string(), "parts", {{"A", 0, 0, 0}, {"B", 4, 0, 0}});
    std::string error;
    ImportResult r;
    r.path = path;
    r.kind = ImportKind::Gltf;
    r.mesh = import_gltf(path, error, nullptr);
    ASSERT_NE(r.mesh, nullptr) << error;
    r.ok = true;
    add_imported_mesh(r);
    ASSERT_EQ(scene_models.size(), 1u);
    const SceneMesh& m = scene_models[0];
    ASSERT_EQ(m.hierarchy.size(), 2u);
    // glTF's Y up becomes Z up; x stays.
    EXPECT_NEAR(m.nodePivot[1].x, 4.0f, 1e-5f);
    EXPECT_NEAR(m.nodePivot[0].x, 0.0f, 1e-5f);
    // Cube A is centred at 0 and B at 4, each 1 wide, so together they span -0.5 to 4.5. Placing B
    // twice would put it at 8 and make the span 9.
    EXPECT_NEAR(m.boundsMax.x - m.boundsMin.x, 5.0f, 1e-5f);
}

TEST_F(Handover, ModelNearTheSceneOriginMovesIntoItsFrame) {
    struct Case {
        double distance;
        bool translated;
    } cases[] = {{20000.0, true}, {80000.0, false}};
    for (const Case& c : cases) {
        reset_scene_globals();
        // The scene must hold something for its origin to count; the last part of this test shows
        // that an empty scene gives no translation.
        make_layers({2});
        scene_origin = glm::dvec3(100000.0, 0.0, 0.0);
        ImportResult r = mesh_result("/cad/part.glb", false, glm::vec3(float(100000.0 + c.distance), 0.0f, 0.0f));
        add_imported_mesh(r);
        ASSERT_EQ(scene_models.size(), 1u);
        // Column 3 of a glm matrix is the translation. The near model has its centre at 120,000,
        // and moving it by -100,000 puts it 20,000 from the scene's origin; the one at 180,000 is
        // too far away and keeps its coordinates.
        const float tx = scene_models[0].baseXf[3].x;
        EXPECT_EQ(tx, c.translated ? -100000.0f : 0.0f) << c.distance;
    }
    // Into an empty scene no translation, whatever the origin.
    reset_scene_globals();
    scene_origin = glm::dvec3(100000.0, 0.0, 0.0);
    ImportResult r = mesh_result("/cad/part.glb", false, glm::vec3(100000.0f, 0.0f, 0.0f));
    add_imported_mesh(r);
    EXPECT_EQ(scene_models[0].baseXf, glm::mat4(1.0f));
}

// At file scope because scene_origin_moving is a plain function pointer, and a lambda that
// captures a local list does not convert to one.
std::vector<std::pair<glm::dvec3, glm::dvec3>> origin_moves;

TEST_F(Handover, TheFirstCloudBesideAModelMovesTheSceneToItsOrigin) {
    scene_origin_moving = [](const glm::dvec3& from, const glm::dvec3& to) { origin_moves.push_back({from, to}); };
    // Only one combination moves the items: a cloud added beside a model, with no document loading
    // and a different origin. Opened as the scene, the cloud leaves no model to move.
    struct Case {
        const char* what;
        bool replace, pending;
        glm::dvec3 before;
        size_t moves;
    } cases[] = {{"added beside the model", false, false, glm::dvec3(0.0), 1},
                 {"opened as the scene", true, false, glm::dvec3(0.0), 0},
                 {"a document still loading", false, true, glm::dvec3(0.0), 0},
                 {"the origin the scene has", false, false, glm::dvec3(5.0, 6.0, 7.0), 0}};
    for (const Case& c : cases) {
        reset_scene_globals();
        origin_moves.clear();
        pending_scene_items.clear();
        if (c.pending) pending_scene_items.push_back(nlohmann::json::object());
        scene_models.push_back(make_model({-1}, {true}));
        scene_origin = c.before;
        ImportResult r = cloud_result(ImportKind::PointText, 3, c.replace);
        load_splats_into_scene(r, c.replace);
        // An assertion that stops the test, because the first entry is read just below and would
        // not exist after a missing call.
        ASSERT_EQ(origin_moves.size(), c.moves) << c.what;
        if (c.moves) {
            EXPECT_EQ(origin_moves[0], std::make_pair(c.before, r.origin)) << c.what;
        }
        // The scene takes the file's origin in every case, whether or not the items were moved.
        EXPECT_EQ(scene_origin, r.origin) << c.what;
    }
    // Unset again, so loads in later tests do not add to the list.
    scene_origin_moving = nullptr;
}

TEST_F(Handover, ReplacingModelTakesCloudsAndModelsAway) {
    make_layers({3});
    scene_models.push_back(make_model({-1}, {true}));
    // Not zero, so the zero expected below proves that opening a model as the scene drops the
    // origin of the clouds it replaces.
    scene_origin = glm::dvec3(1.0);
    ImportResult r = mesh_result("/cad/pump.glb", true);
    add_imported_mesh(r);
    EXPECT_TRUE(scene_clouds.empty());
    EXPECT_TRUE(main_splat_renderer.store.splats.empty());
    ASSERT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(scene_models[0].name, "pump");
    EXPECT_FALSE(scene_modified);
    EXPECT_EQ(scene_origin, glm::dvec3(0.0));
    expect_vec_near(main_camera.direction, oblique_view_direction(), 1e-6f);
}

TEST_F(Handover, FailedUploadKeepsThePreviousScene) {
    make_layers({3});
    scene_models.push_back(make_model({-1}, {true}));
    mesh_layer_upload = &upload_fails;
    // Replacing is the harder case: the upload has to succeed before anything old is removed, or a
    // failure would leave an empty scene.
    for (bool replace : {true, false}) {
        ImportResult r = mesh_result("/cad/pump.glb", replace);
        add_imported_mesh(r);
        EXPECT_EQ(toast_text, "Import failed: mesh shader / upload error");
        EXPECT_EQ(scene_clouds.size(), 1u);
        EXPECT_EQ(main_splat_renderer.store.splats.size(), 3u);
        ASSERT_EQ(scene_models.size(), 1u);
        // The name make_model gives, so the model still there is the old one and not the import.
        EXPECT_EQ(scene_models[0].name, "model");
    }
}

TEST_F(Handover, ClearSceneCloudsLeavesNoPointState) {
    make_layers({2, 2});
    scene_origin = glm::dvec3(3.0);
    scan_name = "/a.ply";
    scene_modified = true;
    hidden_mask_active = true;
    active_cloud_index = 1;
    // Read after the layers are made, so a rise in either counter can only come from the clearing.
    const uint32_t stamp = item_stamp, generation = edit_generation;
    clear_scene_clouds();
    EXPECT_TRUE(scene_clouds.empty());
    EXPECT_TRUE(main_splat_renderer.store.splats.empty());
    EXPECT_EQ(active_cloud_index, -1);
    EXPECT_EQ(deleted_point_mask.bits, 0u);
    EXPECT_FALSE(hidden_mask_active);
    EXPECT_TRUE(point_masks_dirty);
    EXPECT_EQ(scene_origin, glm::dvec3(0.0));
    EXPECT_TRUE(scan_name.empty());
    EXPECT_FALSE(scene_modified);
    EXPECT_GT(item_stamp, stamp);
    EXPECT_GT(edit_generation, generation);
}

// ---- Adding a cloud to a scene that has one -----------------------------------

// The texture-buffer limit is off unless a case sets one.
struct Layers : SceneTest {
    // An answer below 1 means no limit, so adding layers never depends on the graphics card of the
    // machine. TearDown sets it again because a case may have put a small limit in place.
    void SetUp() override {
        SceneTest::SetUp();
        texture_buffer_limit_query = [] { return int64_t(0); };
    }
    void TearDown() override {
        texture_buffer_limit_query = [] { return int64_t(0); };
        SceneTest::TearDown();
    }
};

// The default file name has two dots, so the layer name "site.old" shows that only the last
// extension is cut off.
ImportResult splat_result(size_t n, glm::dvec3 origin, const std::string& path = "/scans/site.old.ply") {
    ImportResult r;
    r.path = path;
    r.kind = ImportKind::SplatPly;
    r.ok = true;
    r.splats = line_of_splats(n);
    r.origin = origin;
    r.source_points = n;
    return r;
}

TEST_F(Layers, OriginRuleAndMessageSuffix) {
    struct Case {
        double distance;
        bool shifted;
    };
    // One unit either side of the 50,000 limit, and a result that already shares the scene's
    // origin, which needs neither a shift nor a note.
    for (Case c : {Case{49999.0, true}, Case{50001.0, false}, Case{0.0, false}}) {
        reset_scene_globals();
        make_layers({4});
        scene_origin = glm::dvec3(1000.0, 0.0, 0.0);
        // The offset runs along y, where the splats themselves are at 0, so any y found afterwards
        // is the shift itself.
        ImportResult r = splat_result(3, scene_origin + glm::dvec3(0.0, c.distance, 0.0));
        add_imported_cloud(r);
        ASSERT_EQ(scene_clouds.size(), 2u);
        const SceneCloud& added = scene_clouds[1];
        // The scene's own splats take indices 0 to 3 and the added ones 4 to 6, so this reads the
        // second added splat.
        const float y = main_splat_renderer.store.splats[5].position.y;
        const std::string suffix = " (own origin: georeference differs from the scene)";
        // The length is compared first, because subtracting from a shorter text would wrap the
        // unsigned size round to a huge position.
        const bool has_suffix = toast_text.size() >= suffix.size() &&
                                toast_text.compare(toast_text.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (c.distance > 50000.0) {
            EXPECT_EQ(y, 0.0f);
            EXPECT_TRUE(has_suffix) << toast_text;
            // A layer too far away is not moved, so it has to keep the file's origin for its
            // coordinates to mean anything.
            EXPECT_EQ(added.origin, r.origin);
        } else {
            EXPECT_EQ(y, float(c.distance));
            EXPECT_FALSE(has_suffix) << toast_text;
            EXPECT_EQ(added.origin, scene_origin);  // its coordinates now are the scene's
        }
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for a prefix.
        EXPECT_EQ(toast_text.rfind("Added 3 splats from site.old", 0), 0u) << toast_text;
        EXPECT_EQ(added.firstSplat, 4u);
        EXPECT_EQ(added.splatCount, 3u);
        EXPECT_EQ(active_cloud_index, 1);
        EXPECT_EQ(deleted_point_mask.size(), 7u);
    }
}

TEST_F(Layers, GpuLimitRefusesAtTheBoundary) {
    struct Case {
        size_t incoming;
        bool accepted;
    };
    // 600 present and 400 new splats make 1,000, or exactly 3,000 texels, and still fit; one more
    // needs 3,003 and is refused.
    for (Case c : {Case{400, true}, Case{401, false}}) {
        reset_scene_globals();
        texture_buffer_limit_query = [] { return int64_t(3000); };  // 1,000 splats of 3 texels
        make_layers({600});
        ImportResult r = splat_result(c.incoming, glm::dvec3(0.0));
        const uint32_t stamp = item_stamp, gen = edit_generation;
        add_imported_cloud(r);
        EXPECT_EQ(scene_clouds.size(), c.accepted ? 2u : 1u);
        // Holds for both outcomes: adding a layer leaves the item stamp alone, unlike replacing or
        // clearing the clouds.
        EXPECT_EQ(item_stamp, stamp);
        if (!c.accepted) {
            EXPECT_EQ(toast_text, "Scene too large for GPU texture buffer");
            EXPECT_EQ(main_splat_renderer.store.splats.size(), 600u);
            // A refusal must come before the store or the masks are touched, so the edit
            // generation stays as well.
            EXPECT_EQ(edit_generation, gen);
        }
    }
}

TEST_F(Layers, AppendPadsColourBlocksAndNamesUniquely) {
    make_layers({2});
    // A path with backslashes, which has to be cut at the last one to give the same layer name as
    // one with forward slashes.
    ImportResult r = splat_result(2, glm::dvec3(0.0), "C:\\scans\\site.old.ply");
    r.splats.shDegree = 1;
    r.splats.sh.resize(2);
    // The second imported splat, which becomes index 3 behind the two already there. A mark of 9
    // at that place shows that the blank blocks went in front for the old splats and not at the
    // end.
    r.splats.sh[1].half[0] = 9;
    add_imported_cloud(r);
    // Has the same name without its extension, though folder and file type differ, so it must
    // become "site.old (2)". It brings no colour blocks of its own here, so the store has to be
    // padded at the end too, to five blocks for five splats.
    ImportResult again = splat_result(1, glm::dvec3(0.0), "/other/site.old.e57");
    // A converted scan has to be listed as points, although its data arrives as splats like the
    // others.
    again.kind = ImportKind::ConvertedScan;
    add_imported_cloud(again);
    const SplatSet& s = main_splat_renderer.store;
    ASSERT_EQ(s.sh.size(), s.splats.size());
    EXPECT_EQ(s.sh[3].half[0], 9);
    EXPECT_EQ(s.sh[0].half[0], 0);
    EXPECT_EQ(s.shDegree, 1);
    EXPECT_EQ(scene_clouds[1].name, "site.old");
    EXPECT_EQ(scene_clouds[2].name, "site.old (2)");
    EXPECT_STREQ(cloud_kind_text(scene_clouds[2].kind), "points");
    EXPECT_EQ(scene_clouds[2].kind, CloudKind::points);
}

}  // namespace
