/*
 * Checks both JSON forms of an anchor against a small scene of two clouds and two models that
 * share a name. The table cases parse a JSON text and compare the whole anchor, so a default
 * result is told apart from one that merely has the right kind. Other tests write an anchor and
 * read it back with a moved cloud, which shows that the reader undoes the transform. The fixture
 * rebuilds the scene before each test, so a test may change a matrix or a pending edit freely.
 */
#include "review/anchor_forms.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "platform/json_members.h"
#include "scene/test_support.h"

using nlohmann::json;

namespace {

struct AnchorForms : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        make_layers({3, 3});
        scene_clouds[0].name = "scan A";
        scene_clouds[1].name = "scan B";
        // Both models are called "pump" and differ only in their number of instances, so a lookup
        // by name alone cannot tell them apart. Their order matters: the smaller one must come
        // first, at index 0, for the search to have something to pass over.
        SceneMesh one = make_model({-1}, {true});  // one instance
        one.name = "pump";
        SceneMesh three = make_model({-1, 0, 0}, {true, true, true});  // three instances
        three.name = "pump";
        scene_models.push_back(one);
        scene_models.push_back(three);
    }
};

bool same(const MeasAnchor& a, const MeasAnchor& b) {
    // Exact float comparison works here because the expected coordinates are small whole numbers
    // and the clouds in the table cases are not moved.
    return a.kind == b.kind && a.object == b.object && a.inst == b.inst && a.local == b.local;
}

TEST_F(AnchorForms, DocumentFormResolvesNamesAsTheSceneNowStands) {
    struct Case {
        const char* what;
        const char* doc;
        MeasAnchor expected;
    };
    const Case cases[] = {
        {"only the second same-named model has instance 2", R"({"inst": 2, "kind": 2, "local": [1, 2, 3], "object": "pump"})",
         MeasAnchor{2, 1, 2, {1, 2, 3}}},
        {"the first same-named model has instance 0", R"({"inst": 0, "kind": 2, "local": [1, 2, 3], "object": "pump"})",
         MeasAnchor{2, 0, 0, {1, 2, 3}}},
        {"no model has instance 5", R"({"inst": 5, "kind": 2, "object": "pump"})", MeasAnchor{}},
        {"a negative instance", R"({"inst": -1, "kind": 2, "object": "pump"})", MeasAnchor{}},
        {"a cloud by name", R"({"kind": 1, "local": [4, 5, 6], "object": "scan B"})", MeasAnchor{1, 1, -1, {4, 5, 6}}},
        {"a cloud without local", R"({"kind": 1, "object": "scan A"})", MeasAnchor{1, 0, -1, {0, 0, 0}}},
        {"an unknown cloud", R"({"kind": 1, "local": [4, 5, 6], "object": "scan C"})", MeasAnchor{}},
        {"kind 3", R"({"kind": 3, "object": "scan A"})", MeasAnchor{}},
        {"kind 0", R"({"kind": 0})", MeasAnchor{}},
        {"an empty object", R"({})", MeasAnchor{}},
    };
    for (const Case& c : cases) {
        const MeasAnchor a = meas_anchor_from_json(json::parse(c.doc));
        EXPECT_TRUE(same(a, c.expected)) << c.what << ": kind " << a.kind << " object " << a.object << " inst " << a.inst;
    }
    // A wrong JSON type is an error, unlike a name that matches nothing: the text "2" is not read
    // as the number 2.
    EXPECT_THROW(meas_anchor_from_json(json::parse(R"({"kind": "2"})")), JsonMemberError);
    EXPECT_THROW(meas_anchor_from_json(json::parse(R"({"kind": 2, "object": 4})")), JsonMemberError);
}

TEST_F(AnchorForms, DocumentFormWritesNamesAndNothingForAnythingElse) {
    EXPECT_EQ(meas_anchor_to_json(MeasAnchor{1, 1, -1, {1, 2, 3}}),
              json::parse(R"({"kind": 1, "local": [1.0, 2.0, 3.0], "object": "scan B"})"))
        << "an identity cloud matrix leaves local as it is";
    // Instance 7 is written although this model has only three, because the writer checks the
    // object index and not the instance.
    EXPECT_EQ(meas_anchor_to_json(MeasAnchor{2, 1, 7, {1, 2, 3}}),
              json::parse(R"({"inst": 7, "kind": 2, "local": [1.0, 2.0, 3.0], "object": "pump"})"));
    // In turn: a kind that does not exist, a cloud index one past the end of two clouds, a
    // negative model index, and the default anchor.
    for (const MeasAnchor& a : {MeasAnchor{3, 0, 0, {}}, MeasAnchor{1, 2, -1, {}}, MeasAnchor{2, -1, 0, {}}, MeasAnchor{}})
        EXPECT_EQ(meas_anchor_to_json(a), json::parse(R"({"kind": 0})"));
}

TEST_F(AnchorForms, DocumentFormCarriesACloudPointThroughTheCloudMatrix) {
    scene_clouds[0].matrix = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0));
    const json j = meas_anchor_to_json(MeasAnchor{1, 0, -1, {1, 2, 3}});
    // The translation adds 10 to x, so the local point (1, 2, 3) is stored as (11, 2, 3), and
    // reading it back takes the 10 off again.
    EXPECT_EQ(j["local"], json::parse("[11.0, 2.0, 3.0]"));
    expect_vec_near(meas_anchor_from_json(j).local, glm::vec3(1, 2, 3), 1e-5f);
}

TEST_F(AnchorForms, SessionFormKeepsIndicesAndCarriesCloudsAsWorldPoints) {
    scene_clouds[1].editPos = glm::vec3(0, 0, 5);  // the pending edit moves the cloud
    // The local point (9, 9, 9) is a decoy: the output must hold the world point passed beside it.
    const json cloud = anchor_to_json(MeasAnchor{1, 1, -1, {9, 9, 9}}, glm::vec3(1, 2, 8));
    EXPECT_EQ(cloud, json::parse(R"({"kind": 1, "layer": 1, "world": [1.0, 2.0, 8.0]})"));
    const MeasAnchor back = anchor_from_json(cloud);
    EXPECT_EQ(back.kind, 1u);
    EXPECT_EQ(back.object, 1);
    glm::vec3 world;
    glm::mat4 m;
    ASSERT_TRUE(world_matrix_of_ref(1, 1, -1, m));
    // The anchor's local point is not compared directly. Putting it back through the cloud's
    // present matrix must give the world point that was sent, whatever the edit does to the
    // matrix.
    world = glm::vec3(m * glm::vec4(back.local, 1.0f));
    expect_vec_near(world, glm::vec3(1, 2, 8), 1e-5f);

    struct Case {
        const char* what;
        const char* doc;
        MeasAnchor expected;
    };
    const Case cases[] = {
        {"a cloud index that does not exist", R"({"kind": 1, "layer": 7, "world": [1, 2, 3]})", MeasAnchor{}},
        {"a negative cloud index", R"({"kind": 1, "layer": -1, "world": [1, 2, 3]})", MeasAnchor{}},
        {"a model index that does not exist is kept", R"({"inst": 4, "kind": 2, "layer": 9, "local": [1, 2, 3]})",
         MeasAnchor{2, 9, 4, {1, 2, 3}}},
        {"kind 3", R"({"kind": 3, "layer": 0})", MeasAnchor{}},
        {"a model without local", R"({"inst": 0, "kind": 2, "layer": 0})", MeasAnchor{2, 0, 0, {0, 0, 0}}},
    };
    for (const Case& c : cases) EXPECT_TRUE(same(anchor_from_json(json::parse(c.doc)), c.expected)) << c.what;
    // The writer does not check the index either: model 9 goes out unchanged although the scene
    // has two models.
    EXPECT_EQ(anchor_to_json(MeasAnchor{2, 9, 4, {1, 2, 3}}, glm::vec3(0)),
              json::parse(R"({"inst": 4, "kind": 2, "layer": 9, "local": [1.0, 2.0, 3.0]})"));
    EXPECT_EQ(anchor_to_json(MeasAnchor{3, 0, 0, {}}, glm::vec3(0)), json::parse(R"({"kind": 0})"));
}

}  // namespace
