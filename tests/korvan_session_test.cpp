// korvan's session seen from outside, as a user meets it under Xvfb: a
// restored autosave that stays unsaved work until it is saved, the recent
// list kept when a file is opened from the command line, and Escape with a
// menu open. The real pointer and keyboard come through xdotool; the UI is
// read back from the window's pixels, its outcomes from the log file.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/desktop_run.h"
#include "tests/support/full_scene_document.h"
#include "tests/support/korvan_window.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string write_splat_ply(const fs::path& dir) {
    const SplatSet set = splat_grid(10, 0.2f, glm::vec3(0.2f, 0.6f, 1.0f));
    const std::string path = (dir / "scan.ply").string();
    EXPECT_EQ(save_ply(path, set, PointMask{}, glm::dvec3(0.0)), 100);
    return path;
}

// A pixel rectangle; empty when nothing was found.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < left; }
    void add(int x, int y) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    int cx() const { return (left + right) / 2; }
    int cy() const { return (top + bottom) / 2; }
};

bool near_colour(uint32_t p, int r, int g, int b, int tolerance) {
    return std::abs(int((p >> 16) & 255) - r) + std::abs(int((p >> 8) & 255) - g) + std::abs(int(p & 255) - b) <=
           tolerance;
}

// The dark theme's text colour, and the red of a confirmation's first button.
constexpr int kText[3] = {232, 233, 235};
constexpr int kConfirmRed[3] = {191, 77, 64};

// The first button's label of the recovery prompt: the prompt's lowest row
// of text holds the labels of "Restore it" and "Discard"; the first word
// group from the left is "Restore it".
Box restore_button_label(const XWindowImage& image) {
    const int top = image.height / 4, bottom = image.height * 3 / 5;
    std::vector<int> row_hits(size_t(image.height), 0);
    for (int y = top; y < bottom; ++y)
        for (int x = image.width / 8; x < image.width; ++x)
            if (near_colour(image.pixel(x, y), kText[0], kText[1], kText[2], 60)) ++row_hits[size_t(y)];
    int last = -1;
    for (int y = bottom - 1; y >= top && last < 0; --y)
        if (row_hits[size_t(y)] > 0) last = y;
    Box label;
    if (last < 0) return label;
    int first = last;
    while (first > top && row_hits[size_t(first - 1)] > 0) --first;
    std::vector<bool> column(size_t(image.width), false);
    for (int y = first; y <= last; ++y)
        for (int x = image.width / 8; x < image.width; ++x)
            if (near_colour(image.pixel(x, y), kText[0], kText[1], kText[2], 60)) column[size_t(x)] = true;
    int gap = 0;
    for (int x = image.width / 8; x < image.width; ++x) {
        if (column[size_t(x)]) {
            label.add(x, first);
            label.add(x, last);
            gap = 0;
        } else if (!label.empty() && ++gap > 10) {
            break;  // the space between the two buttons
        }
    }
    return label;
}

Box confirm_button(const XWindowImage& image) {
    Box b;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (near_colour(image.pixel(x, y), kConfirmRed[0], kConfirmRed[1], kConfirmRed[2], 12)) b.add(x, y);
    return b;
}

// Pixels that differ clearly between two shots inside a rectangle; -1 when
// a shot is missing (the window has gone) or too small.
int changed_pixels(const XWindowImage& a, const XWindowImage& b, int left, int top, int right, int bottom) {
    if (a.width != b.width || a.height != b.height || a.width < right || a.height < bottom) return -1;
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            if (!near_colour(p, int((q >> 16) & 255), int((q >> 8) & 255), int(q & 255), 45)) ++n;
        }
    return n;
}

class KorvanSession : public testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display";
        if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(x_.ok());
    }
    std::string log() const { return read_text_file((root_ / "logs" / "korvan.log").string()); }
    // The run's window once it has drawn for a second (its title shows the
    // frame rate): before that it may still show what the screen held.
    unsigned long window_of(const DesktopRun& run) {
        unsigned long w = 0;
        bool drawing = wait_until([&] {
            if (!w) w = x_.window_of(run.pid());
            return w != 0 && contains(window_title(w), "FPS") && capture_window(w).width > 0;
        }, 30);
        return drawing ? w : 0;
    }
    // The window title once the scene holds the test scan's splats.
    bool wait_for_splats(unsigned long w) {
        return wait_until([&] { return contains(window_title(w), "  |  100 splats"); }, 60);
    }
    void key(const std::string& name) { xdo({"key", name}); }

    XDisplay x_;
    TempDir data_;
    fs::path root_ = data_.path / "KORVAN";
    EnvChanges env_ = {{"LOCALAPPDATA", data_.path.string()}};
};

}  // namespace

TEST_F(KorvanSession, ARestoredAutosaveStaysUnsavedUntilItIsSaved) {
    const std::string scan = write_splat_ply(data_.path);
    const fs::path saved = data_.path / "plant.korvan";
    env_.push_back({"KORVAN_DIALOG_ANSWERS", saved.string()});

    // A copy that is killed leaves its lock behind.
    int crashed = 0;
    {
        DesktopRun first({korvan}, env_);
        const std::string lock = std::to_string(first.pid()) + "\n";
        ASSERT_TRUE(wait_until([&] { return read_text_file((root_ / "session.lock").string()) == lock; }, 30));
        crashed = first.pid();
        first.kill_hard();
    }
    // Its autosave: the scan's scene as the document writer writes it.
    const fs::path autosave = root_ / "autosave" / ("autosave-" + std::to_string(crashed) + "-1700000000.korvan");
    fs::create_directories(autosave.parent_path());
    ChildResult batch = run_child({korvan, scan, "--save-scene", autosave.string()}, env_, 120);
    ASSERT_EQ(batch.exit_code, 0) << batch.out << batch.err;
    ASSERT_TRUE(fs::exists(autosave));

    DesktopRun run({korvan}, env_);
    ASSERT_TRUE(wait_until([&] { return contains(log(), "[recovery] offering autosave: " + autosave.string()); }, 30))
        << log();
    unsigned long w = window_of(run);
    ASSERT_NE(w, 0u);
    Box restore;
    ASSERT_TRUE(wait_until([&] { return !(restore = restore_button_label(capture_window(w))).empty(); }, 30))
        << "the recovery prompt was not drawn";
    click_at(w, restore.cx(), restore.cy());

    ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Restored the autosave - Save it to keep it\n"); }, 30))
        << log();
    ASSERT_TRUE(wait_for_splats(w)) << window_title(w);
    // The imports have landed: the scene is still the unsaved, nameless copy.
    EXPECT_FALSE(contains(window_title(w), "autosave")) << window_title(w);
    EXPECT_FALSE(contains(log(), "[status] Scene loaded")) << log();

    // Escape asks before anything is lost.
    move_pointer(w, 1200, 700);  // off the buttons: their colours stay plain
    key("Escape");
    Box quit;
    EXPECT_TRUE(wait_until([&] { return !(quit = confirm_button(capture_window(w))).empty(); }, 10))
        << "no quit confirmation";
    EXPECT_TRUE(run.running()) << "Escape quit the restored scene without asking";
    EXPECT_TRUE(fs::exists(autosave));
    key("Escape");  // hides the confirmation
    EXPECT_TRUE(wait_until([&] { return confirm_button(capture_window(w)).empty(); }, 10));
    ASSERT_TRUE(run.running());

    // Saved into a file of its own, the autosave has served its purpose.
    key("ctrl+s");
    EXPECT_TRUE(wait_until([&] { return contains(log(), "[status] Scene saved: plant.korvan"); }, 30)) << log();
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(autosave); }, 10)) << "the restored autosave is still there";
    key("Escape");  // nothing unsaved now: quits at once
    EXPECT_EQ(run.wait(30), 0);
    EXPECT_FALSE(fs::exists(root_ / "session.lock"));
}

TEST_F(KorvanSession, QuittingARestoredSceneWithoutSavingIsAskedAndGivesTheAutosaveUp) {
    const std::string scan = write_splat_ply(data_.path);
    const int crashed = [] {
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return int(child);
    }();
    fs::create_directories(root_);
    std::ofstream(root_ / "session.lock") << crashed << "\n";
    const fs::path autosave = root_ / "autosave" / ("autosave-" + std::to_string(crashed) + "-1700000000.korvan");
    fs::create_directories(autosave.parent_path());
    ASSERT_EQ(run_child({korvan, scan, "--save-scene", autosave.string()}, env_, 120).exit_code, 0);

    DesktopRun run({korvan}, env_);
    unsigned long w = window_of(run);
    ASSERT_NE(w, 0u);
    Box restore;
    ASSERT_TRUE(wait_until([&] { return !(restore = restore_button_label(capture_window(w))).empty(); }, 30));
    click_at(w, restore.cx(), restore.cy());
    ASSERT_TRUE(wait_for_splats(w)) << window_title(w);

    move_pointer(w, 1200, 700);
    key("Escape");
    Box quit;
    ASSERT_TRUE(wait_until([&] { return !(quit = confirm_button(capture_window(w))).empty(); }, 10))
        << "no quit confirmation";
    click_at(w, quit.cx(), quit.cy());  // "Quit": the work is given up on purpose
    EXPECT_EQ(run.wait(30), 0);
    EXPECT_FALSE(fs::exists(autosave));
    EXPECT_FALSE(fs::exists(root_ / "autosave"));
}

TEST_F(KorvanSession, AFileOpenedFromTheCommandLineJoinsTheStoredRecentList) {
    const std::string scan = write_splat_ply(data_.path);
    fs::create_directories(root_);
    const json stored = {"/srv/site/older.korvan", scan, "/srv/site/oldest.e57"};
    std::ofstream(root_ / "settings.json") << json{{"recent", stored}}.dump(2) << "\n";

    DesktopRun run({korvan, scan}, env_);
    unsigned long w = window_of(run);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_for_splats(w)) << window_title(w);
    x_.close(w);
    ASSERT_EQ(run.wait(30), 0);

    json settings = json::parse(read_text_file((root_ / "settings.json").string()), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << read_text_file((root_ / "settings.json").string());
    // The opened file at the front, once; the older entries kept behind it.
    EXPECT_EQ(settings["recent"], (json{scan, "/srv/site/older.korvan", "/srv/site/oldest.e57"}))
        << settings.dump(2);
}

TEST_F(KorvanSession, EscapeWithTheOpenMenuShownClosesOnlyTheMenu) {
    const std::string scan = write_splat_ply(data_.path);
    DesktopRun run({korvan, scan}, env_);
    unsigned long w = window_of(run);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_for_splats(w)) << window_title(w);
    move_pointer(w, 700, 500);
    // The region beside the toolbar where the menu opens, once the camera has
    // settled on the scan: two shots a second apart agree.
    const int left = 56, top = 20, right = 360, bottom = 360;
    XWindowImage before = capture_window(w);
    ASSERT_TRUE(wait_until([&] {
        pause_ms(1000);
        XWindowImage now = capture_window(w);
        const int changed = changed_pixels(before, now, left, top, right, bottom);
        bool settled = changed >= 0 && changed < 50;
        before = now;
        return settled;
    }, 30));

    // The toolbar's first button opens the Open menu beside it.
    click_at(w, 29, 29);
    move_pointer(w, 700, 500);
    ASSERT_TRUE(wait_until([&] { return changed_pixels(before, capture_window(w), left, top, right, bottom) > 2000; }, 10))
        << "the Open menu did not open";

    key("Escape");
    EXPECT_TRUE(wait_until([&] {
        const int changed = changed_pixels(before, capture_window(w), left, top, right, bottom);
        return changed >= 0 && changed < 300;
    }, 10)) << "the menu did not close, or the window went";
    pause_ms(500);
    EXPECT_TRUE(run.running()) << "Escape with the menu open quit the program";

    key("Escape");  // nothing open, nothing unsaved: quits
    EXPECT_EQ(run.wait(30), 0);
}

// The shapes and the placed model of a restored autosave stay when its scan
// lands: the restored scene saved into a file holds them all.
TEST_F(KorvanSession, ARestoredAutosaveKeepsItsShapesAndItsModelsPlacement) {
    write_splat_ply(data_.path);
    write_cube_parts_gltf(data_.path.string(), "cube", {{"LID", 0, 0, 0}});
    const int crashed = [] {
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return int(child);
    }();
    fs::create_directories(root_);
    std::ofstream(root_ / "session.lock") << crashed << "\n";
    const fs::path autosave = root_ / "autosave" / ("autosave-" + std::to_string(crashed) + "-1700000000.korvan");
    fs::create_directories(autosave.parent_path());
    json doc{{"format", "korvan-scene"}, {"version", 2}};
    doc["clouds"] = json::array({{{"absPath", (data_.path / "scan.ply").string()}, {"name", "scan"}}});
    doc["meshes"] = json::parse(R"([
        {"name": "Tank", "nodeCount": 1, "nodes": [], "trsPos": [0.0, 0.0, 2.0],
         "primitive": {"kind": "cylinder", "params": [0.5, 1.0, 0.0], "sides": 24}},
        {"name": "Cube", "nodeCount": 1, "nodes": [], "trsPos": [0.0, 0.0, 2.0]}])");
    doc["meshes"][1]["absPath"] = (data_.path / "cube.gltf").string();
    std::ofstream(autosave) << doc.dump(2);
    const fs::path saved = data_.path / "plant.korvan";
    env_.push_back({"KORVAN_DIALOG_ANSWERS", saved.string()});

    DesktopRun run({korvan}, env_);
    unsigned long w = window_of(run);
    ASSERT_NE(w, 0u);
    Box restore;
    ASSERT_TRUE(wait_until([&] { return !(restore = restore_button_label(capture_window(w))).empty(); }, 30));
    click_at(w, restore.cx(), restore.cy());
    ASSERT_TRUE(wait_for_splats(w)) << window_title(w);
    ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Restored the autosave - Save it to keep it"); }, 30));
    move_pointer(w, 1200, 700);
    key("ctrl+s");
    ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Scene saved: plant.korvan"); }, 30)) << log();
    EXPECT_FALSE(contains(log(), "added nothing")) << log();
    const json back = json::parse(read_text_file(saved.string()), nullptr, false);
    ASSERT_TRUE(back.is_object());
    ASSERT_EQ(back["meshes"].size(), 2u) << back["meshes"];
    for (const json& m : back["meshes"]) EXPECT_EQ(m["trsPos"], json::parse("[0.0, 0.0, 2.0]")) << m["name"];
    EXPECT_EQ(back["meshes"][0]["name"], "Tank");
    EXPECT_EQ(back["meshes"][0]["primitive"]["kind"], "cylinder");
    EXPECT_EQ(back["meshes"][1]["name"], "Cube");
    key("Escape");
    EXPECT_EQ(run.wait(30), 0);
}

// The whole scene restored from its autosave after a crash and saved into a
// file: every section as the scene's own save wrote it.
TEST_F(KorvanSession, ARestoredAutosaveOfTheWholeSceneKeepsEverySection) {
    const json doc = write_full_scene(data_.path);
    const fs::path site = data_.path / "site.korvan";
    std::ofstream(site) << doc.dump(2);
    const fs::path first = data_.path / "first.korvan";
    ChildResult made = run_child({korvan, site.string(), "--save-scene", first.string()}, env_, 120);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const json saved_first = json::parse(read_text_file(first.string()), nullptr, false);
    ASSERT_TRUE(saved_first.is_object());

    const int crashed = [] {
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return int(child);
    }();
    fs::create_directories(root_ / "autosave");
    std::ofstream(root_ / "session.lock") << crashed << "\n";
    const fs::path autosave = root_ / "autosave" / ("autosave-" + std::to_string(crashed) + "-1700000000.korvan");
    fs::copy_file(first, autosave);
    const fs::path saved = data_.path / "plant.korvan";
    env_.push_back({"KORVAN_DIALOG_ANSWERS", saved.string()});

    DesktopRun run({korvan}, env_);
    unsigned long w = window_of(run);
    ASSERT_NE(w, 0u);
    Box restore;
    ASSERT_TRUE(wait_until([&] { return !(restore = restore_button_label(capture_window(w))).empty(); }, 30));
    click_at(w, restore.cx(), restore.cy());
    ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Restored the autosave - Save it to keep it\n"); }, 60))
        << log();
    ASSERT_TRUE(wait_until([&] { return contains(window_title(w), "  |  125 splats"); }, 60)) << window_title(w);
    move_pointer(w, 1200, 700);
    key("ctrl+s");
    ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Scene saved: plant.korvan"); }, 30)) << log();
    EXPECT_FALSE(contains(log(), "problem")) << log();
    const json back = json::parse(read_text_file(saved.string()), nullptr, false);
    ASSERT_TRUE(back.is_object());
    for (auto it = saved_first.begin(); it != saved_first.end(); ++it) {
        if (it.key() == "camera") continue;  // the view is the user's, moved by the clicks
        EXPECT_EQ(without_file_places(back[it.key()]), without_file_places(it.value())) << it.key();
    }
    key("Escape");
    EXPECT_EQ(run.wait(30), 0);
}
