// The self-tests that build, draw and save primitives, on a hidden window:
// their scene files go into the folder they are given and are saved as
// copies, and the antialiasing check reads back what it drew.

#include <cstdio>
#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "app/self_test_models.h"
#include "app/ui/shell_settings.h"
#include "document/document.h"
#include "render/scene_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class ModelWindowChecks : public SceneFrameTest {
protected:
    void TearDown() override {
        scene_path.clear();
        recent_files.clear();
        SceneFrameTest::TearDown();
    }
};

}  // namespace

TEST_F(ModelWindowChecks, PrimitiveAndBboxTestsSaveCopiesIntoTheirFolder) {
    TempDir folder;
    scene_path = "/projects/site.korvan";
    recent_files = {"/projects/site.korvan", "/projects/older.korvan"};

    const std::vector<std::string> primitive = primitive_test_lines(folder.path.string());
    ASSERT_EQ(primitive.size(), 11u);
    EXPECT_EQ(primitive[0], "[primitive] box 'Box': 12 triangles");
    EXPECT_EQ(primitive[5], "[primitive] saved 'Box' kind box, rebuilt from JSON matches");
    EXPECT_EQ(primitive.back(), "[primitive] OK (5 round-tripped)");
    EXPECT_EQ(scene_models.size(), 5u);

    const std::vector<std::string> bbox = bbox_test_lines(folder.path.string());
    EXPECT_EQ(bbox, (std::vector<std::string>{"[bbox] world bounds with override: OK, wider than computed",
                                              "[bbox] Inspector Size with override: OK, reflects it",
                                              "[bbox] saved scene round trip: OK",
                                              "[bbox] world bounds after turning it off: OK, matches the original",
                                              "[bbox] OK"}));
    EXPECT_FALSE(scene_models[0].bboxOverrideOn);
    EXPECT_EQ(selection.kind, ItemKind::model);
    EXPECT_EQ(selection.object, 0);

    // Saved as copies: the scene's own file, its modified flag and the recent list stay.
    EXPECT_EQ(scene_path, "/projects/site.korvan");
    EXPECT_EQ(recent_files, (std::vector<std::string>{"/projects/site.korvan", "/projects/older.korvan"}));
    EXPECT_TRUE(scene_modified);
    EXPECT_TRUE(std::filesystem::exists(folder.path / "korvan_primitive_test.korvan"));
    EXPECT_TRUE(std::filesystem::exists(folder.path / "korvan_bbox_test.korvan"));
}

TEST_F(ModelWindowChecks, WithoutAFolderTheSaveChecksFail) {
    const std::vector<std::string> primitive = primitive_test_lines("");
    ASSERT_EQ(primitive.size(), 6u);  // five models, no saved entry
    EXPECT_EQ(primitive.back(), "[primitive] FAILED (0 round-tripped)");
    const std::vector<std::string> bbox = bbox_test_lines("/nonexistent/folder");
    ASSERT_EQ(bbox.size(), 5u);
    EXPECT_EQ(bbox[2], "[bbox] saved scene round trip: FAILED");
    EXPECT_EQ(bbox[4], "[bbox] FAILED");
}

TEST_F(ModelWindowChecks, TheRunFolderIsMadeOnceUnderTheTemporaryFolder) {
    const std::string first = self_test_run_folder();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::filesystem::is_directory(first));
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(first).parent_path(), std::filesystem::temp_directory_path()));
    EXPECT_TRUE(std::filesystem::path(first).filename().string().starts_with("korvan-selftest-")) << first;
    EXPECT_EQ(self_test_run_folder(), first);
    std::filesystem::remove_all(first);
}

TEST_F(ModelWindowChecks, SupersamplingSoftensTheEdgesOfABox) {
    const std::vector<std::string> lines = aa_test_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" (OK, softened by AA)")) << lines[0];
    int off = 0, high = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "[aa] hard edge steps: off %d, high %d", &off, &high), 2) << lines[0];
    EXPECT_GT(off, 0);
    EXPECT_LT(high, off);
    EXPECT_EQ(scene_models.size(), 1u);  // the box it added stays
    EXPECT_EQ(selection.kind, ItemKind::none);
}

TEST_F(ModelWindowChecks, WithNothingInViewThereIsNoEdgeToSoften) {
    // A model far behind the test's camera: the frame shows the background only.
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(-500.0f, -300.0f, 0.0f)));
    EXPECT_EQ(aa_test_lines(),
              std::vector<std::string>{"[aa] hard edge steps: off 0, high 0 (FAILED, no measurable softening)"});
    EXPECT_EQ(scene_models.size(), 1u);  // a model was there: no box added
}
