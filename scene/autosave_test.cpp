/*
 * Checks when the autosave step decides to write, what run_autosave does with that decision, and
 * how autosave files are named and found again once their process has ended. Time goes in as plain
 * seconds, so minutes of frames are replayed without waiting. The AutosaveClock carries the state
 * from call to call: the first call starts the interval and later calls measure from it, which is
 * why the timing tests begin with a fresh clock at 0. The orphan test sets file times itself in a
 * scratch folder.
 */
#include "scene/autosave.h"
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The baseline for which a due step answers Write; tests change single fields of it to see what
// holds the write back.
AutosaveFacts modified_scene() {
    AutosaveFacts f;
    f.modified = true;
    f.scene_empty = false;
    return f;
}

// Runs frames every 1/60 s from `from` to `to` and returns the times at
// which the step chose `wanted`.
std::vector<double> times_of(AutosaveClock& clock, double from, double to, AutosaveAction wanted,
                             const std::function<AutosaveFacts(double)>& facts_at) {
    std::vector<double> hits;
    for (int frame = 0;; ++frame) {
        // Computed from the frame number rather than summed up, so rounding errors do not pile up:
        // frame 18000 gives exactly 300.0.
        double t = from + frame / 60.0;
        if (t > to) break;
        // The step runs on every frame, wanted or not, because each call may advance the clock.
        if (autosave_step(clock, facts_at(t), t) == wanted) hits.push_back(t);
    }
    return hits;
}

struct ScratchDir : TempDir {
    void touch(const std::string& name, int64_t mtime) const {
        // The temporary stream closes at the end of this statement, so the write is finished
        // before the file time is set; a later flush would overwrite that time.
        std::ofstream(path / name) << "{}";
        // mtime: seconds after a day ago, enough to order the files
        fs::last_write_time(path / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24) + std::chrono::seconds(mtime));
    }
};

}  // namespace

TEST(Autosave, FirstWriteComesAfterFiveMinutesCountedFromTheFirstTick) {
    AutosaveClock clock;
    // Unmodified for the first 10 s, then modified for good.
    auto facts = [](double t) {
        AutosaveFacts f = modified_scene();
        // The interval already runs during the unmodified seconds: the first write is expected at
        // 300 s, not at 310 s.
        f.modified = t >= 10.0;
        return f;
    };
    std::vector<double> writes = times_of(clock, 0.0, 905.0, AutosaveAction::Write, facts);
    ASSERT_EQ(writes.size(), 3u);
    // Together with the next check this allows up to one frame late but not early.
    EXPECT_NEAR(writes[0], 300.0, 1.0 / 60.0);
    EXPECT_GE(writes[0], 300.0);
    EXPECT_NEAR(writes[1] - writes[0], 300.0, 1.0 / 60.0);
    EXPECT_NEAR(writes[2] - writes[1], 300.0, 1.0 / 60.0);
}

TEST(Autosave, NothingIsWrittenWhileAConditionHolds) {
    struct Case { const char* what; AutosaveFacts facts; };
    std::vector<Case> cases;
    // Builds the baseline with one change applied, so each case tests a single condition on its
    // own.
    auto with = [](auto change) { AutosaveFacts f = modified_scene(); change(f); return f; };
    cases.push_back({"batch", with([](AutosaveFacts& f) { f.batch_run = true; })});
    cases.push_back({"unmodified", with([](AutosaveFacts& f) { f.modified = false; })});
    cases.push_back({"dragging", with([](AutosaveFacts& f) { f.dragging = true; })});
    cases.push_back({"importing", with([](AutosaveFacts& f) { f.importing = true; })});
    cases.push_back({"vr", with([](AutosaveFacts& f) { f.vr_on = true; })});
    cases.push_back({"empty", with([](AutosaveFacts& f) { f.scene_empty = true; })});
    for (const Case& c : cases) {
        AutosaveClock clock;
        // This first call starts the interval even though the condition holds; otherwise the last
        // call of the loop would be the first tick and could not write.
        EXPECT_EQ(autosave_step(clock, c.facts, 0.0), AutosaveAction::None) << c.what;
        EXPECT_EQ(autosave_step(clock, c.facts, 10000.0), AutosaveAction::None) << c.what;
        // The clock did not move: the first frame without the condition writes.
        EXPECT_EQ(autosave_step(clock, modified_scene(), 10000.0), AutosaveAction::Write) << c.what;
    }
}

TEST(Autosave, AGizmoDragAcrossTheMarkDelaysTheWriteToTheFrameAfterIt) {
    AutosaveClock clock;
    auto facts = [](double t) {
        AutosaveFacts f = modified_scene();
        // The write falls due at 300 s, inside the drag. The bounds are strict, so the frame at
        // exactly 320.0 is free again and writes; counted from there the next one is due at 620 s,
        // beyond the 400 s run.
        f.dragging = t > 295.0 && t < 320.0;
        return f;
    };
    std::vector<double> writes = times_of(clock, 0.0, 400.0, AutosaveAction::Write, facts);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0], 320.0, 1.0 / 60.0);
    EXPECT_GE(writes[0], 320.0);
}

TEST(Autosave, TooManyEditedSplatsSkipEveryAttempt) {
    // The limit itself is still written; one splat more is skipped.
    for (uint64_t edited : {kAutosaveMaxEditedSplats, kAutosaveMaxEditedSplats + 1}) {
        AutosaveClock clock;
        AutosaveFacts f = modified_scene();
        f.edited_splats = edited;
        bool too_many = edited > kAutosaveMaxEditedSplats;
        auto facts = [&](double) { return f; };
        std::vector<double> skips = times_of(clock, 0.0, 650.0, AutosaveAction::SkippedTooLarge, facts);
        // The first run has moved its clock past 600 s, so counting the writes from 0 again needs
        // a new one.
        AutosaveClock clock2;
        std::vector<double> writes = times_of(clock2, 0.0, 650.0, AutosaveAction::Write, facts);
        // Two skips in 650 s, at 300 and 600, show that a skip uses up the interval like a write
        // does, instead of being repeated on every frame.
        EXPECT_EQ(skips.size(), too_many ? 2u : 0u) << edited;
        EXPECT_EQ(writes.size(), too_many ? 0u : 2u) << edited;
    }
}

TEST(Autosave, EditedSplatsCountOnlyChangedLayers) {
    std::vector<SceneCloud> clouds(3);
    // Large but not marked as transformed, so it adds nothing: the sum is 20 + 5 = 25.
    clouds[0].splatCount = 3000001;
    clouds[1].splatCount = 20;
    clouds[1].splatsTransformed = true;
    clouds[2].splatCount = 5;
    clouds[2].splatsTransformed = true;
    EXPECT_EQ(edited_splat_count(clouds), 25u);
    EXPECT_EQ(edited_splat_count({}), 0u);
}

TEST(Autosave, RunWritesThroughTheWriterAndLogsIt) {
    ScratchDir dir;
    // The test does not create the two nested folders; run_autosave has to do so before it calls
    // the writer.
    std::string path = (dir.path / "deep" / "autosave" / autosave_file_name(42, 7)).string();
    AutosaveClock clock;
    std::vector<std::string> written;
    auto writer = [&](const std::string& p) {
        written.push_back(p);
        return fs::is_directory(fs::path(p).parent_path());  // the folder exists by then
    };
    testing::internal::CaptureStdout();
    // Starts the interval, so the calls at 300, 600 and 900 s each fall due.
    run_autosave(clock, modified_scene(), 0.0, path, writer);
    run_autosave(clock, modified_scene(), 300.0, path, writer);
    AutosaveFacts big = modified_scene();
    big.edited_splats = kAutosaveMaxEditedSplats + 1;
    run_autosave(clock, big, 600.0, path, writer);
    // A writer that reports failure leaves no line in the log, so the expected text ends with the
    // skip at 600 s.
    auto failing = [](const std::string&) { return false; };
    run_autosave(clock, modified_scene(), 900.0, path, failing);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(written, std::vector<std::string>{path});
    EXPECT_EQ(log, "[autosave] " + path + "\n[autosave] skipped: 3000001 edited splats\n");
}

TEST(Autosave, FileNamesCarryTheProcessId) {
    EXPECT_EQ(autosave_file_name(4711, 1700000000), "autosave-4711-1700000000.korvan");
    EXPECT_EQ(autosave_owner_pid("autosave-4711-1700000000.korvan"), 4711);
    // Each name breaks one part of the pattern: a missing or non-numeric field, extra text before
    // or after, another extension, or a process id too large for an int.
    for (const char* bad : {"autosave.korvan", "autosave-.korvan", "autosave-12.korvan", "autosave-12-.korvan",
                            "autosave--5.korvan", "autosave-1x-5.korvan", "autosave-1-5.korvan.tmp",
                            "autosave-1-5.json", "xautosave-1-5.korvan", "autosave-99999999999-5.korvan"})
        EXPECT_EQ(autosave_owner_pid(bad), -1) << bad;
    std::string own = own_autosave_path();
    // The path stays the same within a process, so repeated autosaves go to one file.
    EXPECT_EQ(own, own_autosave_path());
    EXPECT_EQ(autosave_owner_pid(fs::path(own).filename().string()), getpid());
}

TEST(Autosave, OrphansAreTheAutosavesOfEndedProcessesNewestFirst) {
    ScratchDir dir;
    dir.touch("autosave-100-1.korvan", 1000);   // ended
    dir.touch("autosave-200-1.korvan", 3000);   // still running
    dir.touch("autosave-300-1.korvan", 2000);   // ended
    dir.touch("autosave-500-9.korvan", 4000);   // this process
    dir.touch("autosave-500-1.korvan", 500);    // an earlier process that had our id
    dir.touch("autosave-300-1.korvan.77.tmp", 5000);
    dir.touch("notes.txt", 5000);
    fs::create_directories(dir.path / "autosave-400-1.korvan");  // a folder, not a file
    // 500 counts as running, so autosave-500-1 can be listed only because its id is our own while
    // its name is not our current file.
    std::set<int> running = {200, 500};
    auto alive = [&](int pid) { return running.count(pid) > 0; };
    // Expected order by file time: 300 at 2000, 100 at 1000, 500-1 at 500. The newer .tmp file,
    // the text file and the folder are left out.
    std::vector<std::string> orphans = orphaned_autosaves(dir.path.string(), "autosave-500-9.korvan", 500, alive);
    std::vector<std::string> expected = {(dir.path / "autosave-300-1.korvan").string(),
                                         (dir.path / "autosave-100-1.korvan").string(),
                                         (dir.path / "autosave-500-1.korvan").string()};
    EXPECT_EQ(orphans, expected);
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(orphaned_autosaves((dir.path / "missing").string(), "", 1, alive).empty());
}
