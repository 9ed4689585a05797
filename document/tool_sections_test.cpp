// The sections of the survey, clash, training and parts-list tools: what an
// unusable value does, findings on parts a scene no longer has, and the
// training results a document brings joining the user's own list once,
// never from a document the reader refuses.

#include "document/tool_sections.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "analysis/clash_run.h"
#include "document/document.h"
#include "document/json_forms.h"
#include "document/scene_reader.h"
#include "edit/callouts.h"
#include "media/procedures.h"
#include "media/training_results.h"
#include "scene/test_support.h"
#include "survey/calibration.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ToolSections : SceneTest {
    TempDir folder{"korvan_tool_sections_"};
    std::string saved_appdata;
    bool had_appdata = false;
    void SetUp() override {
        SceneTest::SetUp();
        if (const char* v = std::getenv("LOCALAPPDATA")) {
            had_appdata = true;
            saved_appdata = v;
        }
        setenv("LOCALAPPDATA", folder.path.string().c_str(), 1);
        training_results.clear();
        results_loaded = false;
        calibration = CalibrationState{};
        clash_hits.clear();
        clash_has_run = false;
        show_labels_and_parts_list = false;
    }
    void TearDown() override {
        training_results.clear();
        results_loaded = false;
        calibration = CalibrationState{};
        clash_hits.clear();
        clash_has_run = false;
        procedures.clear();
        callouts.clear();
        if (had_appdata) setenv("LOCALAPPDATA", saved_appdata.c_str(), 1);
        else unsetenv("LOCALAPPDATA");
        SceneTest::TearDown();
    }
    std::vector<std::string> problems;
    void read(const char* key, const json& value) {
        SectionContext ctx;
        ctx.problems = &problems;
        document_section(key)->read(value, ctx);
    }
    std::string write_doc(const std::string& name, const json& doc) {
        const std::string path = folder.file(name);
        std::ofstream(path) << doc.dump();
        return path;
    }
};

TEST_F(ToolSections, AKnownDistancePairThatCannotScaleIsLeftOutByName) {
    struct Case {
        json length;
        size_t kept;
    };
    const Case cases[] = {{2.5, 1}, {0, 0}, {-1, 0}, {1e308, 0}, {1e-9, 0}};
    for (const Case& c : cases) {
        problems.clear();
        calibration.pairs.assign(1, DistancePair{});
        read("knownDistances", json::array({{{"a", {0, 0, 0}}, {"b", {1, 0, 0}}, {"realLength", c.length}}}));
        ASSERT_EQ(calibration.pairs.size(), c.kept) << c.length;
        if (c.kept) {
            EXPECT_FLOAT_EQ(calibration.pairs[0].real_length, 2.5f);
            EXPECT_TRUE(problems.empty());
        } else {
            ASSERT_EQ(problems.size(), 1u) << c.length;
            EXPECT_EQ(problems[0], "knownDistances[0].realLength: expected a finite positive length; the pair is left out");
        }
    }
    // At most eight pairs: the ninth is named and left out.
    json nine = json::array();
    for (int i = 0; i < 9; ++i) nine.push_back({{"a", {0, 0, 0}}, {"b", {double(i + 1), 0, 0}}});
    problems.clear();
    read("knownDistances", nine);
    EXPECT_EQ(calibration.pairs.size(), 8u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "knownDistances[8]: more than 8 pairs; the pair is left out");
    // A wrongly typed member fails the read naming it, with the pairs as they were.
    EXPECT_THROW(read("knownDistances", json::parse(R"([{"a": [0, 0, "x"]}])")), DocumentValueError);
    EXPECT_EQ(calibration.pairs.size(), 8u);
}

TEST_F(ToolSections, ClashFindingsOnPartsTheSceneDoesNotHaveAreLeftOutAndCounted) {
    // No model at all: both findings name parts this scene does not have.
    read("clashResults", json::parse(R"({"shown": true, "mode": 0, "hits": [
        {"meshA": 0, "nodeA": 0, "meshB": 0, "nodeB": 1, "hard": true},
        {"meshA": 3, "nodeA": 0, "meshB": 0, "nodeB": 0}]})"));
    EXPECT_TRUE(clash_has_run);
    EXPECT_TRUE(clash_hits.empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "clashResults: 2 findings on parts this scene does not have left out");
    // A document without the key shows no results.
    read("clashResults", json());
    EXPECT_FALSE(clash_has_run);
}

TEST_F(ToolSections, TrainingResultsJoinTheUsersListOnceAndNeverFromARefusedDocument) {
    const json result = json::parse(R"({"trainee": "J. Doe", "procedure": "Open the lid", "date": "2026-12-20 09:30",
        "seconds": 42.5, "mistakes": 1, "stepsDone": 1, "stepsTotal": 1, "completed": true, "steps": []})");
    const fs::path file = training_results_path();
    // Refused for its damaged parts list, read after the results: neither the list nor the file changes.
    load_scene_file(write_doc("bad.korvan", json{{"format", "korvan-scene"}, {"trainingResults", {result}}, {"partsList", 5}}));
    EXPECT_TRUE(training_results.empty());
    EXPECT_FALSE(fs::exists(file));

    const std::string good = write_doc("good.korvan", json{{"format", "korvan-scene"}, {"trainingResults", {result}}});
    load_scene_file(good);
    ASSERT_EQ(training_results.size(), 1u);
    EXPECT_EQ(training_results[0].trainee, "J. Doe");
    ASSERT_TRUE(fs::exists(file));
    load_scene_file(good);
    EXPECT_EQ(training_results.size(), 1u) << "a result already held is not added again";

    // The document keeps the results of its own procedures only.
    TrainingResult other;
    other.procedure = "Another task";
    training_results.push_back(other);
    procedures.assign(1, Procedure{});
    procedures[0].name = "Open the lid";
    const json written = document_section("trainingResults")->write(SectionContext{});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["trainee"], "J. Doe");
}

TEST_F(ToolSections, TheSavedPartsListSwitchWinsOverTheCallouts) {
    callouts.assign(1, Callout{});
    callouts[0].model = "Plant";
    callouts[0].number = 2;
    load_scene_file(write_doc("closed.korvan", json{{"format", "korvan-scene"},
                                                    {"callouts", json::parse(R"([{"model": "Plant", "number": 2}])")},
                                                    {"partsList", {{"shown", false}}}}));
    EXPECT_FALSE(show_labels_and_parts_list);
    // An older document without the key: visible callouts show the list.
    load_scene_file(write_doc("old.korvan", json{{"format", "korvan-scene"},
                                                 {"callouts", json::parse(R"([{"model": "Plant", "number": 2}])")}}));
    EXPECT_TRUE(show_labels_and_parts_list);
    const json written = document_section("partsList")->write(SectionContext{});
    EXPECT_EQ(written["rows"], json::parse(R"([{"number": 2, "part": "Plant"}])")) << written;
}

}  // namespace
