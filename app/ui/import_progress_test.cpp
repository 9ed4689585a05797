/*
 * Checks the progress box at two levels: the view values worked out from an import manager or a
 * WorkProgress, and the drawn box clicked in a headless UI context. The import tests queue scans
 * and step the jobs by hand with update_import_jobs, so a request waits until a test makes that
 * call. The work tests pass the time in as a number, so the seconds left come out exact.
 */
#include "app/ui/import_progress.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "import/import.h"
#include "import/import_cache.h"
#include "import/import_jobs.h"
#include "platform/work_progress.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Three scans queued behind a converter that reports a little progress and
// then takes its time, run through the manager's own job steps.
struct ImportBoxTest : ::testing::Test {
    TempDir dir;
    ImportManager manager;

    void SetUp() override {
        const std::string cache = (dir.path / "cache").string();
        fs::create_directories(cache);
        import_cache.folder = cache;
        import_cache.evict_requested = false;
        manager.converter_folder = (dir.path / "bin").string();
        // Prints one progress line, then sleeps longer than both polling loops below wait (about
        // 10 s and 15 s), so the cancel has to end it. With exec the sleep takes over the shell's
        // process, and no child outlives it.
        const std::string converter = dir.write(
            "bin/vardo",
            "#!/bin/sh\n"
            "echo '{\"event\":\"progress\",\"stage\":\"octree\",\"fraction\":0.25}'\n"
            "exec sleep 30\n");
        fs::permissions(converter, fs::perms::owner_all);
    }
    // The cache settings are shared by the whole process: a folder left set would send later tests
    // into this test's directory.
    void TearDown() override { import_cache.folder.clear(); }
};

}  // namespace

TEST_F(ImportBoxTest, NamesTheRunningScanCountsTheQueueAndGoesWhenItDrains) {
    EXPECT_FALSE(import_box_view(manager).shown) << "idle with an empty queue";
    for (const char* name : {"hall.e57", "yard.e57", "roof.e57"}) queue_import(manager, dir.write(name, "scan"), false, -1, 0);
    // One step moves hall.e57 from the queue into current, which leaves two requests to count.
    update_import_jobs(manager);
    ASSERT_EQ(manager.state, ImportState::Converting);

    ImportBoxView view = import_box_view(manager);
    ASSERT_TRUE(view.shown);
    EXPECT_EQ(view.title, "Importing hall.e57");
    EXPECT_EQ(view.queued, "(+2 queued)");
    // The bar follows the converter once its first line is read.
    for (int i = 0; i < 2000 && import_box_view(manager).fraction == 0.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    view = import_box_view(manager);
    EXPECT_FLOAT_EQ(view.fraction, 0.25f);
    EXPECT_EQ(view.overlay, "Building octree  25%");

    cancel_import(manager);
    ImportResult r;
    bool finished = false;
    // A cancelled job still has to be stepped until its result can be taken.
    for (int i = 0; i < 3000 && !finished; ++i) {
        update_import_jobs(manager);
        finished = take_import_result(manager, r);
        if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(fs::path(r.path).filename(), "hall.e57");
    // The next frame finds the pipeline idle with nothing waiting.
    update_import_jobs(manager);
    EXPECT_EQ(manager.state, ImportState::Idle);
    EXPECT_FALSE(import_box_view(manager).shown);
}

TEST_F(ImportBoxTest, AWaitingRequestIsNamedBeforeItStarts) {
    queue_import(manager, dir.write("a.e57", "scan"), false, -1, 0);
    queue_import(manager, dir.write("b.e57", "scan"), false, -1, 0);
    const ImportBoxView view = import_box_view(manager);
    ASSERT_TRUE(view.shown);
    EXPECT_EQ(view.title, "Importing a.e57");
    EXPECT_EQ(view.queued, "(+1 queued)");
    // The manager has no stage text before a job starts, so only the two separating spaces precede
    // the percentage.
    EXPECT_EQ(view.overlay, "  0%");
}

TEST(WorkBox, ShowsTheWorkWithItsCountAndTheTimeLeftOnlyWhileItRuns) {
    WorkProgress work;
    EXPECT_FALSE(work_box_view(work, 0.0).shown);
    work.active = true;
    work.title = "Rendering v.mp4";
    work.unit = "frames";
    work.total = 120;
    work.start = 100.0;
    WorkBoxView view = work_box_view(work, 100.5);
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(view.title, "Rendering v.mp4");
    EXPECT_EQ(view.overlay, "0 / 120 frames");  // no pace yet, no time left
    EXPECT_FLOAT_EQ(view.fraction, 0.0f);
    work.done = 30;
    view = work_box_view(work, 110.0);
    // 30 frames in the 10 s since start make 3 a second, so the other 90 need 30 s.
    EXPECT_EQ(view.overlay, "30 / 120 frames  -  30 s left");
    EXPECT_FLOAT_EQ(view.fraction, 0.25f);
    work.done = 500;  // more than announced: the bar stays inside its frame
    EXPECT_FLOAT_EQ(work_box_view(work, 111.0).fraction, 1.0f);
}

// The box's Cancel, clicked with the mouse, runs the work's own cancel; the
// box goes with the work.
TEST(WorkBox, CancelInTheBoxCancelsTheWorkAndTheBoxGoes) {
    ImGuiContext* context = create_headless_ui_context(800.0f, 600.0f, 1.0f / 60.0f);
    int cancelled = 0;
    // The box reads the global work_progress, and reaches it only while the global import manager
    // has nothing to show.
    begin_work("[video]", "Rendering v.mp4", 10, "frames", 0.0, [&] {
        ++cancelled;
        end_work();  // as the video job's cancel does
    });
    auto frame = [](ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        draw_import_progress(800, 600);
        ImGui::EndFrame();
    };
    frame(ImVec2(-1000.0f, -1000.0f), false);
    ImGuiWindow* box = ImGui::FindWindowByName("##importProgress");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->Active);
    // A button's ID is its label hashed with the window's ID as seed.
    EXPECT_TRUE(press_headless_item(box, ImHashStr("Cancel", 0, box->ID), frame));
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(work_progress.active);
    frame(ImVec2(-1000.0f, -1000.0f), false);
    // The UI library keeps a window that is no longer submitted, so the pointer stays valid and
    // only Active changes.
    EXPECT_FALSE(box->Active) << "the box went with the work";
    // Ends the work even if the click missed, since its cancel refers to a local of this test.
    end_work();
    ImGui::DestroyContext(context);
}
