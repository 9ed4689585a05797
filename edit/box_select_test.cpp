// Box selection on a small scene seen from above: which items a rectangle
// selects, in which order, what it reports, and what it never selects.

#include <functional>
#include <string>
#include <vector>

#include "analysis/section.h"
#include "edit/edit_test_scene.h"

namespace {

struct BoxSelect : EditTest {
    // Model 0 (one part) left of the centre, model 1 (one part) right of it,
    // layer 0 above the centre.
    void SetUp() override {
        EditTest::SetUp();
        scene_models.push_back(cube_at(glm::vec3(-2.0f, 0.0f, 0.0f)));
        scene_models.push_back(cube_at(glm::vec3(2.0f, 0.0f, 0.0f)));
        SceneCloud cloud;
        cloud.name = "scan";
        cloud.boundsMin = glm::vec3(-0.5f, 2.5f, -0.5f);
        cloud.boundsMax = glm::vec3(0.5f, 3.5f, 0.5f);
        scene_clouds.push_back(cloud);
    }
    static glm::vec2 left() { return pixel_of({-2.0f, 0.0f, 0.0f}); }
    static glm::vec2 right() { return pixel_of({2.0f, 0.0f, 0.0f}); }
    static glm::vec2 top() { return pixel_of({0.0f, 3.0f, 0.0f}); }
    // A rectangle over the whole view.
    static BoxSelection everything(bool ctrl = false) {
        return box({0.0f, 0.0f}, {float(kEditViewWidth), float(kEditViewHeight)}, ctrl);
    }
};

std::vector<std::string> selected_names() {
    std::vector<std::string> out;
    for (const ItemRef& r : selected_items())
        out.push_back((r.kind == ItemKind::cloud ? "c" : r.kind == ItemKind::part ? "p" : "m") +
                      std::to_string(r.object) + (r.kind == ItemKind::part ? ":" + std::to_string(r.node) : ""));
    return out;
}

TEST_F(BoxSelect, DragsOfFivePixelsOrMoreAreRectangles) {
    struct Case {
        glm::vec2 end;
        bool rectangle;
    };
    const Case cases[] = {
        {{4.9f, 0.0f}, false}, {{5.0f, 0.0f}, true},  {{0.0f, -4.9f}, false},
        {{3.0f, 4.0f}, true},  {{3.0f, 3.9f}, false}, {{-5.0f, 0.0f}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box_drag_long_enough({100.0f, 100.0f}, glm::vec2(100.0f) + c.end), c.rectangle)
            << c.end.x << ", " << c.end.y;
}

TEST_F(BoxSelect, SelectsWhatIsInsideInEitherDirectionAndReportsTheCount) {
    const glm::vec2 pad(20.0f);
    struct Case {
        const char* name;
        BoxSelection rect;
        std::vector<std::string> selected;  // primary first
        std::string message;
    };
    const std::vector<Case> cases = {
        {"left part", box(left() - pad, left() + pad), {"p0:0"}, "1 item selected"},
        {"left part, dragged up and left", box(left() + pad, left() - pad), {"p0:0"}, "1 item selected"},
        {"both parts", box(left() - pad, right() + pad), {"p1:0", "p0:0"}, "2 items selected"},
        {"both parts, reversed", box(right() + pad, left() - pad), {"p1:0", "p0:0"}, "2 items selected"},
        // Parts come before layers; the last new hit is the primary.
        {"everything", everything(), {"c0", "p0:0", "p1:0"}, "3 items selected"},
        {"the layer", box(top() - pad, top() + pad), {"c0"}, "1 item selected"},
    };
    for (const Case& c : cases) {
        clear_selection();
        toast_text.clear();
        reveal_selection = false;
        commit(c.rect);
        EXPECT_EQ(selected_names(), c.selected) << c.name;
        EXPECT_EQ(toast_text, c.message) << c.name;
        EXPECT_TRUE(reveal_selection) << c.name;
    }
}

TEST_F(BoxSelect, ACentreOnTheRectangleEdgeIsInside) {
    const glm::vec2 p = left();
    const BoxSelection edges[] = {
        box(p, p + glm::vec2(30.0f)),         // top left corner on the centre
        box(p - glm::vec2(30.0f), p),         // bottom right corner on it
        box({p.x, p.y - 30.0f}, {p.x + 30.0f, p.y + 30.0f}),
    };
    for (const BoxSelection& b : edges) {
        clear_selection();
        commit(b);
        EXPECT_EQ(selected_names(), std::vector<std::string>{"p0:0"});
    }
    // Just beyond the edge it is not.
    clear_selection();
    commit(box(p + glm::vec2(0.01f, 0.0f), p + glm::vec2(30.0f)));
    EXPECT_TRUE(selected_names().empty());
}

TEST_F(BoxSelect, AReplacingDragOverNothingClearsWithoutAMessageAndACtrlDragKeepsTheSelection) {
    select_only(ItemKind::part, 0, 0);
    multi_selection.push_back(ItemRef{ItemKind::cloud, 0, -1, item_stamp});
    const glm::vec2 empty(700.0f, 50.0f);

    commit(box(empty, empty + glm::vec2(20.0f), true));
    EXPECT_EQ(selected_names(), (std::vector<std::string>{"p0:0", "c0"}));
    EXPECT_TRUE(toast_text.empty());
    EXPECT_FALSE(reveal_selection);

    commit(box(empty, empty + glm::vec2(20.0f)));
    EXPECT_TRUE(selected_names().empty());
    EXPECT_EQ(selection.kind, ItemKind::none);
    EXPECT_EQ(selection.stamp, 0u);
    EXPECT_TRUE(toast_text.empty());
    EXPECT_FALSE(reveal_selection);
}

TEST_F(BoxSelect, ACtrlDragAddsAndMakesTheLastNewHitThePrimary) {
    select_only(ItemKind::cloud, 0, -1);
    commit(box(left() - glm::vec2(20.0f), right() + glm::vec2(20.0f), true));
    // The old primary and the earlier hit join multi_selection.
    EXPECT_EQ(selected_names(), (std::vector<std::string>{"p1:0", "c0", "p0:0"}));
    EXPECT_EQ(toast_text, "2 items selected (added)");
    EXPECT_EQ(active_model_index, 1);
    EXPECT_TRUE(active_is_model);

    // Over items all selected already: nothing changes, the count still shows.
    toast_text.clear();
    commit(everything(true));
    EXPECT_EQ(selected_names(), (std::vector<std::string>{"p1:0", "c0", "p0:0"}));
    EXPECT_EQ(toast_text, "3 items selected (added)");
}

TEST_F(BoxSelect, TwelveHitsWithCtrlAreReportedAsAdded) {
    scene_models.clear();
    scene_clouds.clear();
    scene_models.push_back(make_model(std::vector<int32_t>(12, -1), std::vector<bool>(12, true)));
    commit(everything(true));
    EXPECT_EQ(toast_text, "12 items selected (added)");
    EXPECT_EQ(selected_items().size(), 12u);
    EXPECT_EQ(selection.node, 11);  // nodes in increasing order, the last the primary
}

TEST_F(BoxSelect, ANodeWithSeveralInstancesIsListedOnceWhenAnyOneIsInside) {
    scene_models.clear();
    scene_clouds.clear();
    SceneMesh m = make_model({-1}, {true});
    MeshNode second = m.model->nodes[0];
    second.boundsMin += glm::vec3(4.0f, 0.0f, 0.0f);
    second.boundsMax += glm::vec3(4.0f, 0.0f, 0.0f);
    m.model->nodes.push_back(second);
    update_model_nodes(m);
    // The tree names one instance per node, so the walk leaves the second
    // hidden and blocked: show it, pickable, where it was imported.
    ASSERT_EQ(m.instanceHidden.size(), 2u);
    m.instanceHidden[1] = 0;
    m.instanceBlocked[1] = 0;
    m.instanceMatrix[1] = glm::mat4(1.0f);
    scene_models.push_back(m);
    const glm::vec2 far_one = pixel_of({4.0f, 0.0f, 0.0f});
    commit(box(far_one - glm::vec2(10.0f), far_one + glm::vec2(10.0f)));
    EXPECT_EQ(selected_names(), std::vector<std::string>{"p0:0"});
    commit(everything());
    EXPECT_EQ(selected_names(), std::vector<std::string>{"p0:0"});
    EXPECT_EQ(toast_text, "1 item selected");
}

TEST_F(BoxSelect, HiddenLockedGeneratedCutAwayAndBehindTheCameraAreNeverSelected) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases = {
        {"hidden instance",
         [] {
             scene_models[0].nodeHidden[0] = 1;
             update_model_nodes(scene_models[0]);
         },
         {"c0", "p1:0"}},
        {"hidden model", [] { scene_models[1].visible = false; }, {"c0", "p0:0"}},
        {"locked part",
         [] {
             scene_models[1].nodeLocked[0] = 1;
             update_model_nodes(scene_models[1]);
         },
         {"c0", "p0:0"}},
        {"spline-generated model", [] { scene_models[0].splineUseId = 7; }, {"c0", "p1:0"}},
        {"hidden layer", [] { scene_clouds[0].visible = false; }, {"p1:0", "p0:0"}},
        {"model without geometry", [] { scene_models[1].model.reset(); }, {"c0", "p0:0"}},
        // Keeps x <= 0: the right part is cut away.
        {"cut away by the section plane",
         [] {
             section_state.on = true;
             section_state.mode = 0;
             section_state.normal = glm::vec3(-1.0f, 0.0f, 0.0f);
             section_state.offset = 0.0f;
         },
         {"c0", "p0:0"}},
        // A box round the left part only.
        {"cut away by the section box",
         [] {
             section_state.on = true;
             section_state.mode = 1;
             section_state.boxCentre = glm::vec3(-2.0f, 0.0f, 0.0f);
             section_state.boxSize = glm::vec3(2.0f);
         },
         {"p0:0"}},
        // A part behind the eye would project mirrored into the view.
        {"behind the camera",
         [] {
             scene_models[1].baseXf[3] = glm::vec4(0.0f, 0.0f, 20.0f, 1.0f);
             update_model_nodes(scene_models[1]);
         },
         {"c0", "p0:0"}},
    };
    pick_services.section_keeps = section_keeps_point;
    for (const Case& c : cases) {
        SetUp();
        pick_services.section_keeps = section_keeps_point;
        section_state = SectionState{};
        c.change();
        commit(everything());
        EXPECT_EQ(selected_names(), c.selected) << c.name;
    }
    section_state = SectionState{};
}

TEST_F(BoxSelect, TheRectangleAndTheViewMeetInWindowPixelsOnAScaledDisplay) {
    // A display that doubles the framebuffer: the cursor's rectangle is in
    // window pixels (800 x 600), the view is drawn into 1600 x 1200.
    const glm::vec2 window{float(kEditViewWidth), float(kEditViewHeight)};
    const glm::vec2 p = left();  // window pixels
    BoxSelection b = box(p - glm::vec2(15.0f), p + glm::vec2(15.0f));
    commit_box_selection(b, 2 * kEditViewWidth, 2 * kEditViewHeight, window);
    EXPECT_EQ(selected_names(), std::vector<std::string>{"p0:0"});

    // The right part in the framebuffer's pixels lies where the window's
    // pixel would be twice as far out: not under the rectangle.
    const glm::vec2 q = right();
    clear_selection();
    commit_box_selection(box(2.0f * q - glm::vec2(15.0f), 2.0f * q + glm::vec2(15.0f)), 2 * kEditViewWidth,
                         2 * kEditViewHeight, window);
    EXPECT_TRUE(selected_names().empty());
}

}  // namespace
