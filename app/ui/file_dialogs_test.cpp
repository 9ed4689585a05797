// The file dialogs answered by script, by a stand-in zenity, and by the
// in-window browser's own rules; UTF-8 paths stay byte for byte.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/file_browser.h"
#include "app/ui/file_dialogs.h"
#include "platform/desktop_open.h"
#include "platform/file_dialog.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Mixes one-, two- and three-byte characters, so a step that counts characters or re-encodes the
// text would show. It already ends in .korvan, so a scene save leaves it as it is, and its capital
// M (0x4D) sorts before "a" (0x61).
const std::string kUtf8Name = "Mäßstab Ørsted 測量.korvan";

// Scripted answers outlive a single test, so they are cleared even after a failed one; left in
// place they would answer or cancel the dialogs of the next test.
struct DialogTest : ::testing::Test {
    void TearDown() override { clear_scripted_dialog_answers(); }
};

TEST_F(DialogTest, ScriptedAnswersCancelKeepBytesAndGetTheDefaultExtension) {
    // Six answers for seven dialogs: each call takes the next one, so the calls below must stay in
    // this order.
    set_scripted_dialog_answers({"", "/tmp/plant/site", "/tmp/plant/site.KORVAN", "/tmp/" + kUtf8Name,
                                 "/tmp/dir.v2/report", "/tmp/scan.e57"});
    EXPECT_EQ(save_scene_dialog(), "");  // cancel
    EXPECT_EQ(save_scene_dialog(), "/tmp/plant/site.korvan");
    // The extension counts whatever its case, and its spelling is kept.
    EXPECT_EQ(save_scene_dialog(), "/tmp/plant/site.KORVAN");
    EXPECT_EQ(save_scene_dialog(), "/tmp/" + kUtf8Name);
    EXPECT_EQ(save_text_dialog("Save Delta Report"), "/tmp/dir.v2/report.txt");  // a dotted folder is no extension
    EXPECT_EQ(open_any_dialog(), "/tmp/scan.e57");
    EXPECT_EQ(open_any_dialog(), "");  // no answer left: cancelled, never a person's dialog
}

TEST_F(DialogTest, OpenDialogsAddNoExtension) {
    set_scripted_dialog_answers({"/tmp/clip"});
    EXPECT_EQ(open_sound_dialog(), "/tmp/clip");
}

TEST(DialogRules, InitialNamesAreCutTo259BytesOnACharacterBoundary) {
    EXPECT_EQ(cut_initial_name("frame.png"), "frame.png");
    EXPECT_EQ(cut_initial_name(std::string(300, 'a')).size(), 259u);
    // Ends at exactly 300 bytes, which is 150 characters.
    std::string wide;
    while (wide.size() < 300) wide += "ø";  // two bytes each
    std::string cut = cut_initial_name(wide);
    // 259 is odd, so a cut there would split the 130th ø; dropping back to 258 bytes leaves 129
    // whole characters.
    EXPECT_EQ(cut.size(), 258u);
    EXPECT_EQ(cut, wide.substr(0, 258));
    // An empty path means cancelled. With an extension added it would become ".csv" and pass for a
    // choice.
    EXPECT_EQ(with_default_extension("", "csv"), "");
    EXPECT_EQ(with_default_extension("/a/b.csv", "csv"), "/a/b.csv");
    // A dot at the start of the name begins no extension, so the default one is still added.
    EXPECT_EQ(with_default_extension("/a/.hidden", "csv"), "/a/.hidden.csv");
}

TEST(ZenityDialog, ArgumentsCarryTitleFiltersAndInitialName) {
    FileDialogSpec s;
    s.save = true;
    s.title = "Render Video";
    s.filters = {{"MP4 video", {"*.mp4"}}, {"All Files", {"*.*"}}};
    s.initial_name = "korvan_video.mp4";
    // The whole list is compared, order included. "*.*" turns into "*" because zenity would take
    // the dot literally and hide names without one.
    std::vector<std::string> want = {"zenity", "--file-selection", "--title=Render Video", "--save",
                                     "--confirm-overwrite", "--filename=korvan_video.mp4",
                                     "--file-filter=MP4 video | *.mp4", "--file-filter=All Files | *"};
    EXPECT_EQ(zenity_arguments(s), want);
    EXPECT_EQ(split_patterns("*.tif;*.tiff"), (std::vector<std::string>{"*.tif", "*.tiff"}));
}

// A stand-in zenity on PATH that records its arguments and answers.
struct FakeZenity : ::testing::Test {
    // The folder holds both the script and the "args" file it writes. old_path is read when the
    // fixture is constructed, before install changes PATH.
    TempDir dir;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The script writes its arguments to "args", one per line, and then runs body, which decides
    // the printed answer and the exit code. The temporary stream closes at the end of its
    // statement, so the script is complete before it is run.
    void install(const std::string& body) {
        std::string script = dir.file("zenity");
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir.path.string()
                              << "/args\"\n" << body;
        chmod(script.c_str(), 0755);
        // Put in front, the folder hides an installed zenity while the other programs on PATH stay
        // reachable.
        setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
};

TEST_F(FakeZenity, ChosenPathComesBackWhole) {
    // printf ends the path with a newline, as zenity does; the path returned must come without it.
    install("printf '%s\\n' '/srv/scans/" + kUtf8Name + "'\nexit 0\n");
    FileDialogSpec s;
    s.title = "Open splats, point cloud or CAD";
    s.filters = {{"KORVAN scene", {"*.korvan"}}};
    std::string path;
    ASSERT_EQ(run_zenity_dialog(s, path), DialogOutcome::Chosen);
    EXPECT_EQ(path, "/srv/scans/" + kUtf8Name);
    // "$@" leaves out the program name, so the list starts at --file-selection. An open dialog
    // without an initial name passes no --save, --confirm-overwrite or --filename.
    EXPECT_EQ(read_text_file(dir.file("args")),
              "--file-selection\n--title=Open splats, point cloud or CAD\n--file-filter=KORVAN scene | *.korvan\n");
}

TEST_F(FakeZenity, ExitOneIsACancel) {
    install("exit 1\n");
    // Filled beforehand to show that a cancel empties the output path instead of leaving the old
    // text in it.
    std::string path = "left over";
    EXPECT_EQ(run_zenity_dialog(FileDialogSpec{}, path), DialogOutcome::Cancelled);
    EXPECT_EQ(path, "");
}

TEST_F(FakeZenity, NoZenityIsUnavailable) {
    // Replaces PATH instead of extending it, so a zenity installed on the machine is not found
    // either.
    setenv("PATH", dir.path.string().c_str(), 1);  // an empty folder
    std::string path;
    EXPECT_EQ(run_zenity_dialog(FileDialogSpec{}, path), DialogOutcome::Unavailable);
}

TEST(DesktopOpen, NamesThatLookLikeOptionsStayFileNames) {
    EXPECT_EQ(desktop_open_arguments("https://example.org/a b"),
              (std::vector<std::string>{"xdg-open", "https://example.org/a b"}));
    // The "./" keeps xdg-open from reading the name as an option. The link above passes unchanged,
    // its space included, as one argument.
    EXPECT_EQ(desktop_open_arguments("--help"), (std::vector<std::string>{"xdg-open", "./--help"}));
}

// ---- The in-window browser -------------------------------------------------------

TEST(FileBrowserRules, PatternsMatchCaseInsensitively) {
    struct Case { const char* name; const char* pattern; bool match; };
    // "*.*" also takes names without a dot, "?" stands for exactly one character, and a pattern
    // must cover the whole name, so "scan.ply.bak" is not a "*.ply".
    const Case cases[] = {{"scan.PLY", "*.ply", true},  {"scan.ply.bak", "*.ply", false}, {"a", "*.*", true},
                          {"a", "*", true},             {"x.las", "?.las", true},         {"xy.las", "?.las", false},
                          {"測量.korvan", "*.korvan", true}, {"", "*.ply", false}};
    for (const Case& c : cases) EXPECT_EQ(matches_pattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(FileBrowserRules, ListsFoldersFirstAndFiltersFiles) {
    TempDir dir;
    const fs::path root = dir.path;
    fs::create_directory(root / "Ørsted");
    fs::create_directory(root / ".hidden");
    for (const char* n : {"b.ply", "a.e57", "notes.txt", kUtf8Name.c_str()}) std::ofstream(root / n) << "x";
    std::vector<BrowserEntry> e = list_folder(dir.path.string(), {"*.ply", "*.e57", "*.korvan"});
    // One folder and three files: patterns apply to files only, so "Ørsted" stays, while
    // "notes.txt" fits no pattern and ".hidden" is left out.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_TRUE(e[0].folder);
    EXPECT_EQ(e[0].name, "Ørsted");
    EXPECT_EQ(e[1].name, kUtf8Name);  // byte order: "M" before "a"
    EXPECT_EQ(e[2].name, "a.e57");
    EXPECT_EQ(e[3].name, "b.ply");
    EXPECT_TRUE(list_folder(dir.file("missing"), {"*"}).empty());
}

TEST(FileBrowserRules, OpenNeedsAFileAndSaveAsksBeforeReplacing) {
    TempDir dir;
    std::string existing = (dir.path / kUtf8Name).string();
    std::ofstream(existing) << "x";

    FileDialogSpec open;
    FileBrowser b = make_file_browser(open, dir.path.string());
    // Set directly, as if typed. A refused confirm leaves a message and the browser usable, so the
    // same one is confirmed again below.
    b.name = "missing.ply";
    EXPECT_FALSE(browser_confirm(b));
    EXPECT_FALSE(b.message.empty());
    b.name = kUtf8Name;
    EXPECT_TRUE(browser_confirm(b));
    EXPECT_EQ(b.result, existing);

    FileDialogSpec save;
    save.save = true;
    save.initial_name = kUtf8Name;
    FileBrowser s = make_file_browser(save, dir.path.string());
    EXPECT_EQ(s.name, kUtf8Name);
    // The first confirm only raises the question; repeating it with the same name is the consent
    // to replace.
    EXPECT_FALSE(browser_confirm(s));  // exists: asks first
    EXPECT_TRUE(s.overwrite_asked);
    EXPECT_TRUE(browser_confirm(s));
    EXPECT_EQ(s.result, existing);

    FileBrowser c = make_file_browser(save, dir.path.string());
    // A cancel finishes the browser too, so the empty result is what tells it from a choice.
    browser_cancel(c);
    EXPECT_TRUE(c.done);
    EXPECT_EQ(c.result, "");
}

// A click into the name field selects the suggested name whole, so that the
// name typed next replaces it.
TEST(FileBrowserRules, ANameTypedAfterAClickIntoTheFieldReplacesTheSuggestion) {
    TempDir dir;
    FileDialogSpec save;
    save.save = true;
    save.title = "Export";
    save.initial_name = "suggested.csv";
    FileBrowser b = make_file_browser(save, dir.path.string());
    ImGuiContext* context = create_headless_ui_context(800.0f, 600.0f, 1.0f / 60.0f);
    ImGuiIO& io = ImGui::GetIO();
    // Runs one whole UI frame. The mouse state is set first because NewFrame is where the UI
    // library reads it.
    const auto frame = [&](ImVec2 mouse, bool down) {
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        draw_file_browser(b, 800, 600);
        ImGui::Render();
    };
    // The window exists only once it has been drawn, so one frame with the mouse far outside comes
    // before the lookup by name.
    frame(ImVec2(-1000.0f, -1000.0f), false);
    ImGuiWindow* window = ImGui::FindWindowByName("Export##fileBrowser");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(press_headless_item(window, window->GetID("##name"), frame));
    // Typed characters wait in a queue until the next NewFrame, hence one more frame before the
    // name is checked.
    io.AddInputCharactersUTF8("mine.csv");
    frame(ImVec2(-1000.0f, -1000.0f), false);
    EXPECT_EQ(b.name, "mine.csv");
    ImGui::DestroyContext(context);
}

}  // namespace
