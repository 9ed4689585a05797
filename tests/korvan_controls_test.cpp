// Every control reaches its tool, in a real korvan window under Xvfb driven
// with the real pointer (xdotool): each toolbar button changes what the
// window shows, each Save / Export / Load button of a panel opens a file
// dialog (korvan's own file browser when the desktop has no zenity, zenity
// when it has), and the Measure tool's road ends with a distance on screen
// and in the saved document. One korvan run per case keeps the time down.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/desktop_run.h"
#include "tests/support/full_scene_document.h"
#include "tests/support/korvan_window.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_pixels.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pixels of the box that differ clearly between two captures.
int changed_pixels(const XWindowImage& a, const XWindowImage& b, PixelBox box) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int n = 0;
    for (int y = std::max(0, box.y0); y < std::min(a.height, box.y1); ++y)
        for (int x = std::max(0, box.x0); x < std::min(a.width, box.x1); ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(red(p) - red(q)) + std::abs(green(p) - green(q)) + std::abs(blue(p) - blue(q)) > 60;
        }
    return n;
}

// The file browser clears the window to its own grey; the scene's
// background is black, so the corners say whether it is up.
bool browser_grey(uint32_t p) { return std::abs(red(p) - 25) + std::abs(green(p) - 25) + std::abs(blue(p) - 28) < 12; }

// The label colour of stored measurements in the panel's Results rows.
bool result_label_colour(uint32_t p) { return std::abs(red(p) - 77) + std::abs(green(p) - 217) + std::abs(blue(p) - 255) < 90; }

// A korvan window started as from the desktop, its log and the clicks on it.
struct WindowRun {
    TempDir data;
    XDisplay x;
    std::string log_path;
    std::unique_ptr<DesktopRun> run;
    unsigned long w = 0;

    std::string log() const { return read_text(log_path); }
    void click(int px, int py) { click_at(w, px, py); }
    // Off the panels, the toolbar and the model: no tooltip or hover outline.
    void rest() {
        move_pointer(w, 1265, 640);
        pause_frames(w);
    }
    // Clicks and waits until the window has clearly changed from before.
    bool click_changes(int px, int py, PixelBox where, int least, XWindowImage& after) {
        rest();
        const XWindowImage before = capture_window(w);
        click(px, py);
        rest();
        return wait_until([&] {
            after = capture_window(w);
            return changed_pixels(before, after, where) > least;
        }, 15);
    }
};

// A korvan window on a cube model with a small red splat scan beside it,
// started as from the desktop with PATH as given.
struct ControlsRun : WindowRun {
    explicit ControlsRun(const std::string& path_variable) {
        const std::string model = write_cube_parts_gltf(data.path.string(), "cube", {{"SHAFT"}});
        SplatSet scan = splat_grid(20, 0.1f, glm::vec3(1.7f, -1.5f, -1.5f));
        for (SplatRecord& s : scan.splats) s.position += glm::vec3(0.8f, -1.0f, 0.0f);
        const std::string scan_path = data.file("scan.ply");
        if (save_ply(scan_path, scan, PointMask{}, glm::dvec3(0.0)) != 400) return;
        log_path = (data.path / "KORVAN" / "logs" / "korvan.log").string();
        run = std::make_unique<DesktopRun>(
            std::vector<std::string>{korvan, model, scan_path},
            EnvChanges{{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", std::string("dummy")},
                       {"PATH", path_variable}, {"KORVAN_DIALOG_ANSWERS", std::nullopt}});
        w = wait_for_titled_window(x, run->pid(), "1 mesh", 90);
        if (w && !wait_until([&] { return contains(log(), "Loaded 400 splats"); }, 60)) w = 0;
        if (w && !wait_for_still_window(w, 60)) w = 0;  // the camera has framed the model
    }
};

// Rows of the toolbar under the Open button at the test display's ui scale.
int toolbar_row_y(int row) { return 29 + 30 * row; }

struct PanelButton {
    const char* what;
    int tab_x, tab_y;   // the panel's tab to click first (0: none)
    int x, y;           // the button
    const char* title;  // the dialog's title
};

// Each opened from a fresh panel: the toolbar button, then the tab.
struct PanelRoad {
    int toolbar_row;
    std::vector<PanelButton> buttons;
};

const std::vector<PanelRoad>& panel_roads() {
    static const std::vector<PanelRoad> roads = {
        {11, {{"sky image", 147, 31, 122, 204, "Add a 360 panorama (2:1 equirectangular)"}}},
        {12,
         {{"orthomosaic", 180, 31, 131, 166, "Save Orthomosaic GeoTIFF"},
          {"DSM", 180, 31, 250, 166, "Save DSM GeoTIFF"},
          {"index map", 180, 31, 256, 195, "Save Index Map GeoTIFF"},
          {"background map", 180, 31, 138, 338, "Load Background Map (requires companion .tfw)"}}},
    };
    return roads;
}

void open_panel(ControlsRun& k, const PanelRoad& road, const PanelButton& b) {
    k.click(29, toolbar_row_y(road.toolbar_row));
    if (b.tab_x > 0) k.click(b.tab_x, b.tab_y);
}

void close_panel(ControlsRun& k, const PanelRoad& road) {
    k.click(29, toolbar_row_y(road.toolbar_row));
    k.rest();
}

// A korvan window on a document that holds something for every panel's
// Save / Export / Load button to work on: review issues and an action, a
// section, a numbered callout (the parts list), digitized features, a
// stored training run, and CAD beside the scan for the deviation and clash
// checks.
struct DocumentRun : WindowRun {
    explicit DocumentRun(const std::string& path_variable) {
        json doc = write_full_scene(data.path);
        doc["partsList"]["shown"] = true;  // of its numbered callout
        doc["reviewSession"]["actions"] =
            json::parse(R"([{"uid": 81, "description": "Replace the bolts", "owner": "A. Ng"}])");
        const std::string doc_path = data.file("plant.korvan");
        std::ofstream(doc_path) << doc.dump(1);
        fs::create_directories(data.path / "KORVAN");
        std::ofstream(data.path / "KORVAN" / "training_results.json")
            << R"([{"trainee": "B. Ode", "procedure": "Open the lid", "date": "2026-12-01 10:00", "seconds": 42,)"
               R"( "mistakes": 1, "stepsDone": 1, "stepsTotal": 1, "completed": true}])";
        log_path = (data.path / "KORVAN" / "logs" / "korvan.log").string();
        run = std::make_unique<DesktopRun>(
            std::vector<std::string>{korvan, doc_path},
            EnvChanges{{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", std::string("dummy")},
                       {"PATH", path_variable}, {"KORVAN_DIALOG_ANSWERS", std::nullopt}});
        w = wait_for_titled_window(x, run->pid(), "5 meshes", 90);
        if (w && !wait_until([&] { return contains(log(), "Scene loaded: plant.korvan"); }, 60)) w = 0;
        if (w && !wait_for_still_window(w, 60)) w = 0;
    }
};

struct Point {
    int x, y;
};

// One button of a panel: the clicks that bring it on screen from where the
// case before left the window, the button, the dialog's title, the name of
// the file to write through the own browser ("" cancels it), a text the
// written file holds, and the clicks that put the panel away again.
struct DocumentButton {
    const char* what;
    std::vector<Point> before;
    Point button;
    const char* title;
    const char* write;
    const char* holds;
    std::vector<Point> after;
};

Point toolbar(int row) { return {29, toolbar_row_y(row)}; }

// In order, at ui scale 1 in a 1280 x 800 window.
const std::vector<DocumentButton>& document_buttons() {
    static const std::vector<DocumentButton> buttons = {
        {"merged PLY", {toolbar(1)}, {1043, 742}, "Export Filtered PLY", "merged.ply", "ply", {toolbar(1)}},
        // Review tab: Export... opens a menu of three.
        {"review report", {toolbar(4), {1197, 486}}, {1177, 503}, "Export Review Report", "report.html", "Dent", {}},
        {"BCF", {{1197, 486}}, {1125, 522}, "Export BCF", "review.bcf", "PK", {}},
        {"action register", {{1048, 461}}, {1105, 483}, "Export Action Register", "actions.csv", "Replace the bolts", {toolbar(4)}},
        {"section DXF", {toolbar(5)}, {211, 187}, "Export Section Outline", "section.dxf", "ENTITIES", {toolbar(5)}},
        {"parts list", {}, {110, 142}, "Export Parts List", "parts.csv", "BASE", {}},
        {"procedures", {toolbar(6), {284, 48}}, {111, 153}, "Export Training Results", "training.html", "B. Ode", {toolbar(6)}},
        {"audio import", {toolbar(11), {380, 31}}, {121, 264}, "Add a sound clip", "", "", {toolbar(11)}},
        // The Advanced window's tabs.
        {"digitize DXF", {toolbar(12), {100, 31}}, {105, 321}, "Export DXF", "features.dxf", "Boundary", {}},
        {"FBX", {{180, 31}, {124, 312}}, {106, 500}, "Export Textured Mesh (FBX)", "", "", {}},
        {"reference cloud", {{259, 31}}, {138, 162}, "Open splats, point cloud or CAD", "", "", {}},
        {"deviation", {{259, 31}, {214, 133}, {124, 262}}, {106, 414}, "Save Deviation CSV", "deviation.csv", "rms", {}},
        {"video", {{339, 31}}, {174, 354}, "Render Video", "", "", {}},
        {"still", {}, {118, 379}, "Save Still", "", "", {}},
        {"clash CSV", {{114, 60}, {98, 295}}, {106, 320}, "Save Clash Report", "clashes.csv", "clearance", {}},
        {"edited PLY", {{220, 60}}, {106, 204}, "Export Filtered PLY", "edited.ply", "ply", {}},
        {"gravity plane", {{326, 60}, {390, 95}}, {115, 380}, "Open Gravity Plane JSON", "", "", {toolbar(12)}},
    };
    return buttons;
}

// Clicks each point, then waits until the window stands still: a panel the
// clicks open is drawn in full before the next click looks for its button.
// Under load the frames come slower than the rate the title last showed.
void click_all(DocumentRun& k, const std::vector<Point>& points) {
    for (const Point& p : points) k.click(p.x, p.y);
    if (points.empty()) return;
    EXPECT_TRUE(wait_for_still_window(k.w, 60)) << "the window did not come to rest: " << window_unrest() << "\n"
                                                << k.log();
}

}  // namespace

TEST(KorvanControls, WithoutZenityEveryPanelButtonOfADocumentOpensTheOwnBrowserAndWrites) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir empty;  // a PATH with no zenity on it
    DocumentRun k(empty.path.string());
    ASSERT_TRUE(k.x.ok());
    ASSERT_NE(k.w, 0u) << "no window showing the document\n" << k.log();
    TempDir out;
    for (const DocumentButton& b : document_buttons()) {
        SCOPED_TRACE(b.what);
        click_all(k, b.before);
        const size_t seen = k.log().size();
        k.click(b.button.x, b.button.y);
        const std::string line = std::string("[dialog] file browser: ") + b.title;
        EXPECT_TRUE(wait_until([&] { return contains(k.log().substr(seen), line); }, 20))
            << "no browser for " << b.what << ":\n" << k.log().substr(seen);
        XWindowImage shown;
        EXPECT_TRUE(wait_for_pixels(k.w, PixelBox{0, 700, 300, 800}, browser_grey, 20000, shown))
            << "the browser is not drawn";
        if (*b.write) {
            // The name field holds the dialog's own suggestion: a click into
            // it selects it whole, and the typed path replaces it. (No
            // Ctrl+A: under load its "a" now and then reached the field as
            // a typed letter, in front of the path.)
            const std::string path = out.file(b.write);
            k.click(640, 561);
            xdo({"type", "--delay", "20", path});
            xdo({"key", "Return"});
            EXPECT_TRUE(wait_until([&] { return contains(k.log().substr(seen), "file browser closed: " + path); }, 30))
                << k.log().substr(seen);
            EXPECT_TRUE(wait_until([&] { return contains(read_text(path), b.holds); }, 30))
                << b.what << " wrote no \"" << b.holds << "\" to " << path << ":\n" << read_text(path).substr(0, 2000)
                << "\n" << k.log().substr(seen);
        } else {
            xdo({"key", "Escape"});
            EXPECT_TRUE(wait_until(
                [&] { return contains(k.log().substr(seen), "[dialog] file browser closed: cancelled"); }, 20));
        }
        EXPECT_FALSE(contains(k.log().substr(seen), "install zenity"));
        k.rest();
        click_all(k, b.after);
        // A step that went wrong leaves its browser open under the next
        // step's clicks: stop at the first, with its own messages.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(KorvanControls, WithZenityThePanelButtonsOfADocumentAskZenity) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir bin;
    const std::string record = bin.file("calls");
    const std::string script = bin.file("zenity");
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" << record
                          << "\"\nexit 1\n";
    chmod(script.c_str(), 0755);
    DocumentRun k(bin.path.string() + ":/usr/bin:/bin");
    ASSERT_TRUE(k.x.ok());
    ASSERT_NE(k.w, 0u) << "no window showing the document\n" << k.log();
    for (const DocumentButton& b : document_buttons()) {
        SCOPED_TRACE(b.what);
        click_all(k, b.before);
        k.click(b.button.x, b.button.y);
        EXPECT_TRUE(wait_until([&] { return contains(read_text(record), std::string("--title=") + b.title); }, 20))
            << "zenity was not asked for " << b.what << ":\n" << read_text(record);
        k.rest();
        click_all(k, b.after);
    }
    EXPECT_FALSE(contains(k.log(), "[dialog] file browser:")) << "the own browser opened although zenity is there";
}

TEST(KorvanControls, WithoutZenityEveryButtonReachesItsToolAndTheOwnBrowser) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir empty;  // a PATH with no zenity on it
    ControlsRun k(empty.path.string());
    ASSERT_TRUE(k.x.ok());
    ASSERT_NE(k.w, 0u) << "no window showing the model and the scan\n" << k.log();
    const PixelBox right_of_toolbar = {50, 0, 1280, 800};

    // The toolbar, top to bottom; each button's second click closes what the
    // first opened. The cube is selected first, so that the Inspector (on
    // at start) has something to show and its button hides it.
    XWindowImage selected;
    ASSERT_TRUE(k.click_changes(640, 450, PixelBox{960, 40, 1280, 500}, 3000, selected))
        << "the click on the cube showed no Inspector";
    struct ToolbarCase {
        const char* what;
        int row;
        int least;  // changed pixels that show its panel, hint or view
    };
    const ToolbarCase toolbar[] = {
        {"Inspector", 2, 3000}, {"Scene", 1, 3000},    {"Measure", 3, 3000},  {"Review", 4, 3000},
        {"Section", 5, 3000},  {"Explode", 6, 3000},   {"Spline", 7, 3000},   {"Walk", 8, 300},
        {"Possess", 9, 3000},  {"Session", 10, 3000},  {"Lighting", 11, 3000}, {"Advanced", 12, 3000},
        {"Point cloud", 13, 300},
    };
    for (const ToolbarCase& c : toolbar) {
        SCOPED_TRACE(c.what);
        XWindowImage after;
        EXPECT_TRUE(k.click_changes(29, toolbar_row_y(c.row), right_of_toolbar, c.least, after))
            << c.what << " changed nothing on screen";
        k.click(29, toolbar_row_y(c.row));
    }
    // Review opened the Scene tabs, which stay.
    k.click(29, toolbar_row_y(1));
    k.rest();

    // Each panel button opens the own browser: its log line and its grey;
    // Cancel closes it and the window draws the scene again.
    for (const PanelRoad& road : panel_roads())
        for (const PanelButton& b : road.buttons) {
            SCOPED_TRACE(b.what);
            open_panel(k, road, b);
            const size_t seen = k.log().size();
            k.click(b.x, b.y);
            const std::string line = std::string("[dialog] file browser: ") + b.title;
            EXPECT_TRUE(wait_until([&] { return contains(k.log().substr(seen), line); }, 20))
                << "no browser for " << b.what << ":\n" << k.log().substr(seen);
            XWindowImage shown;
            EXPECT_TRUE(wait_for_pixels(k.w, PixelBox{0, 700, 300, 800}, browser_grey, 20000, shown))
                << "the browser is not drawn";
            if (&b == &road.buttons.front()) k.click(654, 587);  // Cancel
            else xdo({"key", "Escape"});
            EXPECT_TRUE(wait_until([&] { return contains(k.log().substr(seen), "[dialog] file browser closed: cancelled"); },
                                   20));
            EXPECT_FALSE(contains(k.log().substr(seen), "install zenity"));
            close_panel(k, road);
        }

    // The Measure road: the tool, two clicks on the cube's top face,
    // Finish; the distance shows in the view and in the panel's results.
    k.click(29, toolbar_row_y(3));
    k.click(500, 330);
    k.click(800, 260);
    k.rest();
    XWindowImage placed = capture_window(k.w);
    // "Finish" sits under the prompt, which wraps to two lines once points are placed.
    k.click(84, 122);
    k.rest();
    XWindowImage stored;
    EXPECT_TRUE(wait_for_pixels(k.w, PixelBox{58, 110, 280, 160}, result_label_colour, 40, stored))
        << "no stored measurement in the Results rows";
    EXPECT_LT(count_pixels(placed, PixelBox{58, 110, 280, 160}, result_label_colour), 40);
    // Its label in the view, at the middle of the line.
    EXPECT_GT(changed_pixels(capture_window(k.w), placed, PixelBox{600, 270, 730, 310}), 0);

    // Save As, through the own browser: the name typed into its field, Enter.
    const std::string saved = k.data.file("measured.korvan");
    const size_t seen = k.log().size();
    k.rest();
    xdo({"key", "ctrl+shift+s"});
    ASSERT_TRUE(wait_until([&] { return contains(k.log().substr(seen), "[dialog] file browser: Save Scene"); }, 20));
    // First a name in a folder that is not there: the browser says so, in
    // its window and in the log, and stays open.
    k.click(640, 561);
    xdo({"type", "--delay", "20", k.data.file("nowhere") + "/measured.korvan"});
    xdo({"key", "Return"});
    ASSERT_TRUE(wait_until(
        [&] { return contains(k.log().substr(seen), "[dialog] file browser: That folder does not exist."); }, 30))
        << k.log().substr(seen);
    EXPECT_FALSE(contains(k.log().substr(seen), "file browser closed"));
    // Enter left the field; a click into it selects the name whole again.
    k.click(640, 561);
    xdo({"type", "--delay", "20", saved});
    xdo({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(saved) && contains(k.log(), "Scene saved"); }, 30)) << k.log();
    const json doc = json::parse(read_text(saved), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    ASSERT_TRUE(doc["measurements"].is_array() && doc["measurements"].size() == 1u) << doc.dump(1).substr(0, 4000);
    const json& m = doc["measurements"][0];
    EXPECT_EQ(m.value("mode", -1), 0);
    EXPECT_GT(m.value("value", 0.0), 0.05);
    EXPECT_LT(m.value("value", 0.0), 1.5) << "two points on a unit cube's top face";
}

TEST(KorvanControls, WithZenityThePanelButtonsAskZenity) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    // A stand-in zenity that records its arguments and cancels.
    TempDir bin;
    const std::string record = bin.file("calls");
    const std::string script = bin.file("zenity");
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" << record
                          << "\"\nexit 1\n";
    chmod(script.c_str(), 0755);
    ControlsRun k(bin.path.string() + ":/usr/bin:/bin");
    ASSERT_TRUE(k.x.ok());
    ASSERT_NE(k.w, 0u) << "no window showing the model and the scan\n" << k.log();
    for (const PanelRoad& road : panel_roads())
        for (const PanelButton& b : road.buttons) {
            SCOPED_TRACE(b.what);
            open_panel(k, road, b);
            k.click(b.x, b.y);
            EXPECT_TRUE(wait_until([&] { return contains(read_text(record), std::string("--title=") + b.title); }, 20))
                << "zenity was not asked for " << b.what << ":\n" << read_text(record);
            close_panel(k, road);
        }
    EXPECT_FALSE(contains(k.log(), "[dialog] file browser:")) << "the own browser opened although zenity is there";
}

// The viewport click goes to the tool that is on: a spotlight armed in the
// Lighting tab and left when another tool opens does not take the click
// that selects a part once that tool is closed again.
TEST(KorvanControls, AClickAfterALeftSpotlightPlacementSelects) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir empty;
    DocumentRun k(empty.path.string());
    ASSERT_TRUE(k.x.ok());
    ASSERT_NE(k.w, 0u) << "no window showing the document\n" << k.log();
    // Lighting, its Lighting tab, "+ Add spotlight"; then Measure opens in
    // its place and closes. Each click is seen to land before the next.
    const PixelBox panels = {50, 0, 440, 780};
    XWindowImage shown;
    ASSERT_TRUE(k.click_changes(29, toolbar_row_y(11), panels, 3000, shown)) << "no Lighting panel";
    k.click(96, 31);
    k.click(150, 498);
    ASSERT_TRUE(k.click_changes(29, toolbar_row_y(3), panels, 3000, shown)) << "Measure did not open";
    ASSERT_TRUE(k.click_changes(29, toolbar_row_y(3), panels, 3000, shown)) << "Measure did not close";
    ASSERT_TRUE(wait_for_still_window(k.w, 60));
    const XWindowImage before = capture_window(k.w);
    k.click(880, 400);  // the plant's cube on the right
    k.rest();
    XWindowImage after;
    EXPECT_TRUE(wait_until([&] {
        after = capture_window(k.w);
        return changed_pixels(before, after, PixelBox{960, 40, 1280, 500}) > 3000;
    }, 15)) << "the click on the cube showed no Inspector";
}

// A document's window with its Scene tabs opened on the Hierarchy; fails
// with korvan's log when no window shows the document.
::testing::AssertionResult show_hierarchy(DocumentRun& k) {
    if (!k.x.ok()) return ::testing::AssertionFailure() << "no X display";
    if (k.w == 0) return ::testing::AssertionFailure() << "no window showing the document\n" << k.log();
    k.click(29, toolbar_row_y(1));
    return ::testing::AssertionSuccess();
}

// A part renamed in the Hierarchy through its menu, the new name typed and
// Enter tapped as quickly as a script does, within one frame: the name is
// kept, and Ctrl+S saves it with the document.
TEST(KorvanControls, AQuickEnterEndsARenameInTheHierarchy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir empty;
    DocumentRun k(empty.path.string());
    ASSERT_TRUE(show_hierarchy(k));
    k.click(989, 184);             // opens the plant's row
    move_pointer(k.w, 1060, 222);  // "Bolt M8 [locked]": its menu, Rename
    xdo({"click", "3"});
    pause_frames(k.w);
    k.click(1055, 338);
    xdo({"type", "--delay", "20", "Pin bolt"});
    pause_frames(k.w);
    xdo({"key", "--delay", "0", "Return"});  // let go at once
    pause_frames(k.w);
    const size_t seen = k.log().size();
    xdo({"key", "ctrl+s"});
    ASSERT_TRUE(wait_until([&] { return contains(k.log().substr(seen), "Scene saved"); }, 30))
        << "Ctrl+S saved nothing: the rename field still has the keyboard\n" << k.log().substr(seen);
    const json doc = json::parse(read_text(k.data.file("plant.korvan")), nullptr, false);
    ASSERT_TRUE(doc.is_object() && doc["meshes"].is_array());
    const json& plant = doc["meshes"][0];
    EXPECT_EQ(plant.value("name", std::string()), "Plant");
    EXPECT_EQ(plant["hierarchy"]["names"].value("2", std::string()), "Pin bolt") << plant["hierarchy"].dump();
}

// The eyes of Hierarchy rows clicked: the scan's with the pointer resting on
// it first, the hidden cloud's straight from elsewhere, as a touch screen or
// a remote desktop taps. The scan hides, the hidden cloud shows, neither is
// selected (no Inspector comes above the Hierarchy), and Ctrl+S keeps both.
TEST(KorvanControls, AClickOnAHierarchyEyeTogglesTheItemWithoutSelectingIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir empty;
    DocumentRun k(empty.path.string());
    ASSERT_TRUE(show_hierarchy(k));
    k.rest();
    ASSERT_TRUE(wait_for_still_window(k.w, 60));
    const XWindowImage start = capture_window(k.w);
    const PixelBox tabs{960, 40, 1280, 120};  // an Inspector would push them down
    XWindowImage after;
    // "scan" and then "kept" (hidden), under the folder "Site".
    for (const int row_y : {146, 165}) {
        SCOPED_TRACE(row_y);
        const bool tap = row_y == 165;
        if (tap) k.rest();
        else move_pointer(k.w, 1251, row_y);
        ASSERT_TRUE(wait_for_still_window(k.w, 60)) << window_unrest();
        const XWindowImage before = capture_window(k.w);
        if (tap) xdo({"mousemove", "--window", std::to_string(k.w), "1251", std::to_string(row_y), "click", "1"});
        else xdo({"click", "1"});
        ASSERT_TRUE(wait_until([&] { return capture_window(k.w).pixels != before.pixels; }, 60)) << "nothing changed";
        ASSERT_TRUE(wait_for_still_window(k.w, 60)) << window_unrest();
        after = capture_window(k.w);
        EXPECT_GT(changed_pixels(before, after, PixelBox{1240, row_y - 9, 1262, row_y + 9}), 10)
            << "the eye did not change\n" << k.log();
        EXPECT_LT(changed_pixels(start, after, tabs), 10) << "the click selected the row as well";
    }
    const size_t seen = k.log().size();
    xdo({"key", "ctrl+s"});
    ASSERT_TRUE(wait_until([&] { return contains(k.log().substr(seen), "Scene saved"); }, 30)) << k.log().substr(seen);
    const json doc = json::parse(read_text(k.data.file("plant.korvan")), nullptr, false);
    ASSERT_TRUE(doc.is_object() && doc["clouds"].is_array() && doc["clouds"].size() == 2) << doc.dump();
    EXPECT_EQ(doc["clouds"][0].value("name", std::string()), "scan");
    EXPECT_FALSE(doc["clouds"][0].value("visible", true)) << "the scan's eye did not hide it";
    EXPECT_TRUE(doc["clouds"][1].value("visible", false)) << "the hidden cloud's eye did not show it";
}

// Light text on the panel's dark ground.
bool text_pixel(uint32_t p) { return red(p) + green(p) + blue(p) > 240; }

// The Lighting tab's closing note wraps inside the panel instead of running
// under its right edge.
TEST(KorvanControls, TheLightingNoteWrapsInsideItsPanel) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir empty;
    DocumentRun k(empty.path.string());
    ASSERT_TRUE(k.x.ok());
    ASSERT_NE(k.w, 0u) << "no window showing the document\n" << k.log();
    k.click(29, toolbar_row_y(11));
    k.click(96, 31);
    k.rest();
    XWindowImage shown;
    ASSERT_TRUE(wait_for_pixels(k.w, PixelBox{64, 20, 130, 40}, text_pixel, 20, shown)) << "no Lighting tab";
    // The panel ends at x 422; its content at 414. Only clipped text reaches
    // the strip between, below the Weather rows.
    EXPECT_EQ(count_pixels(capture_window(k.w), PixelBox{416, 650, 421, 800}, text_pixel), 0);
}

// The Inspector's "Pick on surface" gets the next viewport click: the pivot
// of the selected part moves to the surface clicked, here the other cube,
// and is saved with the document.
TEST(KorvanControls, PickOnSurfaceTakesTheNextClickForThePivot) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir empty;
    DocumentRun k(empty.path.string());
    ASSERT_TRUE(k.x.ok());
    ASSERT_NE(k.w, 0u) << "no window showing the document\n" << k.log();
    XWindowImage inspector;
    ASSERT_TRUE(k.click_changes(535, 310, PixelBox{960, 40, 1280, 500}, 3000, inspector))
        << "the click on the lid showed no Inspector";
    // "Pick on surface" stays lit while it waits for its click, and goes
    // out once the click has taken the pivot.
    const PixelBox pick_button = {1040, 466, 1160, 486};
    XWindowImage armed;
    ASSERT_TRUE(k.click_changes(1098, 476, pick_button, 200, armed)) << "\"Pick on surface\" did not light up";
    k.click(850, 400);  // the plant's other cube
    k.rest();
    ASSERT_TRUE(wait_until([&] { return changed_pixels(armed, capture_window(k.w), pick_button) > 200; }, 30))
        << "the click on the cube did not end the pick";
    const size_t seen = k.log().size();
    xdo({"key", "ctrl+s"});
    ASSERT_TRUE(wait_until([&] { return contains(k.log().substr(seen), "Scene saved"); }, 30)) << k.log().substr(seen);
    const json doc = json::parse(read_text(k.data.file("plant.korvan")), nullptr, false);
    ASSERT_TRUE(doc.is_object() && doc["meshes"].is_array());
    const json* lid = nullptr;
    for (const json& n : doc["meshes"][0]["nodes"])
        if (n.value("name", std::string()) == "LID") lid = &n;
    ASSERT_NE(lid, nullptr) << doc["meshes"][0].dump();
    // The node keeps its pivot's offset from the part's own; none is 0.
    const json offset = lid->value("pivot", json::array({0.0, 0.0, 0.0}));
    const glm::vec3 pivot(offset[0].get<float>(), offset[1].get<float>(), offset[2].get<float>());
    EXPECT_GT(glm::length(pivot), 1.0f) << "the pivot stayed at the lid: " << lid->dump();
}
