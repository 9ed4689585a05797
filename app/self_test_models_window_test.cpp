// The self-tests that build, draw and save primitives, on a hidden window:
// their scene files go into the folder they are given and are saved as
// copies, and the antialiasing check reads back what it drew.

#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "app/self_test_models.h"
#include "app/ui/recent_files.h"
#include "app/ui/shell_settings.h"
#include "document/shell_hooks.h"
#include "platform/run_mode.h"
#include "document/document.h"
#include "render/scene_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class ModelWindowChecks : public SceneFrameTest {
protected:
    // Saves reach the recent list as they do in the program; a batch run's
    // list is not written to the settings file.
    void SetUp() override {
        SceneFrameTest::SetUp();
        saved_batch_mode_ = batch_mode;
        batch_mode = true;
        document_shell_hooks.add_recent_file = add_recent_file;
    }
    void TearDown() override {
        document_shell_hooks.add_recent_file = nullptr;
        batch_mode = saved_batch_mode_;
        scene_path.clear();
        recent_files.clear();
        SceneFrameTest::TearDown();
    }

private:
    bool saved_batch_mode_ = false;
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
    // The temporary folder is one of the test's own, which takes everything
    // in it away at the end; the test itself removes nothing.
    TempDir temp;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", temp.path.c_str(), 1);
    const std::string first = self_test_run_folder();
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::filesystem::is_directory(first));
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(first).parent_path(), temp.path)) << first;
    EXPECT_TRUE(std::filesystem::path(first).filename().string().starts_with("korvan-selftest-")) << first;
    EXPECT_EQ(self_test_run_folder(), first);  // the same folder for the whole run
}

TEST_F(ModelWindowChecks, WithNothingInViewThereIsNoEdgeToSoften) {
    // A model far behind the test's camera: the frame shows the background only.
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(-500.0f, -300.0f, 0.0f)));
    EXPECT_EQ(aa_test_lines(),
              std::vector<std::string>{"[aa] hard edge steps: off 0, high 0 (FAILED, no measurable softening)"});
    EXPECT_EQ(scene_models.size(), 1u);  // a model was there: no box added
}
