#include "edit/manipulator.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "scene/transforms.h"

namespace {

using namespace gizmo;

constexpr float kWidth = 800.0f;
constexpr float kHeight = 600.0f;

// A headless ImGui context and a camera; each frame sets the mouse, runs one
// Manipulate call on `m` and ends the frame, as the program's loop does.
class Manipulator : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override {
        // Leave no drag behind for the next test.
        if (IsUsing()) frame(mouse_, false);
        ImGui::DestroyContext();
    }

    glm::mat4 view = glm::lookAt(glm::vec3(6, 4, 8), glm::vec3(0), glm::vec3(0, 1, 0));
    glm::mat4 projection = glm::perspective(glm::radians(45.0f), kWidth / kHeight, 0.1f, 100.0f);
    OPERATION op = TRANSLATE;
    MODE mode = WORLD;
    const float* snap = nullptr;
    glm::mat4 m{1.0f};

    // One frame; returns what Manipulate returned.
    bool frame(glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        mouse_ = mouse;
        ImGui::NewFrame();
        BeginFrame();
        SetOrthographic(false);
        SetDrawlist(nullptr);
        SetRect(0, 0, kWidth, kHeight);
        const bool changed = Manipulate(glm::value_ptr(view), glm::value_ptr(projection), op, mode,
                                        glm::value_ptr(m), nullptr, snap);
        ImGui::EndFrame();
        return changed;
    }
    // Hover, press, then move to `to` in small steps holding the button.
    void press(glm::vec2 at) {
        frame(at, false);
        frame(at, true);
    }
    void move(glm::vec2 to, int steps = 12) {
        const glm::vec2 from = mouse_;
        for (int i = 1; i <= steps; ++i) frame(from + (to - from) * (float(i) / float(steps)), true);
    }
    void release() { frame(mouse_, false); }

    glm::vec2 screen(const glm::vec3& p) const {
        const glm::vec4 clip = projection * view * glm::vec4(p, 1.0f);
        return {(clip.x / clip.w * 0.5f + 0.5f) * kWidth, (0.5f - clip.y / clip.w * 0.5f) * kHeight};
    }
    // ImGui puts the mouse on whole pixels, so an unsnapped drag lands within
    // about a pixel of where the test aimed: this is a pixel in scene units at p.
    float pixel(const glm::vec3& p) const { return arm(p) / kAxisLengthPixels; }
    // World length of the axis arm at p.
    float arm(const glm::vec3& p) const {
        const float w = (projection * view * glm::vec4(p, 1.0f)).w;
        return 2.0f * w / (projection[1][1] * kHeight) * kAxisLengthPixels;
    }
    glm::vec3 eye() const { return glm::vec3(glm::inverse(view)[3]); }

    glm::vec2 mouse_{0.0f};
};

glm::vec3 position(const glm::mat4& m) { return glm::vec3(m[3]); }

glm::mat4 rotated_matrix() {
    return glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.5f, -0.5f)) *
           glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
}

// ---- Translate ---------------------------------------------------------------

struct TranslateCase {
    const char* name;
    glm::mat4 start;
    MODE mode;
    int axis;
    float distance;        // dragged along the arrow, scene units
    bool snapped;          // snap 0.1
    glm::vec3 expected;    // the position change
};

TEST_F(Manipulator, ArrowDragMovesAlongItsAxisOnly) {
    const glm::mat4 id(1.0f);
    const glm::mat4 r = rotated_matrix();
    const TranslateCase cases[] = {
        {"world x", id, WORLD, 0, 0.8f, false, {0.8f, 0, 0}},
        {"world y", id, WORLD, 1, -0.6f, false, {0, -0.6f, 0}},
        {"world z", id, WORLD, 2, 0.7f, false, {0, 0, 0.7f}},
        {"world x snapped", id, WORLD, 0, 0.537f, true, {0.5f, 0, 0}},
        {"world z snapped back", id, WORLD, 2, -0.26f, true, {0, 0, -0.3f}},
        // A matrix turned 90 degrees about z: its own x is the scene's y.
        {"rotated, world x", r, WORLD, 0, 0.8f, false, {0.8f, 0, 0}},
        {"rotated, local x", r, LOCAL, 0, 0.8f, false, {0, 0.8f, 0}},
        {"rotated, local y", r, LOCAL, 1, 0.5f, false, {-0.5f, 0, 0}},
        {"rotated, local x snapped", r, LOCAL, 0, 0.537f, true, {0, 0.5f, 0}},
    };
    const float step[3] = {0.1f, 0.1f, 0.1f};
    for (const TranslateCase& c : cases) {
        SCOPED_TRACE(c.name);
        m = c.start;
        mode = c.mode;
        snap = c.snapped ? step : nullptr;
        const glm::vec3 p0 = position(m);
        const glm::vec3 axis = c.mode == LOCAL ? glm::normalize(glm::vec3(m[c.axis])) : glm::vec3(id[c.axis]);
        const float a = arm(p0);
        press(screen(p0 + axis * (0.6f * a)));
        ASSERT_TRUE(IsUsing());
        move(screen(p0 + axis * (0.6f * a + c.distance)));
        const glm::vec3 moved = position(m) - p0;
        for (int k = 0; k < 3; ++k) {
            if (c.expected[k] == 0.0f && c.mode == WORLD)
                EXPECT_EQ(position(m)[k], p0[k]) << "component " << k;  // untouched, not just close
            else
                EXPECT_NEAR(moved[k], c.expected[k], c.snapped ? 1e-6f : 1.5f * pixel(p0)) << "component " << k;
        }
        // Rotation and scale stay as they were.
        for (int col = 0; col < 3; ++col) EXPECT_EQ(glm::vec3(m[col]), glm::vec3(c.start[col]));
        release();
        EXPECT_FALSE(IsUsing());
    }
}

TEST_F(Manipulator, SnapRoundsTheWholeChangeAndFollowsTheSnapFlagMidDrag) {
    const float step[3] = {0.1f, 0.1f, 0.1f};
    const float a = arm(glm::vec3(0));
    press(screen(glm::vec3(0.6f * a, 0, 0)));
    // Many small steps that each move less than half a snap step still add up.
    snap = step;
    move(screen(glm::vec3(0.6f * a + 0.537f, 0, 0)), 40);
    EXPECT_NEAR(m[3].x, 0.5f, 1e-6f);
    // Ctrl released: the same mouse position now gives the exact distance.
    snap = nullptr;
    EXPECT_TRUE(frame(mouse_, true));
    EXPECT_NEAR(m[3].x, 0.537f, 1.5f * pixel(glm::vec3(0)));
    // Ctrl pressed again.
    snap = step;
    EXPECT_TRUE(frame(mouse_, true));
    EXPECT_NEAR(m[3].x, 0.5f, 1e-6f);
    release();
}

TEST_F(Manipulator, DeltaMatrixCarriesThisFramesChange) {
    m = rotated_matrix();
    mode = LOCAL;
    const glm::vec3 p0 = position(m);
    const float a = arm(p0);
    press(screen(p0 + glm::vec3(0, 0.6f * a, 0)));  // the local x arrow points along scene y
    move(screen(p0 + glm::vec3(0, 0.6f * a + 0.3f, 0)));
    const glm::mat4 before = m;
    glm::mat4 delta(0.0f);
    ImGui::GetIO().MousePos = ImVec2(mouse_.x + 20.0f, mouse_.y - 20.0f);
    ImGui::NewFrame();
    BeginFrame();
    EXPECT_TRUE(Manipulate(glm::value_ptr(view), glm::value_ptr(projection), op, mode, glm::value_ptr(m),
                           glm::value_ptr(delta)));
    ImGui::EndFrame();
    const glm::mat4 rebuilt = delta * before;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) EXPECT_NEAR(rebuilt[col][row], m[col][row], 1e-5f);
    EXPECT_NE(m, before);
    // A frame without change hands back the identity.
    frame(mouse_, true);
    const glm::mat4 still = m;
    ImGui::NewFrame();
    BeginFrame();
    EXPECT_FALSE(Manipulate(glm::value_ptr(view), glm::value_ptr(projection), op, mode, glm::value_ptr(m),
                            glm::value_ptr(delta)));
    ImGui::EndFrame();
    EXPECT_EQ(delta, glm::mat4(1.0f));
    EXPECT_EQ(m, still);
    release();
}

TEST_F(Manipulator, EveryFrameStartsFromThePressSoNothingDrifts) {
    m = rotated_matrix();
    const glm::mat4 start = m;
    const glm::vec3 p0 = position(m);
    const float a = arm(p0);
    const glm::vec2 at = screen(p0 + glm::vec3(0.6f * a, 0, 0));
    press(at);
    // Wander along and across the arrow, then come back to the press point.
    move(screen(p0 + glm::vec3(0.6f * a + 1.3f, 0, 0)), 30);
    move(screen(p0 + glm::vec3(0.6f * a - 0.9f, 0.4f, 0)), 30);
    move(at, 30);
    EXPECT_EQ(m, start);
    release();
    EXPECT_EQ(m, start);
}

// ---- Rotate ------------------------------------------------------------------

struct RotateCase {
    const char* name;
    glm::mat4 start;
    MODE mode;
    OPERATION ring;
    int axis;
    float sweep_degrees;
    bool snapped;           // snap 15 degrees
    float expected_degrees;
};

TEST_F(Manipulator, RingDragTurnsAboutItsAxisByTheSweptAngle) {
    const glm::mat4 id(1.0f);
    const glm::mat4 r = rotated_matrix();
    const RotateCase cases[] = {
        {"world x", id, WORLD, ROTATE, 0, 37.0f, false, 37.0f},
        {"world y", id, WORLD, ROTATE, 1, -25.0f, false, -25.0f},
        {"world z", id, WORLD, ROTATE, 2, 50.0f, false, 50.0f},
        {"world x snapped", id, WORLD, ROTATE, 0, 37.0f, true, 30.0f},
        {"world z snapped", id, WORLD, ROTATE, 2, 38.0f, true, 45.0f},
        {"world y snapped to nothing", id, WORLD, ROTATE, 1, 7.0f, true, 0.0f},
        {"rotated, world x", r, WORLD, ROTATE, 0, 40.0f, false, 40.0f},
        {"rotated, local x", r, LOCAL, ROTATE, 0, 40.0f, false, 40.0f},
        {"rotated, local y snapped", r, LOCAL, ROTATE, 1, -50.0f, true, -45.0f},
        {"section plane mask, local y", id, LOCAL, TRANSLATE | ROTATE_X | ROTATE_Y, 1, 30.0f, false, 30.0f},
    };
    const float step[1] = {15.0f};
    for (const RotateCase& c : cases) {
        SCOPED_TRACE(c.name);
        m = c.start;
        mode = c.mode;
        op = c.ring;
        snap = c.snapped ? step : nullptr;
        const glm::vec3 p0 = position(m);
        const glm::vec3 n =
            c.mode == LOCAL ? glm::normalize(glm::vec3(m[c.axis])) : glm::vec3(glm::mat4(1.0f)[c.axis]);
        // In the ring's plane: u points as much at the viewer as the plane allows, v = n x u.
        const glm::vec3 to_eye = glm::normalize(eye() - p0);
        const glm::vec3 u = glm::normalize(to_eye - n * glm::dot(to_eye, n));
        const glm::vec3 v = glm::cross(n, u);
        const float radius = arm(p0) * kRingRadiusPixels / kAxisLengthPixels;
        auto ring = [&](float degrees) {
            const float t = glm::radians(degrees);
            return screen(p0 + radius * (std::cos(t) * u + std::sin(t) * v));
        };
        const float first = -c.sweep_degrees / 2.0f - 5.0f;
        press(ring(first));
        ASSERT_TRUE(IsUsing());
        for (int k = 1; k <= 16; ++k) frame(ring(first + c.sweep_degrees * float(k) / 16.0f), true);
        const glm::mat3 expected =
            glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(c.expected_degrees), n)) * glm::mat3(c.start);
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                // Unsnapped: a pixel at the ring's radius is under a degree.
                EXPECT_NEAR(m[col][row], expected[col][row], c.snapped ? 1e-5f : 0.02f) << col << "," << row;
        EXPECT_EQ(position(m), p0);
        release();
    }
}

TEST_F(Manipulator, EdgeOnRingAndScreenRingTurnByTheScreenAngle) {
    // Looking straight down -z: the x ring is seen edge-on, the screen ring turns about z.
    view = glm::lookAt(glm::vec3(0, 0, 10), glm::vec3(0), glm::vec3(0, 1, 0));
    const glm::vec2 c = screen(glm::vec3(0));

    op = ROTATE_X;
    m = glm::mat4(1.0f);
    press(c + glm::vec2(0, -40));  // on the edge-on ring, above the centre
    ASSERT_TRUE(IsUsing());
    // A quarter turn on screen, round the centre.
    for (int k = 1; k <= 16; ++k) {
        const float t = glm::radians(90.0f + 90.0f * float(k) / 16.0f);
        frame(c + 40.0f * glm::vec2(std::cos(t), -std::sin(t)), true);
    }
    // A quarter turn about x, whichever way round: y goes to +-z, x stays.
    EXPECT_NEAR(glm::length(glm::vec3(m[0]) - glm::vec3(1, 0, 0)), 0.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(m[1][2]), 1.0f, 1e-3f);
    release();

    op = ROTATE_SCREEN;
    m = glm::mat4(1.0f);
    const float r = kScreenRingRadiusPixels;
    press(c + glm::vec2(r, 0));
    ASSERT_TRUE(IsUsing());
    for (int k = 1; k <= 16; ++k) {
        const float t = glm::radians(90.0f * float(k) / 16.0f);
        frame(c + r * glm::vec2(std::cos(t), -std::sin(t)), true);
    }
    // Counter-clockwise on screen: the x axis now points up the screen (+y).
    EXPECT_NEAR(glm::length(glm::vec3(m[0]) - glm::vec3(0, 1, 0)), 0.0f, 1e-3f);
    EXPECT_NEAR(glm::length(glm::vec3(m[2]) - glm::vec3(0, 0, 1)), 0.0f, 1e-3f);
    release();
}

TEST_F(Manipulator, RingSweptPastHalfATurnKeepsCounting) {
    view = glm::lookAt(glm::vec3(0, 0, 10), glm::vec3(0), glm::vec3(0, 1, 0));
    op = ROTATE_SCREEN;
    const glm::vec2 c = screen(glm::vec3(0));
    const float r = kScreenRingRadiusPixels;
    press(c + glm::vec2(r, 0));
    for (int k = 1; k <= 36; ++k) {
        const float t = glm::radians(270.0f * float(k) / 36.0f);
        frame(c + r * glm::vec2(std::cos(t), -std::sin(t)), true);
    }
    // 270 degrees counter-clockwise: x points down the screen (-y), not up.
    EXPECT_NEAR(glm::length(glm::vec3(m[0]) - glm::vec3(0, -1, 0)), 0.0f, 1e-3f);
    release();
}

// ---- Scale -------------------------------------------------------------------

struct ScaleCase {
    const char* name;
    glm::mat4 start;
    MODE mode;
    OPERATION operation;
    int axis;
    float handle_at;       // where the handle sits along the axis, in arms
    float ratio;           // how far the mouse goes, as a ratio of where it was
    bool snapped;          // snap 0.1
    glm::vec3 expected;    // the scales decompose_trs_degrees reads back
};

TEST_F(Manipulator, ScaleHandlesScaleAlongTheObjectsOwnAxes) {
    const glm::mat4 id(1.0f);
    const glm::mat4 r = rotated_matrix() * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 1.0f, 0.5f));
    const OPERATION box_mask = static_cast<OPERATION>(1023);  // translate, rotate and per-axis scale
    const ScaleCase cases[] = {
        {"x alone", id, WORLD, SCALE, 0, 1.0f, 1.5f, false, {1.5f, 1, 1}},
        {"y alone, shrinking", id, WORLD, SCALE, 1, 1.0f, 0.6f, false, {1, 0.6f, 1}},
        {"z alone, snapped", id, WORLD, SCALE, 2, 1.0f, 1.537f, true, {1, 1, 1.5f}},
        {"uniform from x", id, WORLD, SCALEU, 0, 1.0f, 1.5f, false, {1.5f, 1.5f, 1.5f}},
        {"uniform from z, snapped", id, WORLD, SCALEU, 2, 1.0f, 0.73f, true, {0.7f, 0.7f, 0.7f}},
        {"uniform in universal", id, WORLD, UNIVERSAL, 1, 1.25f, 1.5f, false, {1.5f, 1.5f, 1.5f}},
        {"per axis beside the arrows", id, LOCAL, box_mask, 0, 1.25f, 2.0f, false, {2, 1, 1}},
        // Scene axes chosen, but scale still follows the object's own axes.
        {"rotated and scaled, world mode, x", r, WORLD, SCALE, 0, 1.0f, 1.5f, false, {3, 1, 0.5f}},
        {"rotated and scaled, local mode, z", r, LOCAL, SCALE, 2, 1.0f, 2.0f, false, {2, 1, 1}},
        {"rotated and scaled, uniform", r, WORLD, SCALEU, 1, 1.0f, 0.5f, false, {1, 0.5f, 0.25f}},
    };
    const float step[1] = {0.1f};
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        m = c.start;
        mode = c.mode;
        op = c.operation;
        snap = c.snapped ? step : nullptr;
        const glm::vec3 p0 = position(m);
        const glm::vec3 axis = glm::normalize(glm::vec3(m[c.axis]));
        const float at = c.handle_at * arm(p0);
        const TrsDegrees before = decompose_trs_degrees(c.start);
        press(screen(p0 + axis * at));
        ASSERT_TRUE(IsUsing());
        move(screen(p0 + axis * (at * c.ratio)));
        const TrsDegrees after = decompose_trs_degrees(m);
        for (int k = 0; k < 3; ++k) {
            // Unsnapped: a pixel of an arm of 90 is about 1 percent.
            EXPECT_NEAR(after.s[k], c.expected[k], c.snapped ? 1e-5f : 0.02f * c.expected[k]) << "scale " << k;
            EXPECT_NEAR(after.euler[k], before.euler[k], 1e-3f) << "euler " << k;
        }
        EXPECT_EQ(position(m), p0);
        release();
    }
}

TEST_F(Manipulator, ScaleNeverReachesZeroOrFlips) {
    op = SCALE;
    const float a = arm(glm::vec3(0));
    press(screen(glm::vec3(a, 0, 0)));
    move(screen(glm::vec3(-a, 0, 0)));  // dragged through the centre and beyond
    EXPECT_NEAR(m[0][0], kMinimumScaleRatio, 1e-7f);
    release();
}

// ---- Presses, hovering and ownership ------------------------------------------

TEST_F(Manipulator, OverAndUsingFollowTheCursorAndTheButton) {
    const float a = arm(glm::vec3(0));
    const glm::vec2 on_arrow = screen(glm::vec3(0, 0.5f * a, 0));
    const glm::vec2 empty = screen(glm::vec3(0)) + glm::vec2(-200, 150);

    frame(empty, false);
    EXPECT_FALSE(IsOver());
    EXPECT_FALSE(IsUsing());
    frame(on_arrow, false);
    EXPECT_TRUE(IsOver());
    EXPECT_FALSE(IsUsing());
    // A few pixels off the arrow still counts; well off it does not.
    frame(on_arrow + glm::vec2(4, 0), false);
    EXPECT_TRUE(IsOver());
    frame(on_arrow + glm::vec2(12, 0), false);
    EXPECT_FALSE(IsOver());

    press(on_arrow);
    EXPECT_TRUE(IsUsing());
    EXPECT_TRUE(IsOver());
    move(empty);  // the drag goes on away from the handle
    EXPECT_TRUE(IsUsing());
    EXPECT_NE(position(m), glm::vec3(0));
    release();
    EXPECT_FALSE(IsUsing());
    EXPECT_FALSE(IsOver());
}

TEST_F(Manipulator, IsOverBetweenFramesAnswersForTheFrameDrawn) {
    const float a = arm(glm::vec3(0));
    frame(screen(glm::vec3(0.5f * a, 0, 0)), false);
    // The next frame has begun but its manipulator is not called yet: a
    // button handler running now still sees the handle under the cursor.
    ImGui::NewFrame();
    BeginFrame();
    EXPECT_TRUE(IsOver());
    ImGui::EndFrame();
}

TEST_F(Manipulator, PressOnEmptySpaceMovesNothing) {
    const struct {
        const char* name;
        OPERATION operation;
        glm::vec2 offset;  // from the centre, pixels
    } cases[] = {
        {"beside translate", TRANSLATE, {-150, 160}},
        {"inside the rings", ROTATE, {5, 4}},
        {"outside the screen ring", UNIVERSAL, {0, 160}},
        {"where a ring would be with the plane mask", TRANSLATE | ROTATE_X | ROTATE_Y, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op = c.operation;
        m = rotated_matrix();
        const glm::mat4 start = m;
        glm::vec2 at = screen(position(m)) + c.offset;
        if (c.offset == glm::vec2(0)) {
            // A point of the z ring, which operation 31 does not show.
            const float radius = arm(position(m)) * kRingRadiusPixels / kAxisLengthPixels;
            at = screen(position(m) + radius * glm::normalize(glm::vec3(1, -1, 0)));
        }
        frame(at, false);
        EXPECT_FALSE(IsOver());
        frame(at, true);
        EXPECT_FALSE(IsUsing());
        for (int k = 1; k <= 8; ++k) EXPECT_FALSE(frame(at + glm::vec2(10.0f * float(k), 7.0f * float(k)), true));
        EXPECT_FALSE(IsUsing());
        EXPECT_EQ(m, start);
        release();
    }
}

TEST_F(Manipulator, PressThatBeginsOffAHandleDoesNotPickOneUpLater) {
    const float a = arm(glm::vec3(0));
    const glm::vec2 on_arrow = screen(glm::vec3(0.5f * a, 0, 0));
    press(on_arrow + glm::vec2(0, 60));
    move(on_arrow);  // the held button slides onto the arrow
    EXPECT_FALSE(IsUsing());
    move(on_arrow + glm::vec2(50, 0));
    EXPECT_EQ(m, glm::mat4(1.0f));
    release();
}

TEST_F(Manipulator, PressOverAWindowGoesToTheWindow) {
    const float a = arm(glm::vec3(0));
    const glm::vec2 on_arrow = screen(glm::vec3(0.5f * a, 0, 0));
    auto frame_with_window = [&](glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        BeginFrame();
        ImGui::SetNextWindowPos(ImVec2(on_arrow.x - 30, on_arrow.y - 30));
        ImGui::SetNextWindowSize(ImVec2(60, 60));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
        Manipulate(glm::value_ptr(view), glm::value_ptr(projection), op, mode, glm::value_ptr(m));
        ImGui::EndFrame();
    };
    frame_with_window(on_arrow, false);
    frame_with_window(on_arrow, false);
    EXPECT_FALSE(IsOver());
    frame_with_window(on_arrow, true);
    EXPECT_FALSE(IsUsing());
    frame_with_window(on_arrow + glm::vec2(40, 0), true);
    EXPECT_EQ(m, glm::mat4(1.0f));
    frame_with_window(on_arrow, false);
}

TEST_F(Manipulator, OnePressMovesOneOfSeveralManipulators) {
    // Two manipulators on the same spot: the first call of the frame takes the
    // press, and keeps the drag when the calling order changes, by its ID.
    glm::mat4 first(1.0f), second(1.0f);
    const float a = arm(glm::vec3(0));
    const glm::vec2 on_arrow = screen(glm::vec3(0.5f * a, 0, 0));
    auto both = [&](glm::vec2 mouse, bool down, bool swapped) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        BeginFrame();
        for (int k = 0; k < 2; ++k) {
            const int which = swapped ? 1 - k : k;
            SetID(which);
            Manipulate(glm::value_ptr(view), glm::value_ptr(projection), TRANSLATE, WORLD,
                       glm::value_ptr(which == 0 ? first : second));
        }
        ImGui::EndFrame();
    };
    both(on_arrow, false, false);
    EXPECT_TRUE(IsOver());
    both(on_arrow, true, false);
    EXPECT_TRUE(IsUsing());
    both(screen(glm::vec3(0.5f * a + 0.4f, 0, 0)), true, true);
    both(screen(glm::vec3(0.5f * a + 0.8f, 0, 0)), true, false);
    EXPECT_NEAR(first[3].x, 0.8f, 1.5f * pixel(glm::vec3(0)));
    EXPECT_EQ(second, glm::mat4(1.0f));
    both(mouse_, false, false);
    EXPECT_FALSE(IsUsing());
}

TEST_F(Manipulator, DragEndsWhenItsManipulatorIsNoLongerCalled) {
    const float a = arm(glm::vec3(0));
    press(screen(glm::vec3(0.5f * a, 0, 0)));
    ASSERT_TRUE(IsUsing());
    // A frame without the manipulator (the selection went away) ...
    ImGui::GetIO().MouseDown[0] = true;
    ImGui::NewFrame();
    BeginFrame();
    ImGui::EndFrame();
    // ... and the next frame's BeginFrame lets the drag go.
    ImGui::NewFrame();
    BeginFrame();
    EXPECT_FALSE(IsUsing());
    ImGui::EndFrame();
}

// ---- Drawing -----------------------------------------------------------------

// The vertices one frame's Manipulate call put on the background draw list.
struct Drawn {
    std::vector<ImDrawVert> vertices;
    size_t with_colour(ImU32 colour) const {
        size_t n = 0;
        for (const ImDrawVert& v : vertices) n += v.col == colour ? 1 : 0;
        return n;
    }
    float reach(glm::vec2 centre) const {
        float r = 0.0f;
        for (const ImDrawVert& v : vertices) r = std::max(r, glm::length(glm::vec2(v.pos.x, v.pos.y) - centre));
        return r;
    }
};

class ManipulatorDrawing : public Manipulator {
protected:
    Drawn draw_frame(glm::vec2 mouse) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = false;
        ImGui::NewFrame();
        BeginFrame();
        SetRect(0, 0, kWidth, kHeight);
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const int before = list->VtxBuffer.Size;
        Manipulate(glm::value_ptr(view), glm::value_ptr(projection), op, mode, glm::value_ptr(m));
        Drawn d;
        d.vertices.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
        ImGui::EndFrame();
        return d;
    }
};

constexpr ImU32 kHighlight = IM_COL32(255, 210, 60, 255);

TEST_F(ManipulatorDrawing, HandlesAreDrawnWhereTheAxesProject) {
    op = TRANSLATE;
    const float a = arm(glm::vec3(0));
    const Drawn d = draw_frame({5, 5});
    ASSERT_FALSE(d.vertices.empty());
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 dir(0.0f);
        dir[axis] = 1.0f;
        // Some vertex lies on the arm's end, where the arrow head starts.
        const glm::vec2 end = screen(dir * a);
        float nearest = 1e9f;
        for (const ImDrawVert& v : d.vertices) nearest = std::min(nearest, glm::length(glm::vec2(v.pos.x, v.pos.y) - end));
        EXPECT_LT(nearest, 3.0f) << "axis " << axis;
    }
    EXPECT_EQ(d.with_colour(kHighlight), 0u);
}

TEST_F(ManipulatorDrawing, HoveredHandleIsHighlighted) {
    const struct {
        const char* name;
        OPERATION operation;
        glm::vec3 point;  // in arms from the centre
    } cases[] = {
        {"arrow", TRANSLATE, {0, 0.5f, 0}},
        {"scale box", SCALE, {0, 0, 1}},
        {"uniform dot", SCALEU, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op = c.operation;
        const float a = arm(glm::vec3(0));
        EXPECT_GT(draw_frame(screen(c.point * a)).with_colour(kHighlight), 0u);
        EXPECT_EQ(draw_frame({5, 5}).with_colour(kHighlight), 0u);
    }
}

TEST_F(ManipulatorDrawing, SizeOnScreenDoesNotChangeWithDistance) {
    op = UNIVERSAL;
    m = glm::mat4(1.0f);
    const float near_reach = draw_frame({5, 5}).reach(screen(glm::vec3(0)));
    // The same object much further down the line of sight.
    const glm::vec3 far = glm::vec3(0) - glm::normalize(eye()) * 40.0f;
    m = glm::translate(glm::mat4(1.0f), far);
    const float far_reach = draw_frame({5, 5}).reach(screen(far));
    EXPECT_GT(near_reach, kScreenRingRadiusPixels);
    EXPECT_NEAR(far_reach, near_reach, 2.0f);
}

TEST_F(ManipulatorDrawing, NothingIsDrawnOrDraggedBehindTheViewer) {
    op = UNIVERSAL;
    m = glm::translate(glm::mat4(1.0f), eye() * 2.0f);  // behind the camera
    EXPECT_TRUE(draw_frame({400, 300}).vertices.empty());
    frame({400, 300}, true);
    EXPECT_FALSE(IsUsing());
    release();
}

}  // namespace
