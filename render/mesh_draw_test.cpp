// Draws small CAD models through the mesh layer and the mesh passes in a
// hidden window and reads the pixels back.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/mesh_layer.h"
#include "render/mesh_passes.h"
#include "render/mesh_shaders.h"
#include "render/mesh_test_models.h"
#include "render/render.h"
#include "scene/test_support.h"
#include "tests/support/gl_window.h"

namespace {

constexpr int kSize = 64;

struct Pixel {
    int r, g, b;
};

// The background: a colour no shading of the test models produces.
const Pixel kBackground{20, 40, 200};

// Gives each test a window and context of its own. The mesh settings and counters are globals that
// outlive a test, so SetUp puts them to known values, and TearDown frees the GL objects while the
// context still exists.
class MeshDraw : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it has to
        // cope with a window that was never made or did not open.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        window_ = std::make_unique<GlTestWindow>(kSize, kSize);
        if (!window_->ok()) GTEST_SKIP() << "no OpenGL 4.3 window";
        scene_models.clear();
        // look_from overwrites the eye of the shared camera, so the whole camera is saved here and
        // put back in TearDown.
        saved_camera_ = main_camera;
        mesh_lighting = LightingState{};
        mesh_mask_mode = 0;
        mesh_nodes_drawn = mesh_nodes_culled = 0;
        mesh_cull_disabled = false;
        tiny_part_cull = 0.0f;
        look_from({0, -4, 0}, {0, 0, 1});
        gl_functions.glViewport(0, 0, kSize, kSize);
        gl_functions.glEnable(GL_DEPTH_TEST);
        gl_functions.glDepthFunc(GL_LESS);
        clear();
    }

    void TearDown() override {
        if (!window_ || !window_->ok()) return;
        // Releasing empties a layer, so when its last owner lets go the destructor finds no names
        // left to queue.
        for (auto& layer : layers_) release_mesh_layer(*layer);
        layers_.clear();
        scene_models.clear();
        // This comes after the models and layers are dropped, so that names queued by any
        // destructor are deleted too; the check for an empty queue below relies on that order.
        release_mesh_renderer();
        release_lighting_block();
        main_camera = saved_camera_;
        mesh_cull_disabled = false;
        EXPECT_EQ(queued_mesh_object_count(), 0u);
    }

    void look_from(const glm::vec3& eye, const glm::vec3& up) {
        eye_ = eye;
        // The up vector must not be parallel to the line of sight, or lookAt has no sideways axis.
        // Views along Y therefore pass +Z, and the view from straight above passes +Y.
        view_ = glm::lookAt(eye, glm::vec3(0.0f), up);
        // Half the view height at distance d is d x tan 22.5. The near face of a cube at the
        // origin is 3.5 from an eye at y = -4, where one unit covers 32 / (3.5 x 0.414), about 22
        // pixels; the probe positions in the tests follow from this.
        projection_ = glm::perspective(glm::radians(45.0f), 1.0f, 0.1f, 100.0f);
        main_camera.eye = eye;
    }

    void clear() {
        gl_functions.glClearColor(kBackground.r / 255.0f, kBackground.g / 255.0f, kBackground.b / 255.0f, 1.0f);
        gl_functions.glClearDepth(1.0);
        // The depth mask also governs glClear: with depth writes off, the old depth values would
        // survive and hide the next draw.
        gl_functions.glDepthMask(GL_TRUE);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    std::shared_ptr<MeshLayer> upload(const MeshModel& model) {
        auto layer = std::make_shared<MeshLayer>();
        EXPECT_TRUE(upload_mesh_layer(*layer, model));
        // The fixture stays an owner, so a test may drop its own pointer and the layer still lives
        // until TearDown can release it with the context.
        layers_.push_back(layer);
        return layer;
    }

    void draw(const MeshLayer& layer, const MeshModel& model, float opacity = 1.0f, const ClipState* clip = nullptr,
              const std::vector<uint8_t>* highlight = nullptr, uint8_t whole = 0,
              const ModelTextureSet* textures = nullptr, const glm::mat4& world = glm::mat4(1.0f)) {
        // The two null pointers stand for the node edits and the hidden flags, which no test here
        // uses.
        draw_mesh_layer(layer, model, world, view_, projection_, eye_, opacity, clip, nullptr, nullptr, highlight,
                        whole, textures);
        // Any GL error raised since the last check surfaces here, so a wrong uniform type or
        // texture unit fails the test even if the pixels look right.
        EXPECT_EQ(gl_functions.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Pixel (x, y) with y counted from the bottom row.
    Pixel at(int x, int y) {
        std::vector<uint8_t> px = window_->read_pixels();
        // Pixels are four bytes each and rows run upwards: at(2, 2) starts at byte (2 x 64 + 2) x
        // 4 = 520. Alpha is not returned.
        size_t i = (size_t(y) * kSize + size_t(x)) * 4u;
        return {px[i], px[i + 1], px[i + 2]};
    }
    Pixel centre() { return at(kSize / 2, kSize / 2); }

    // One step of tolerance per channel absorbs the rounding of the clear colour on its way
    // through floats.
    static bool is_background(const Pixel& p) {
        return std::abs(p.r - kBackground.r) <= 1 && std::abs(p.g - kBackground.g) <= 1 &&
               std::abs(p.b - kBackground.b) <= 1;
    }

    std::unique_ptr<GlTestWindow> window_;
    std::vector<std::shared_ptr<MeshLayer>> layers_;
    ViewportCamera saved_camera_;
    glm::vec3 eye_{0.0f};
    glm::mat4 view_{1.0f}, projection_{1.0f};
};

void expect_pixel(const Pixel& got, const Pixel& want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// Rounds to the nearest byte and does not clamp, so v has to lie in 0..1: 0.74 gives 188.7 and so
// 189, and 0.925 gives 236.
int channel(float v) { return int(v * 255.0f + 0.5f); }

}  // namespace

TEST_F(MeshDraw, AnOpaqueCubeCoversTheCentreAndNotTheCorner) {
    auto model = make_cube_model();
    auto layer = upload(*model);
    ASSERT_EQ(layer->primitives.size(), 1u);
    EXPECT_NE(layer->primitives[0].vao, 0u);
    // Six faces of two triangles with three indices each make 36.
    EXPECT_EQ(layer->primitives[0].index_count, 36u);
    draw(*layer, *model);
    EXPECT_FALSE(is_background(centre()));
    EXPECT_TRUE(is_background(at(2, 2)));
    EXPECT_EQ(mesh_nodes_drawn, 1u);
    EXPECT_EQ(mesh_nodes_culled, 0u);
}

TEST_F(MeshDraw, HeadlightShadingOfAFaceTowardsTheEye) {
    // The face y = -0.5 looks straight at the eye: head 1, sky 0.5, so the
    // colour is base x (0.18 + 0.62 + 0.125). Without normals the same face
    // is shaded from its facets and comes out the same.
    const float base = 0.8f;
    const int want = channel(base * 0.925f);
    // has_normals tells the two uploads apart, while the wanted colour, 0.8 x 0.925 = 0.74 or 189,
    // is the same for both: a flat face has one normal whichever way it is found.
    for (bool normals : {true, false}) {
        clear();
        auto model = make_cube_model({.normals = normals});
        auto layer = upload(*model);
        EXPECT_EQ(layer->primitives[0].has_normals, normals ? 1 : 0);
        draw(*layer, *model);
        expect_pixel(centre(), {want, want, want}, 2, normals ? "normals" : "faceted");
    }
}

TEST_F(MeshDraw, HalfOpacityHalvesTheAlphaAndTheTranslucentPassBlends) {
    auto model = make_cube_model({.color = {1, 1, 1, 1}});
    SceneMesh entry;
    entry.name = "glass";
    entry.model = model;
    entry.layer = upload(*model);
    entry.opacity = 0.5f;
    // The list holds a copy of the entry that shares the layer, so TearDown has to clear
    // scene_models as well as layers_.
    scene_models.push_back(entry);

    MeshPassContext context;
    context.view = view_;
    context.projection = projection_;
    draw_meshes_pass(context, kMeshPassOpaque);
    EXPECT_TRUE(is_background(centre())) << "a translucent model is not in the opaque pass";

    gl_functions.glEnable(GL_BLEND);
    gl_functions.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // With depth writes on, whichever face came first could hide the other and the result would
    // depend on triangle order. Without them both faces blend.
    gl_functions.glDepthMask(GL_FALSE);
    draw_meshes_pass(context, kMeshPassTranslucent);
    gl_functions.glDepthMask(GL_TRUE);
    gl_functions.glDisable(GL_BLEND);
    // White base, faces towards the eye: 0.925. The front and the back face
    // both cover the centre, unsorted, so a quarter of the background shows.
    const int lit = channel(0.925f);
    // Two half blends in a row: lit/2 + background/2, then lit/2 + lit/4 + background/4. For red,
    // with lit 236 and background 20, that is (708 + 20) / 4 = 182.
    auto blend = [lit](int background) { return (3 * lit + background) / 4; };
    expect_pixel(centre(), {blend(kBackground.r), blend(kBackground.g), blend(kBackground.b)}, 2,
                 "two half-transparent faces over the background");
    EXPECT_FALSE(context.outline_wanted);
}

TEST_F(MeshDraw, AnOpaqueModelIsInTheOpaquePassAndCastsDepth) {
    auto model = make_cube_model();
    SceneMesh entry;
    entry.model = model;
    entry.layer = upload(*model);
    // The limit for opaque lies between 0.998 and 0.999: this value still goes to the opaque pass,
    // and the one set further down does not.
    entry.opacity = 0.999f;
    scene_models.push_back(entry);
    MeshPassContext context;
    context.view = view_;
    context.projection = projection_;
    draw_meshes_pass(context, kMeshPassTranslucent);
    EXPECT_TRUE(is_background(centre()));
    draw_meshes_pass(context, kMeshPassOpaque);
    EXPECT_FALSE(is_background(centre()));

    // The normal pass: the face towards the eye has the view-space normal +Z.
    clear();
    draw_meshes_depth(view_, projection_ * view_, 1, nullptr);
    // View space looks along -Z, so a face towards the eye has the normal (0, 0, 1). It is written
    // as it is; a normal packed as n x 0.5 + 0.5 would read (128, 128, 255).
    expect_pixel(centre(), {0, 0, 255}, 1, "view-space normal");
    // The depth-only pass writes colour 0 and depth: a model behind it is hidden.
    clear();
    draw_meshes_depth(view_, projection_ * view_, 0, nullptr);
    // Black differs from the blue background, so this proves that the cube was rasterised and not
    // merely that nothing went wrong.
    expect_pixel(centre(), {0, 0, 0}, 0, "depth only");
    scene_models[0].opacity = 0.998f;  // translucent models cast nothing
    clear();
    draw_meshes_depth(view_, projection_ * view_, 0, nullptr);
    EXPECT_TRUE(is_background(centre()));
}

TEST_F(MeshDraw, ACropBoxClipsHalfOfTheCube) {
    auto model = make_cube_model();
    auto layer = upload(*model);
    // The box keeps x in [0, 1]: the right half of the cube as seen from -Y.
    ClipState clip;
    clip.crop_on = true;
    clip.crop_centre = {0.5f, 0.0f, 0.0f};
    // Only x cuts: the box reaches 2 units each way in y and z, well past the cube's 0.5.
    clip.crop_size = {1.0f, 4.0f, 4.0f};
    draw(*layer, *model, 1.0f, &clip);
    // 6 pixels is about 0.27 units at the front face; every point a ray
    // through the left probe meets has x < 0.
    EXPECT_TRUE(is_background(at(kSize / 2 - 6, kSize / 2))) << "left half cut away";
    EXPECT_FALSE(is_background(at(kSize / 2 + 6, kSize / 2))) << "right half kept";
    EXPECT_FALSE(is_background(at(kSize / 2 + 6, kSize / 2 + 6)));
    EXPECT_TRUE(is_background(at(kSize / 2 - 6, kSize / 2 + 6)));

    // Turned 90 degrees about z with its sizes swapped it is the same box.
    clear();
    // The turn lays the box's own y axis along world x, so the short size of 1 has to move from x
    // to y for the box to cover the same space.
    clip.crop_rotation = glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)));
    clip.crop_size = {4.0f, 1.0f, 4.0f};
    draw(*layer, *model, 1.0f, &clip);
    EXPECT_TRUE(is_background(at(kSize / 2 - 6, kSize / 2)));
    EXPECT_FALSE(is_background(at(kSize / 2 + 6, kSize / 2)));
}

TEST_F(MeshDraw, PlaneSliceAndCylinderDiscardWhatLiesOutside) {
    auto model = make_cube_model();
    auto layer = upload(*model);
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer. Each one edits a fresh
        // ClipState, so the tests of one case are not left on for the next.
        void (*set)(ClipState&);
        bool left_kept, right_kept;
    } cases[] = {
        {"plane keeping x > 0", [](ClipState& s) { s.plane_on = true; s.plane_normal = {1, 0, 0}; }, false, true},
        {"flipped plane",
         [](ClipState& s) {
             s.plane_on = s.plane_flipped = true;
             s.plane_normal = {1, 0, 0};
         },
         true, false},
        // A zero normal clips meshes nowhere.
        {"plane of zero normal", [](ClipState& s) { s.plane_on = true; s.plane_normal = glm::vec3(0); }, true, true},
        {"slice around x = 0.25",
         [](ClipState& s) {
             s.slice_on = true;
             s.slice_normal = {1, 0, 0};
             s.slice_point = {0.25f, 0, 0};
             // Keeps x from 0.15 to 0.35, which holds the right probe at about 0.27 and leaves out
             // the left one.
             s.slice_half_thickness = 0.1f;
         },
         false, true},
        {"cylinder along y at x = -0.25",
         [](ClipState& s) {
             s.cylinder_on = true;
             s.cylinder_centre = {-0.25f, 0, 0};
             s.cylinder_axis = {0, 1, 0};
             // Around x = -0.25 this keeps about -0.4 to -0.1, where the left probe falls. The
             // height of 4 is more than the cube's depth along y, so the end caps cut nothing.
             s.cylinder_radius = 0.15f;
             s.cylinder_height = 4.0f;
         },
         true, false},
        // Cut-away and ghost settings do not matter: outside is discarded.
        {"ghosting plane",
         [](ClipState& s) {
             s.plane_on = s.plane_natural_color = true;
             s.plane_normal = {1, 0, 0};
             s.plane_ghost = 0.9f;
         },
         false, true},
    };
    // The cube spans pixels of about 20..44; x = +-0.25 is about 6 pixels
    // from the centre at the front face.
    for (const Case& c : cases) {
        clear();
        ClipState s;
        c.set(s);
        draw(*layer, *model, 1.0f, &s);
        EXPECT_EQ(!is_background(at(kSize / 2 - 6, kSize / 2)), c.left_kept) << c.what;
        EXPECT_EQ(!is_background(at(kSize / 2 + 6, kSize / 2)), c.right_kept) << c.what;
    }
}

TEST_F(MeshDraw, RainDarkensFloorsButNotWalls) {
    // The floor seen from straight above: head 1, sky 1, so its dry colour is
    // base x 1.05 and the rim is 0 (no sheen).
    look_from({0, 0, 4}, {0, 1, 0});
    auto floor = make_floor_model({.color = {0.5f, 0.5f, 0.5f, 1.0f}});
    auto layer = upload(*floor);
    draw(*layer, *floor);
    // 0.5 x 1.05 = 0.525 gives a byte of 134.
    const int dry = channel(0.5f * 1.05f);
    expect_pixel(centre(), {dry, dry, dry}, 2, "dry floor");
    clear();
    mesh_lighting.wetness = 0.75f;
    draw(*layer, *floor);
    // At wetness 0.75 the floor keeps 83.5 % of its dry colour, so 134 falls to 112. That is far
    // more than the tolerance of 2, so a missing darkening cannot pass.
    const int wet = channel(0.5f * 1.05f * 0.835f);
    expect_pixel(centre(), {wet, wet, wet}, 2, "wet floor");

    // A wall (normal along -Y) facing the eye keeps its colour.
    look_from({0, -4, 0}, {0, 0, 1});
    clear();
    auto cube = make_cube_model();
    auto cube_layer = upload(*cube);
    // The wetness is still 0.75 here. The wall has to come out at its dry value of 189, which
    // shows that the darkening depends on which way the surface faces.
    draw(*cube_layer, *cube);
    const int wall = channel(0.8f * 0.925f);
    expect_pixel(centre(), {wall, wall, wall}, 2, "wet wall");
}

TEST_F(MeshDraw, TheMaskShowsSelectedAndHoveredPartsOnly) {
    auto model = make_cube_model();
    // Three cubes along x at -1.2, 0 and 1.2: hovered, selected, plain.
    for (int i = 0; i < 2; ++i) model->nodes.push_back(model->nodes[0]);
    const float xs[3] = {-1.2f, 0.0f, 1.2f};
    for (int i = 0; i < 3; ++i) {
        MeshNode& n = model->nodes[size_t(i)];
        n.matrix = glm::translate(glm::mat4(1.0f), glm::vec3(xs[i], 0, 0));
        // The bounds have to move along with the matrix: culling places them with the model's
        // world matrix alone and never applies the node's own matrix to them.
        n.boundsMin = glm::vec3(xs[i], 0, 0) - 0.5f;
        n.boundsMax = glm::vec3(xs[i], 0, 0) + 0.5f;
    }
    look_from({0, -6, 0}, {0, 0, 1});
    auto layer = upload(*model);
    // The values are 1 for hovered, 2 for selected and 0 for plain, in node order.
    const std::vector<uint8_t> flags = {1, 2, 0};
    mesh_mask_mode = 1;
    draw(*layer, *model, 0.25f, nullptr, &flags);  // opacity does not matter for the mask
    mesh_mask_mode = 0;
    // 1.2 / (5.5 x 0.414) x 32 is 16.9 pixels, where 5.5 is the distance from the eye at -6 to the
    // near faces at -0.5.
    const int step = 17;  // 1.2 units at distance 5.5, 45 degrees over 64 pixels
    expect_pixel(at(kSize / 2 - step, kSize / 2), {128, 0, 0}, 1, "hovered");
    expect_pixel(at(kSize / 2, kSize / 2), {255, 0, 0}, 1, "selected");
    EXPECT_TRUE(is_background(at(kSize / 2 + step, kSize / 2))) << "plain parts are left out";
}

TEST_F(MeshDraw, SelectionTintsTowardsTheSelectionColour) {
    auto model = make_cube_model();
    auto layer = upload(*model);
    mesh_selection_color = {0.0f, 1.0f, 0.0f};
    draw(*layer, *model, 1.0f, nullptr, nullptr, 1);
    // The face towards the eye has no rim: mix(0.74, selection, 0.35).
    const float lit = 0.8f * 0.925f;
    // Each channel is 0.74 x 0.65 = 0.481, which gives 123; green also gets 0.35 x 1, which makes
    // 0.831 or 212.
    expect_pixel(centre(), {channel(lit * 0.65f), channel(lit * 0.65f + 0.35f), channel(lit * 0.65f)}, 2,
                 "selected");
}

TEST_F(MeshDraw, TheModelsTextureNeedsUvsAndAnAppliedTextureReplacesIt) {
    auto model = make_cube_model({.uvs = true, .color = {1, 1, 1, 1}, .texture = 0});
    MeshImage red;
    red.width = red.height = 2;
    // 2 x 2 pixels of four bytes. The loop then sets only the red and alpha byte of each, which
    // leaves opaque red.
    red.pixels.assign(16, 0);
    for (int i = 0; i < 4; ++i) red.pixels[size_t(i) * 4] = red.pixels[size_t(i) * 4 + 3] = 255;
    model->images.push_back(red);
    auto layer = upload(*model);
    ASSERT_EQ(layer->textures.size(), 1u);
    EXPECT_NE(layer->textures[0], 0u);
    draw(*layer, *model);
    const int lit = channel(0.925f);
    expect_pixel(centre(), {lit, 0, 0}, 2, "model texture");

    // Without uvs the texture is ignored: white base colour.
    clear();
    auto plain_model = make_cube_model({.uvs = false, .color = {1, 1, 1, 1}, .texture = 0});
    plain_model->images.push_back(red);
    auto plain = upload(*plain_model);
    draw(*plain, *plain_model);
    expect_pixel(centre(), {lit, lit, lit}, 2, "no uvs");

    // An applied texture (a green image, box projection) replaces the red one.
    GLuint green = 0;
    const uint8_t green_pixel[4] = {0, 255, 0, 255};
    gl_functions.glGenTextures(1, &green);
    gl_functions.glBindTexture(GL_TEXTURE_2D, green);
    gl_functions.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green_pixel);
    // The default minifying filter needs mipmaps. With a single level and that filter the texture
    // would be incomplete and would not sample as green.
    gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ModelTextureSet set;
    // Node 0 uses slot 0. The model's one cube is its only node, so one entry is enough.
    set.node_slot = {0};
    set.slots.resize(1);
    set.slots[0].texture = green;
    set.slots[0].tint = {0.5f, 1.0f, 1.0f};
    clear();
    draw(*layer, *model, 1.0f, nullptr, nullptr, 0, &set);
    expect_pixel(centre(), {0, lit, 0}, 2, "applied texture");

    // Still loading (texture 0): the model keeps its own look.
    set.slots[0].texture = 0;
    clear();
    draw(*layer, *model, 1.0f, nullptr, nullptr, 0, &set);
    expect_pixel(centre(), {lit, 0, 0}, 2, "applied texture still loading");
    // The test made this texture itself; releasing a layer deletes only the names the layer holds.
    gl_functions.glDeleteTextures(1, &green);
}

TEST_F(MeshDraw, ANodeBehindTheCameraIsSkippedUnlessCullingIsOff) {
    auto model = make_cube_model();
    auto layer = upload(*model);
    // The eye is at y = -4 and looks towards +Y, so a cube moved to y = -10 lies 6 units behind
    // it.
    const glm::mat4 behind = glm::translate(glm::mat4(1.0f), glm::vec3(0, -10, 0));
    draw(*layer, *model, 1.0f, nullptr, nullptr, 0, nullptr, behind);
    EXPECT_EQ(mesh_nodes_drawn, 0u);
    EXPECT_EQ(mesh_nodes_culled, 1u);
    mesh_cull_disabled = true;
    draw(*layer, *model, 1.0f, nullptr, nullptr, 0, nullptr, behind);
    EXPECT_EQ(mesh_nodes_drawn, 1u);
    // The counters add up over draws: the 1 is left from the first draw, and the second, with
    // culling off, adds only to the drawn count.
    EXPECT_EQ(mesh_nodes_culled, 1u);
    EXPECT_TRUE(is_background(centre()));
}

TEST_F(MeshDraw, PrimitivesAndImagesThatDoNotFitAreLeftOut) {
    auto model = make_cube_model();
    MeshPrimitive bad = model->primitives[0];
    // The cube has 24 vertices, so the valid indices are 0 to 23 and this one is 24.
    bad.indices.back() = uint32_t(bad.positions.size());  // one past the end
    MeshPrimitive short_normals = model->primitives[0];
    short_normals.normals.pop_back();
    MeshPrimitive empty;
    model->primitives = {bad, short_normals, empty};
    MeshImage truncated;
    truncated.width = truncated.height = 4;
    // 4 x 4 pixels need 64 bytes, and 10 are given.
    truncated.pixels.assign(10, 255);
    model->images = {truncated};
    // The log lines go to stdout, so the capture has to start before the upload that writes them.
    testing::internal::CaptureStdout();
    auto layer = upload(*model);
    const std::string log = testing::internal::GetCapturedStdout();
    // Rejected primitives keep their place with a vertex array of 0, so the indices in
    // groupPrimitives still mean the same primitive in the model and in the layer.
    ASSERT_EQ(layer->primitives.size(), 3u);
    EXPECT_EQ(layer->primitives[0].vao, 0u);
    EXPECT_NE(layer->primitives[1].vao, 0u);
    EXPECT_EQ(layer->primitives[1].has_normals, 0);
    EXPECT_EQ(layer->primitives[2].vao, 0u);
    ASSERT_EQ(layer->textures.size(), 1u);
    EXPECT_EQ(layer->textures[0], 0u);
    EXPECT_NE(log.find("[mesh] primitive 0 has an index past its 24 vertices"), std::string::npos) << log;
    EXPECT_NE(log.find("[mesh] image 0 has no usable pixels"), std::string::npos) << log;
    // Of the three, only the second draws.
    model->groupPrimitives[0] = {0, 1, 2};
    // The other two cannot supply these pixels, so a covered centre shows that losing its normals
    // did not cost the second primitive its triangles.
    draw(*layer, *model);
    EXPECT_FALSE(is_background(centre()));
}

TEST_F(MeshDraw, ReleasingALayerEmptiesItAndDroppedLayersAreQueued) {
    auto model = make_cube_model();
    auto layer = upload(*model);
    release_mesh_layer(*layer);
    EXPECT_TRUE(layer->primitives.empty());
    EXPECT_TRUE(layer->textures.empty());
    draw(*layer, *model);  // an empty layer draws nothing
    EXPECT_TRUE(is_background(centre()));

    {
        // Nothing releases this layer by hand, so its destructor at the end of the block puts the
        // names on the queue.
        MeshLayer dropped;
        ASSERT_TRUE(upload_mesh_layer(dropped, *model));
    }
    // Its vertex array and its position, normal and index buffers wait for
    // the next upload or mesh pass.
    EXPECT_EQ(queued_mesh_object_count(), 4u);
    auto other = upload(*model);
    EXPECT_EQ(queued_mesh_object_count(), 0u);
}

TEST_F(MeshDraw, ABrokenShaderIsReportedAndStillReturned) {
    testing::internal::CaptureStdout();
    // The caller gets a shader name even when compiling fails and has to delete it.
    GLuint shader = compile_mesh_shader(GL_FRAGMENT_SHADER, "#version 330 core\nthis is not glsl\n");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(shader, 0u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix of
    // the log.
    EXPECT_EQ(log.rfind("[mesh] shader error: ", 0), 0u) << log;
    gl_functions.glDeleteShader(shader);
    EXPECT_TRUE(ensure_mesh_program());
    EXPECT_TRUE(ensure_mesh_geometry_program());
    // A location of -1 means that the linked program has no such active uniform. The setters skip
    // those silently, so a misspelt name would otherwise go unnoticed until something drew
    // wrongly.
    for (int32_t location : {mesh_program.model, mesh_program.vp, mesh_program.nmat, mesh_program.base,
                             mesh_program.cam, mesh_program.opacity, mesh_program.highlight, mesh_program.mask,
                             mesh_program.clip, mesh_program.clip_uniforms.crop_rt, mesh_program.clip_uniforms.cyl_hh,
                             mesh_program.ovr, mesh_program.otile, mesh_geometry_program.mode,
                             mesh_geometry_program.clip})
        EXPECT_GE(location, 0);
}
