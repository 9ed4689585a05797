/*
 * Exercises open_file and request_open_file through the shell hooks, which the fixture replaces
 * with recorders of paths and a counter. A test sets up scene state, opens a path, then checks
 * which hooks ran and what became of the scene globals. The toast text serves as the evidence that
 * a document was really loaded. Because the hooks and scene values are globals, the fixture puts
 * them back around each test.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "media/lighting.h"

#include "document/document.h"
#include "document/scene_reader.h"
#include "document/shell_hooks.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct OpenFile : SceneTest {
    const TempDir folder{"korvan_open_"};
    // Declared after folder because members initialise in declaration order and this copies its
    // path.
    const fs::path dir = folder.path;
    std::vector<std::string> recent, asked;
    int start_page_hides = 0;
    void SetUp() override {
        SceneTest::SetUp();
        scene_path.clear();
        document_shell_hooks.add_recent_file = [this](const std::string& p) { recent.push_back(p); };
        document_shell_hooks.ask_before_replacing = [this](const std::string& p) { asked.push_back(p); };
        document_shell_hooks.hide_start_page = [this] { ++start_page_hides; };
    }
    void TearDown() override {
        // The hooks capture this fixture, so they must be dropped before it is destroyed or a
        // later open would call into a dead object.
        document_shell_hooks = DocumentShellHooks{};
        scene_path.clear();
        missing_scene_entries.clear();
        SceneTest::TearDown();
    }
    std::string doc(const std::string& name) {
        fs::path p = dir / name;
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is returned.
        std::ofstream(p) << R"({"format": "korvan-scene"})";
        return p.string();
    }
    void make_unsaved_work() {
        make_layers({2});
        scene_modified = true;
    }
};

}  // namespace

TEST_F(OpenFile, DocumentsAreKnownByTheirExtensionInAnyCase) {
    for (const char* name : {"site.korvan", "SITE.KORVAN", "a.b.Korvan"}) {
        EXPECT_TRUE(is_scene_document_path(name)) << name;
        // Cleared on each pass so that a toast left by the previous name cannot satisfy the check.
        toast_text.clear();
        open_file(doc(name), true);
        EXPECT_EQ(toast_text, std::string("Scene loaded: ") + name);
    }
    EXPECT_FALSE(is_scene_document_path("site.korvan.ply"));
    EXPECT_FALSE(is_scene_document_path("korvan"));
    EXPECT_EQ(recent.size(), 3u);
}

TEST_F(OpenFile, ADocumentAddedWithoutReplaceStillReplacesTheScene) {
    // Without unsaved changes the prompt branch of open_file is skipped, even though replace is
    // false.
    make_layers({2});  // loaded, nothing unsaved
    open_file(doc("s.korvan"), false);
    EXPECT_EQ(toast_text, "Scene loaded: s.korvan");
    EXPECT_TRUE(scene_clouds.empty());
    EXPECT_TRUE(asked.empty());
}

TEST_F(OpenFile, UnsavedWorkMakesEveryDocumentOpenAskFirst) {
    make_unsaved_work();
    const std::string path = doc("s.korvan");
    open_file(path, false);      // "Add to scene..." with a document
    request_open_file(path);     // Open, the start page, a drop
    EXPECT_EQ(asked, (std::vector<std::string>{path, path}));
    EXPECT_EQ(scene_clouds.size(), 1u) << "nothing opened yet";
    EXPECT_TRUE(recent.empty());
    EXPECT_EQ(start_page_hides, 0) << "a file kept for the prompt leaves the page up";
    // An empty path returns before the unsaved check, so the count of prompts stays at two.
    request_open_file("");
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(OpenFile, ImportingWithReplaceLeavesTheDocument) {
    scene_path = "/work/site.korvan";
    lighting.ambient = 0.9f;
    spotlights.resize(2);
    missing_scene_entries.push_back({false, nlohmann::json{{"path", "a.ply"}}});
    // A file that is no document goes straight to the import, and with replace false the block
    // that resets the scene's document state is passed over.
    open_file("/data/more.ply", false);
    EXPECT_EQ(scene_path, "/work/site.korvan");
    EXPECT_EQ(missing_scene_entries.size(), 1u);
    EXPECT_EQ(spotlights.size(), 2u) << "adding to the scene keeps its lights";
    open_file("/data/scan.ply", true);
    EXPECT_TRUE(spotlights.empty()) << "a replaced scene takes its lights with it";
    EXPECT_EQ(lighting.ambient, LightingSettings{}.ambient);
    EXPECT_TRUE(scene_path.empty());
    EXPECT_TRUE(missing_scene_entries.empty());
    EXPECT_EQ(recent, (std::vector<std::string>{"/data/more.ply", "/data/scan.ply"}));
    EXPECT_EQ(start_page_hides, 2) << "every open closes the start page";
}
