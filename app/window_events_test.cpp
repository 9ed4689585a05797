// Dropping files on the window, the drag overlay's state, and the import
// kinds that decide what a drop opens.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/shell_state.h"
#include "app/window_events.h"
#include "import/import.h"
#include "platform/status_message.h"
#include "scene/test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct DropTest : SceneTest {
    TempDir dir;
    std::string splat_ply, point_ply;
    void SetUp() override {
        SceneTest::SetUp();
        pending_open_path.clear();
        splat_ply = write("splats.PLY", "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
                                        "property float f_dc_0\nend_header\n");
        point_ply = write("points.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n0\n");
    }
    void TearDown() override {
        pending_open_path.clear();
        SceneTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = (dir.path / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(DropTest, ClassifiesByLowerCasedExtensionAndPlyHeader) {
    using K = ImportKind;
    struct Case { std::string path; ImportKind kind; };
    const Case cases[] = {
        {splat_ply, K::SplatPly}, {point_ply, K::PointPly}, {"/x/a.PTS", K::PointText}, {"/x/a.xyz", K::PointText},
        {"/x/a.txt", K::PointText}, {"/x/a.Csv", K::PointText}, {"/x/a.e57", K::ConvertedScan},
        {"/x/a.LAS", K::ConvertedScan}, {"/x/a.laz", K::ConvertedScan}, {"/x/a.glb", K::Gltf}, {"/x/a.gltf", K::Gltf},
        {"/x/a.fbx", K::ConvertedCad}, {"/x/a.obj", K::ConvertedCad}, {"/x/a.STL", K::ConvertedCad},
        {"/x/a.step", K::ConvertedCad}, {"/x/a.stp", K::ConvertedCad}, {"/x/a.holvanic", K::ConvertedCad},
        {"/x/a.korvan", K::Unsupported}, {"/x/a.docx", K::Unsupported}, {"/x/noextension", K::Unsupported},
        {"/x/.ply", K::Unsupported},  // a name that starts with its only dot has no extension
        {"/x/missing.ply", K::PointPly},  // an unreadable PLY is not a splat file
    };
    for (const Case& c : cases) EXPECT_EQ(classify_import_file(c.path), c.kind) << c.path;
    EXPECT_TRUE(is_openable_file("/x/Site.KORVAN"));
    EXPECT_FALSE(is_openable_file("/x/notes.docx"));
}

TEST_F(DropTest, ASceneDocumentEndsTheDropAndLaterFilesAreIgnored) {
    DropPlan plan = plan_drop({"/x/A.KORVAN", splat_ply, point_ply}, false);
    EXPECT_EQ(plan.scene, "/x/A.KORVAN");
    EXPECT_FALSE(plan.scene_waits);
    EXPECT_TRUE(plan.imports.empty());
    EXPECT_FALSE(plan.nothing_supported);

    plan = plan_drop({splat_ply, "/x/b.korvan", point_ply}, true);
    EXPECT_EQ(plan.imports, std::vector<std::string>{splat_ply});
    EXPECT_EQ(plan.scene, "/x/b.korvan");
    EXPECT_TRUE(plan.scene_waits);

    plan = plan_drop({splat_ply, "/x/readme.docx", point_ply}, false);
    EXPECT_EQ(plan.imports, (std::vector<std::string>{splat_ply, point_ply}));
    EXPECT_TRUE(plan.scene.empty());
}

TEST_F(DropTest, OnlyUnsupportedFilesGiveTheToast) {
    const char* paths[] = {"/x/readme.docx", "/x/photo.heic"};
    on_drop(nullptr, 2, paths);
    EXPECT_EQ(toast_text, "Drop: no supported file (splat / point cloud / CAD)");
    toast_text.clear();
    on_drop(nullptr, 0, nullptr);
    EXPECT_EQ(toast_text, "Drop: no supported file (splat / point cloud / CAD)");
}

TEST_F(DropTest, ASceneDroppedOnUnsavedChangesWaitsBehindTheReplacePrompt) {
    scene_models.push_back(make_model({-1}, {true}));
    scene_modified = true;
    ASSERT_TRUE(scene_has_unsaved_changes());
    std::string scene = write("Ærø plant.KORVAN", "{}");
    const char* paths[] = {scene.c_str(), point_ply.c_str()};
    on_drop(nullptr, 2, paths);
    EXPECT_EQ(pending_open_path, scene);  // UTF-8 bytes kept as they came
    EXPECT_TRUE(toast_text.empty());
}

TEST_F(DropTest, TheOverlayFadesInAndOut) {
    drag_enter({"/a/one.ply", "/b/two.e57", "c:\\scans\\three.las", "/d/four.obj", "/e/five.stl"}, 10.0);
    EXPECT_TRUE(files_dragged_over);
    EXPECT_TRUE(drag_openable);
    EXPECT_EQ(dragged_names_line(dragged_names), "one.ply,  two.e57,  three.las  +2 more");
    EXPECT_FLOAT_EQ(drop_overlay_alpha(10.0), 0.0f);
    EXPECT_FLOAT_EQ(drop_overlay_alpha(10.09), 0.875f);
    EXPECT_FLOAT_EQ(drop_overlay_alpha(11.0), 1.0f);
    drag_leave(20.0);
    EXPECT_FALSE(files_dragged_over);
    EXPECT_FLOAT_EQ(drop_overlay_alpha(20.0), 1.0f);
    EXPECT_FLOAT_EQ(drop_overlay_alpha(20.1), 0.125f);
    EXPECT_FLOAT_EQ(drop_overlay_alpha(20.2), 0.0f);

    drag_enter({"/x/readme.docx"}, 30.0);
    EXPECT_FALSE(drag_openable);
    EXPECT_EQ(dragged_names_line({"a", "b"}), "a,  b");
    drag_drop({}, 31.0);
    EXPECT_FALSE(files_dragged_over);
    EXPECT_TRUE(toast_text.empty());  // an empty drop opens nothing and says nothing
}

}  // namespace
