/*
 * Checks the thumbnail maker without a GL context, on frames built in memory whose colours tell
 * which rows were sampled. The picture tests fill a ThumbnailBlock directly and read single pixels
 * back. The recent-file tests step a request with made-up times and facts, so no test waits for
 * real seconds. The tool tests pass lookups into local blocks and turn the texture upload off. One
 * test works on the global camera and glide state and has to put both back.
 */
#include "app/ui/view_thumbnails.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "present/camera_glide.h"
#include "render/camera.h"
#include "tests/support/temp_dir.h"

namespace {

// A bottom-first RGBA frame whose top-down row r has red r / 4 and blue 255
// outside the rows [keep_from, keep_to), 0 inside.
std::vector<uint8_t> striped_frame(int w, int h, int keep_from, int keep_to) {
    // Widening w first makes the whole product a size_t.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int r = 0; r < h; ++r) {
        // Row r counts from the top while the buffer starts at the bottom, so for h = 1024 the
        // top-down row 152 is stored as row 871.
        uint8_t* row = &px[size_t(h - 1 - r) * w * 4];
        for (int x = 0; x < w; ++x) {
            // For heights up to 1024 the value fits a byte (1023 / 4 = 255). Four neighbouring
            // rows share one red, so a mean over such a group gives that red exactly.
            row[x * 4 + 0] = uint8_t(r / 4);
            row[x * 4 + 1] = 10;
            // Blue is the tell-tale for a wrong crop: one sample of 255 among sixteen already
            // lifts the mean to about 15, so a 0 means that no outside row was touched.
            row[x * 4 + 2] = (r >= keep_from && r < keep_to) ? 0 : 255;
            row[x * 4 + 3] = 7;  // the frame's alpha is never copied
        }
    }
    return px;
}

// The y here counts down from the top, as the block stores its rows. Nothing checks the range, and
// the pointer holds only while the block's pixels stay as they are.
const uint8_t* pixel(const ThumbnailBlock& b, int x, int y) { return &b.pixels[(size_t(y) * b.width + x) * 4]; }

}  // namespace

TEST(ViewThumbnails, TheCropIsTheCentred16By9Part) {
    struct Case { int sw, sh, x0, y0, cw, ch; };
    // 1280 x 9 / 16 gives 720 rows, and half of the 304 left over is 152. In the wider case 400 x
    // 16 / 9 = 711.1 becomes 711, and half of the remaining 289 columns, 144.5, becomes 144: both
    // round down.
    const Case cases[] = {
        {1280, 1024, 0, 152, 1280, 720},  // taller: rows cut top and bottom
        {1920, 1080, 0, 0, 1920, 1080},   // already 16:9
        {1000, 400, 144, 0, 711, 400},    // wider: columns cut left and right
        {1280, 800, 0, 40, 1280, 720},
    };
    for (const Case& c : cases) {
        CenteredCrop k = centered_16_9_crop(c.sw, c.sh);
        EXPECT_EQ(k.x0, c.x0) << c.sw << "x" << c.sh;
        EXPECT_EQ(k.y0, c.y0) << c.sw << "x" << c.sh;
        EXPECT_EQ(k.cw, c.cw) << c.sw << "x" << c.sh;
        EXPECT_EQ(k.ch, c.ch) << c.sw << "x" << c.sh;
    }
}

TEST(ViewThumbnails, A1280By1024FrameKeepsThe720CentredRowsTopFirst) {
    // The striped band is exactly the expected crop, rows 152 to 871. The scale is 1280 / 320 =
    // 720 / 180 = 4, so each target pixel covers a whole 4 x 4 cell and the means need no
    // rounding.
    const std::vector<uint8_t> frame = striped_frame(1280, 1024, 152, 872);
    ThumbnailBlock b;
    ASSERT_TRUE(fill_view_thumbnail(b, frame, 1280, 1024, 320, 180, nullptr, 0));
    ASSERT_EQ(b.width, 320u);
    ASSERT_EQ(b.height, 180u);
    ASSERT_EQ(b.pixels.size(), 320u * 180u * 4u);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = pixel(b, x, y);
            ASSERT_EQ(p[2], 0) << "a row outside the centred 720 was sampled at " << x << "," << y;
            ASSERT_EQ(p[1], 10);
            ASSERT_EQ(p[3], 255);
        }
    // The first thumbnail row averages frame rows 152..155 (red 38), the last
    // rows 868..871 (red 217): the top of the picture is the top of the view.
    EXPECT_EQ(pixel(b, 0, 0)[0], 38);
    EXPECT_EQ(pixel(b, 319, 179)[0], 217);
    // Red grows downwards in the frame, so a picture with flipped or shuffled rows would fall
    // somewhere in this column.
    for (int y = 1; y < 180; ++y) EXPECT_GE(pixel(b, 5, y)[0], pixel(b, 5, y - 1)[0]);
}

TEST(ViewThumbnails, TheMarkerIsADiscInItsColourRingedInWhite) {
    const std::vector<uint8_t> frame = striped_frame(1280, 1024, 0, 1024);  // blue 0 everywhere
    const uint32_t amber = issue_status_color(1);
    // The frame's centre lands on thumbnail pixel (160, 90); r = 320 / 42.
    const glm::vec2 centre(640.0f, 512.0f);
    // The marker is given in window pixels, so the 152 cropped rows come off before scaling: (512
    // - 152) / 4 = 90, and 640 / 4 = 160.
    ThumbnailBlock b;
    ASSERT_TRUE(fill_view_thumbnail(b, frame, 1280, 1024, 320, 180, &centre, amber));
    // With r = 7.6 the ring ends near 9.6. The offsets 7, 9 and 11 lie clear of both borders, so
    // the test does not depend on how a pixel right on a border is rounded.
    struct Case { int dx, dy; uint8_t r, g, b; };
    const Case cases[] = {
        {0, 0, 240, 175, 40},     // centre
        {7, 0, 240, 175, 40},     // inside r = 7.6
        {0, -7, 240, 175, 40},
        {9, 0, 255, 255, 255},    // the 2 px ring
        {-9, 0, 255, 255, 255},
    };
    for (const Case& c : cases) {
        const uint8_t* p = pixel(b, 160 + c.dx, 90 + c.dy);
        EXPECT_EQ(p[0], c.r) << c.dx << "," << c.dy;
        EXPECT_EQ(p[1], c.g) << c.dx << "," << c.dy;
        EXPECT_EQ(p[2], c.b) << c.dx << "," << c.dy;
    }
    // Amber has blue 40 and the ring 255, so blue 0 can only come from the frame.
    EXPECT_EQ(pixel(b, 160 + 11, 90)[2], 0);  // beyond the ring: the picture
}

TEST(ViewThumbnails, AWorldPointIsProjectedThroughTheCamera) {
    const std::vector<uint8_t> frame = striped_frame(1280, 1024, 0, 1024);
    ViewportCamera camera;  // looks from (0, 0, -5) at the origin
    // Both points lie on the view axis. The target lands in the middle of the picture, and so
    // would the one at z = -10 if its negative depth were simply divided out, which makes it a
    // sharp test of the check for points behind the eye.
    const glm::vec3 target(0.0f), behind(0.0f, 0.0f, -10.0f);
    ThumbnailBlock b;
    ASSERT_TRUE(fill_view_thumbnail(b, frame, 1280, 1024, 480, 270, &target, issue_status_color(2), camera));
    EXPECT_EQ(pixel(b, 240, 135)[1], 185);  // green, in the middle
    ThumbnailBlock none;
    ASSERT_TRUE(fill_view_thumbnail(none, frame, 1280, 1024, 480, 270, &behind, issue_status_color(2), camera));
    // The frame's green is 10 everywhere, while the disc has 185 and the ring 255, so any painted
    // pixel shows up in this channel.
    for (size_t i = 0; i < none.pixels.size(); i += 4) ASSERT_EQ(none.pixels[i + 1], 10) << "marker of a point behind the eye";
}

TEST(ViewThumbnails, AMarkerAtTheEdgeIsClippedToThePicture) {
    const std::vector<uint8_t> frame = striped_frame(640, 360, 0, 360);
    // The first two are opposite corner pixels of the frame, the third lies outside on both axes.
    // At a width of 128, tw / 42 is only 3, so the minimum radius of 4 applies and the ring
    // reaches 6 pixels, past the border in both corners.
    const glm::vec2 corners[] = {{0.0f, 0.0f}, {639.0f, 359.0f}, {-30.0f, 2000.0f}};
    for (const glm::vec2& c : corners) {
        ThumbnailBlock b;
        ASSERT_TRUE(fill_view_thumbnail(b, frame, 640, 360, 128, 72, &c, issue_status_color(0)));
        EXPECT_EQ(b.pixels.size(), 128u * 72u * 4u);
    }
}

TEST(ViewThumbnails, BadFramesAreRefusedAndLeaveTheBlockAlone) {
    // Three bytes and a width of 3 form no real picture, so a refused call that still resized or
    // filled the block would be noticed.
    ThumbnailBlock b;
    b.width = 3;
    b.pixels = {1, 2, 3};
    // One byte short of the 40000 that a 100 x 100 frame needs.
    const std::vector<uint8_t> small(100 * 100 * 4 - 1, 0);
    struct Case { int sw, sh, tw, th; };
    // The last case passes the byte count, as 1 x 1 x 4 is 4, but the 16:9 part of a single pixel
    // is less than one row high, so there is nothing to sample.
    const Case cases[] = {{100, 100, 32, 18}, {0, 100, 32, 18}, {100, 0, 32, 18}, {100, 100, 0, 18}, {1, 1, 32, 18}};
    for (const Case& c : cases) {
        // The 100 x 100 cases get the short frame, the others just four bytes.
        const std::vector<uint8_t> frame = c.sw == 100 && c.sh == 100 ? small : std::vector<uint8_t>(4, 0);
        EXPECT_FALSE(fill_view_thumbnail(b, frame, c.sw, c.sh, c.tw, c.th, nullptr, 0)) << c.sw << "x" << c.sh;
        EXPECT_EQ(b.width, 3u);
        EXPECT_EQ(b.pixels.size(), 3u);
    }
}

TEST(ViewThumbnails, RequestSizesAndStatusColours) {
    struct Size { ThumbnailKind kind; int w, h; };
    const Size sizes[] = {{ThumbnailKind::RecentFile, 320, 180},
                          {ThumbnailKind::ProcedureStep, 128, 72},
                          {ThumbnailKind::SavedView, 128, 72},
                          {ThumbnailKind::ReviewIssue, 480, 270},
                          {ThumbnailKind::ReviewView, 160, 90}};
    for (const Size& s : sizes) {
        EXPECT_EQ(thumbnail_size(s.kind).width, s.w) << int(s.kind);
        EXPECT_EQ(thumbnail_size(s.kind).height, s.h) << int(s.kind);
    }
    struct Colour { int32_t status; uint32_t rgba; };
    // Read from the low byte up, 0xFF5AB946 is 0x46 = 70 red, 0xB9 = 185 green, 0x5A = 90 blue and
    // 0xFF alpha. Statuses past either end of the known range fall back to red.
    const Colour colours[] = {{2, 0xFF5AB946u},   // green (70, 185, 90)
                              {1, 0xFF28AFF0u},   // amber (240, 175, 40)
                              {0, 0xFF374BE6u},   // red (230, 75, 55)
                              {3, 0xFF374BE6u},
                              {-1, 0xFF374BE6u}};
    for (const Colour& c : colours) EXPECT_EQ(issue_status_color(c.status), c.rgba) << c.status;
}

TEST(ViewThumbnails, ThePngFileReadsBackAsThePicture) {
    const TempDir tmp;
    const std::filesystem::path dir = tmp.path / "data";  // not there yet
    ThumbnailBlock b;
    ASSERT_TRUE(fill_view_thumbnail(b, striped_frame(1280, 1024, 152, 872), 1280, 1024, 320, 180, nullptr, 0));
    // Two folder levels are missing here, so the writer has to create the whole chain.
    const std::string file = (dir / "thumbs" / "0123456789abcdef.png").string();
    ASSERT_TRUE(write_thumbnail_png(b, file));  // makes the folder
    int w = 0, h = 0, n = 0;
    // Asking for four channels gives the same layout as the block. PNG loses nothing and is read
    // top row first, so the bytes can be compared directly, and a flipped write would fail.
    stbi_uc* back = stbi_load(file.c_str(), &w, &h, &n, 4);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    EXPECT_TRUE(std::equal(b.pixels.begin(), b.pixels.end(), back));
    stbi_image_free(back);
    // No temporary file stays behind, and a place that cannot be written says so.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "thumbs"), {}), 1);
    // No folder can be created below /proc, not even by root, so this fails whoever runs the test.
    EXPECT_FALSE(write_thumbnail_png(b, "/proc/no/such/place.png"));
    // The folder exists by now, so it is the empty picture that gets refused, and no empty file
    // may appear in its place.
    EXPECT_FALSE(write_thumbnail_png(ThumbnailBlock{}, (dir / "empty.png").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
}

// ---- The recent-file picture on a fake clock -----------------------------------

namespace {

// Leaves quiet_since at -1, so the first quiet frame a test steps through starts the wait. The
// path only has to be non-empty.
SceneThumbnailRequest request_at(double t) {
    SceneThumbnailRequest r;
    r.path = "/data/site.korvan";
    r.requested_at = t;
    return r;
}

}  // namespace

TEST(SceneThumbnail, NothingHappensWithoutARequestOrAFrame) {
    SceneThumbnailRequest none;
    EXPECT_EQ(step_scene_thumbnail(none, {}, 5.0, 100, 100), SceneThumbnailStep::None);
    SceneThumbnailRequest r = request_at(0.0);
    EXPECT_EQ(step_scene_thumbnail(r, {}, 5.0, 0, 100), SceneThumbnailStep::None);
    EXPECT_EQ(step_scene_thumbnail(r, {}, 5.0, 100, 0), SceneThumbnailStep::None);
    // The facts were quiet both times, yet a frame without pixels must not start the quiet time.
    EXPECT_EQ(r.quiet_since, -1.0);
}

TEST(SceneThumbnail, TakenOnce1Point2SecondsOfQuietHavePassed) {
    SceneThumbnailRequest r = request_at(0.0);
    EXPECT_EQ(step_scene_thumbnail(r, {}, 0.5, 64, 36), SceneThumbnailStep::Waiting);
    // The wait counts from the first quiet frame, not from the request: the picture is due at 0.5
    // + 1.2 = 1.7, and reaching the limit exactly is enough.
    EXPECT_EQ(r.quiet_since, 0.5);
    EXPECT_EQ(step_scene_thumbnail(r, {}, 1.6, 64, 36), SceneThumbnailStep::Waiting);
    EXPECT_EQ(step_scene_thumbnail(r, {}, 1.7, 64, 36), SceneThumbnailStep::Capture);
}

TEST(SceneThumbnail, EveryUnsettledStateResetsTheQuietTime) {
    struct Case { const char* what; ViewQuietFacts facts; };
    // Starts from facts that are all quiet and sets one, so each case shows that its flag is
    // enough by itself.
    auto with = [](auto set) { ViewQuietFacts f; set(f); return f; };
    const Case cases[] = {
        {"import", with([](ViewQuietFacts& f) { f.importing = true; })},
        {"scene load", with([](ViewQuietFacts& f) { f.scene_load_waiting = true; })},
        {"presentation", with([](ViewQuietFacts& f) { f.presenting = true; })},
        {"explicit matrices", with([](ViewQuietFacts& f) { f.explicit_matrices = true; })},
        {"empty scene", with([](ViewQuietFacts& f) { f.nothing_to_show = true; })},
        {"camera moving", with([](ViewQuietFacts& f) { f.camera_moving = true; })},
    };
    for (const Case& c : cases) {
        SceneThumbnailRequest r = request_at(0.0);
        EXPECT_EQ(step_scene_thumbnail(r, {}, 0.1, 64, 36), SceneThumbnailStep::Waiting);
        // Unsettled just before the picture was due: the wait starts again.
        EXPECT_EQ(step_scene_thumbnail(r, c.facts, 1.2, 64, 36), SceneThumbnailStep::Waiting) << c.what;
        EXPECT_EQ(r.quiet_since, -1.0) << c.what;
        // Without the reset the picture would be due right now, as 1.3 - 0.1 = 1.2. Instead the
        // wait starts over here and ends at 2.5.
        EXPECT_EQ(step_scene_thumbnail(r, {}, 1.3, 64, 36), SceneThumbnailStep::Waiting) << c.what;
        EXPECT_EQ(step_scene_thumbnail(r, {}, 2.4, 64, 36), SceneThumbnailStep::Waiting) << c.what;
        EXPECT_EQ(step_scene_thumbnail(r, {}, 2.5, 64, 36), SceneThumbnailStep::Capture) << c.what;
    }
}

TEST(SceneThumbnail, AnOrbitLongerThan120SecondsDropsTheRequest) {
    SceneThumbnailRequest r = request_at(10.0);
    ViewQuietFacts orbiting;
    orbiting.camera_moving = true;
    // The request's age runs from 0 to about 120 seconds at 60 frames a second. It has to stay
    // alive throughout, since it is dropped only once the limit is passed.
    for (double t = 10.0; t <= 130.0; t += 1.0 / 60.0) {
        SceneThumbnailStep step = step_scene_thumbnail(r, orbiting, t, 64, 36);
        ASSERT_EQ(step, SceneThumbnailStep::Waiting) << t;
    }
    EXPECT_EQ(step_scene_thumbnail(r, orbiting, 130.01, 64, 36), SceneThumbnailStep::Dropped);
    EXPECT_TRUE(r.path.empty());
    EXPECT_EQ(r.quiet_since, -1.0);
    // The view settling afterwards takes no picture.
    EXPECT_EQ(step_scene_thumbnail(r, {}, 131.0, 64, 36), SceneThumbnailStep::None);
    // A second call is needed, because a request still alive would only have started its wait at
    // 131 and would be captured here.
    EXPECT_EQ(step_scene_thumbnail(r, {}, 140.0, 64, 36), SceneThumbnailStep::None);
}

TEST(SceneThumbnail, TheCameraOwnMotionKeepsTheViewUnsettled) {
    // The test moves the global camera, so a copy is kept to restore at the end. The first call's
    // result is ignored: it compares with whatever view an earlier caller left behind.
    ViewportCamera saved = main_camera;
    current_view_quiet_facts();                               // records the view
    EXPECT_FALSE(current_view_quiet_facts().camera_moving);   // nothing moved since
    orbit_camera(main_camera, 0.1f, 0.0f);
    EXPECT_TRUE(current_view_quiet_facts().camera_moving);    // the view matrix changed
    // The changed matrix was recorded by the call before, so one jump counts as motion for a
    // single frame.
    EXPECT_FALSE(current_view_quiet_facts().camera_moving);
    struct Flag { const char* what; bool* flag; };
    const Flag flags[] = {{"orbit drag", &main_camera.orbiting},
                          {"pan drag", &main_camera.panning},
                          {"fly-look", &main_camera.fly_looking},
                          {"glide", &camera_flight.active}};
    for (const Flag& f : flags) {
        *f.flag = true;
        EXPECT_TRUE(current_view_quiet_facts().camera_moving) << f.what;  // even before the view changes
        *f.flag = false;
        EXPECT_FALSE(current_view_quiet_facts().camera_moving) << f.what;
    }
    main_camera = saved;
}

// ---- Pictures the tools ask for ------------------------------------------------

namespace {

// Two procedure steps share identifier 5; three saved views; two issues.
struct FakeTools {
    // The lookups hand out pointers into these vectors, so their sizes must not change while a
    // request is served. step_ids runs parallel to steps.
    std::vector<ThumbnailBlock> steps = std::vector<ThumbnailBlock>(3);
    std::vector<uint32_t> step_ids = {5, 9, 5};
    std::vector<ThumbnailBlock> views = std::vector<ThumbnailBlock>(3);
    std::vector<ThumbnailBlock> issues = std::vector<ThumbnailBlock>(2);
    ThumbnailBlock review;
    bool review_in_use = true;

    // The lookups capture this object, so it has to outlive the targets it returns.
    ThumbnailTargets targets() {
        ThumbnailTargets t;
        t.steps = [this](uint32_t id) {
            std::vector<ThumbnailBlock*> out;
            for (size_t i = 0; i < steps.size(); ++i)
                if (step_ids[i] == id) out.push_back(&steps[i]);
            return out;
        };
        t.saved_view = [this](int32_t i) { return i >= 0 && size_t(i) < views.size() ? &views[i] : nullptr; };
        // The origin is where a default camera looks, so the pin lands mid-picture, and status 2
        // makes the marker green.
        t.issue = [this](int32_t i, IssueThumbnailTarget& out) {
            // The sign is tested before the cast, which would turn -1 into a huge index.
            if (i < 0 || size_t(i) >= issues.size()) return false;
            out.block = &issues[i];
            out.pin = glm::vec3(0.0f);
            out.status = 2;
            return true;
        };
        t.review_view = [this]() { return review_in_use ? &review : nullptr; };
        return t;
    }
};

}  // namespace

TEST(RequestedThumbnails, EachRequestGetsItsSizeAndAllAreTakenAtOnce) {
    FakeTools tools;
    const std::vector<uint8_t> frame = striped_frame(640, 360, 0, 360);
    ThumbnailRequests r;
    r.step_id = 5;
    r.view_index = 1;
    r.issue_index = 0;
    r.review_view = true;
    ASSERT_TRUE(thumbnail_request_pending(r));
    // Five pictures from four requests: identifier 5 matches two steps, and the view, the issue
    // and the review record add one each. The upload is off, as no GL context exists here.
    EXPECT_EQ(serve_thumbnail_requests(r, frame, 640, 360, tools.targets(), ViewportCamera{}, false), 5);
    EXPECT_FALSE(thumbnail_request_pending(r));

    auto size_of = [](const ThumbnailBlock& b) { return std::make_pair(int(b.width), int(b.height)); };
    EXPECT_EQ(size_of(tools.steps[0]), std::make_pair(128, 72));
    EXPECT_EQ(size_of(tools.steps[2]), std::make_pair(128, 72));
    EXPECT_TRUE(tools.steps[1].pixels.empty());  // another identifier
    EXPECT_EQ(size_of(tools.views[1]), std::make_pair(128, 72));
    EXPECT_TRUE(tools.views[0].pixels.empty());
    EXPECT_EQ(size_of(tools.issues[0]), std::make_pair(480, 270));
    EXPECT_EQ(size_of(tools.review), std::make_pair(160, 90));
    // The issue's pin sits at the view's centre: a green marker there.
    EXPECT_EQ(pixel(tools.issues[0], 240, 135)[1], 185);
    EXPECT_EQ(tools.steps[0].texture, 0u);
}

// Uids use all 32 bits: the largest one is a request like any other, and
// only 0 means none.
TEST(RequestedThumbnails, StepUidsUseTheFullUnsignedRange) {
    FakeTools tools;
    // Read as signed numbers the first is -1, the value that means none for the index requests,
    // and the last is negative too. Both must still count as plain uids.
    tools.step_ids = {0xFFFFFFFFu, 9, 0x80000000u};
    const std::vector<uint8_t> frame = striped_frame(640, 360, 0, 360);
    ThumbnailRequests r;
    EXPECT_FALSE(thumbnail_request_pending(r));
    r.step_id = 0xFFFFFFFFu;
    ASSERT_TRUE(thumbnail_request_pending(r));
    EXPECT_EQ(serve_thumbnail_requests(r, frame, 640, 360, tools.targets(), ViewportCamera{}, false), 1);
    EXPECT_EQ(tools.steps[0].width, 128u);
    EXPECT_TRUE(tools.steps[2].pixels.empty());
}

TEST(RequestedThumbnails, RequestsWithNothingToFillAreDropped) {
    FakeTools tools;
    tools.review_in_use = false;
    const std::vector<uint8_t> frame = striped_frame(64, 36, 0, 36);
    ThumbnailRequests r;
    r.issue_index = 2;  // one past the end of the issue list
    r.view_index = 7;
    r.step_id = 1;
    r.review_view = true;
    // None of the lookups finds a block, and the requests are cleared all the same, so they are
    // not tried again on every later frame.
    EXPECT_EQ(serve_thumbnail_requests(r, frame, 64, 36, tools.targets(), ViewportCamera{}, false), 0);
    EXPECT_FALSE(thumbnail_request_pending(r));
    for (const ThumbnailBlock& b : tools.issues) EXPECT_TRUE(b.pixels.empty());
    for (const ThumbnailBlock& b : tools.views) EXPECT_TRUE(b.pixels.empty());
    EXPECT_TRUE(tools.review.pixels.empty());

    // Unset lookups (the tools of this build) drop them the same way.
    r.issue_index = 0;
    // Calling an empty std::function throws, so a plain 0 here shows that the lookup is tested
    // before it is used.
    EXPECT_EQ(serve_thumbnail_requests(r, frame, 64, 36, ThumbnailTargets{}, ViewportCamera{}, false), 0);
    EXPECT_FALSE(thumbnail_request_pending(r));
}

TEST(RequestedThumbnails, WithoutAFrameTheRequestsAreLost) {
    FakeTools tools;
    ThumbnailRequests r;
    r.view_index = 0;
    // View 0 does exist, so only the missing frame can keep its picture from being made.
    EXPECT_EQ(serve_thumbnail_requests(r, {}, 0, 0, tools.targets(), ViewportCamera{}, false), 0);
    EXPECT_FALSE(thumbnail_request_pending(r));
    EXPECT_TRUE(tools.views[0].pixels.empty());
}
