// korvan stopped the way a desktop or a script stops a program: SIGTERM and
// SIGINT close it in order within moments, and a scene with unsaved changes
// is kept as an autosave that the next start offers back.

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/desktop_run.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string korvan = KORVAN_EXE;

// korvan closes within 2 s of the signal. Built with AddressSanitizer, the
// leak checker then scans the whole heap as the process ends, which on a
// busy machine takes seconds of its own.
#ifdef __SANITIZE_ADDRESS__
constexpr double kGoneWithin = 10.0;
#else
constexpr double kGoneWithin = 2.0;
#endif

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

struct StopCase {
    int signal;
    const char* name;
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class KorvanStop : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    }
    std::string log() const { return read_text_file((root_ / "logs" / "korvan.log").string()); }

    TempDir data_;
    fs::path root_ = data_.path / "KORVAN";
    EnvChanges env_ = {{"LOCALAPPDATA", data_.path.string()}, {"SDL_AUDIODRIVER", "dummy"}};
};

}  // namespace

TEST_P(KorvanStop, ASignalClosesInOrderAndKeepsTheUnsavedSceneForRecovery) {
    const StopCase c = GetParam();
    // The second model is added to the first: the scene has unsaved changes.
    const std::string a = write_cube_parts_gltf(data_.path.string(), "a", {{"A"}});
    const std::string b = write_cube_parts_gltf(data_.path.string(), "b", {{"B", 3.0f}});
    int stopped_pid = 0;
    {
        DesktopRun run({korvan, a, b}, env_);
        stopped_pid = run.pid();
        ASSERT_TRUE(wait_until([&] { return contains(log(), "Controls:"); }, 60)) << log();
        ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Loaded b: "); }, 60)) << log();
        ASSERT_EQ(kill(run.pid(), c.signal), 0);
        EXPECT_EQ(run.wait(kGoneWithin), 0)
            << "still running " << kGoneWithin << " s after " << c.name << "\n" << log();
    }
    const std::string first_log = log();
    EXPECT_TRUE(contains(first_log, std::string("[korvan] ") + c.name + " received: closing")) << first_log;
    EXPECT_FALSE(fs::exists(root_ / "session.lock")) << "the lock of an orderly end is removed";

    fs::path autosave;
    for (const auto& e : fs::directory_iterator(root_ / "autosave"))
        if (e.path().filename().string().rfind("autosave-" + std::to_string(stopped_pid) + "-", 0) == 0)
            autosave = e.path();
    ASSERT_FALSE(autosave.empty()) << "no autosave kept for process " << stopped_pid;

    DesktopRun next({korvan}, env_);
    EXPECT_TRUE(wait_until([&] { return contains(log(), "[recovery] offering autosave: " + autosave.string()); }, 30))
        << log();
}

TEST_P(KorvanStop, ASignalLeavesNothingBehindWhenNothingIsUnsaved) {
    const StopCase c = GetParam();
    {
        DesktopRun run({korvan}, env_);
        ASSERT_TRUE(wait_until([&] { return contains(log(), "Controls:"); }, 60)) << log();
        ASSERT_EQ(kill(run.pid(), c.signal), 0);
        EXPECT_EQ(run.wait(kGoneWithin), 0)
            << "still running " << kGoneWithin << " s after " << c.name << "\n" << log();
    }
    EXPECT_TRUE(contains(log(), std::string("[korvan] ") + c.name + " received: closing")) << log();
    EXPECT_FALSE(fs::exists(root_ / "autosave")) << "an empty scene keeps no autosave";
    EXPECT_FALSE(fs::exists(root_ / "session.lock"));
}

INSTANTIATE_TEST_SUITE_P(Signals, KorvanStop,
                         testing::Values(StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"}),
                         [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });
