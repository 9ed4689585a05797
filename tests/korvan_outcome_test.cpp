// Every batch option and self-test of korvan run as a script runs them: in
// a form that works and in one that fails. Each run ends by itself (no
// --quit-after), exits 0 or 2, and one line of its output says what
// happened. A row's expected line is matched against whole lines.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/editing_fixture_gltf.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Checks korvan's batch options from a table: outcomes() lists one row per command line with the
// exit code and the line it expects, and the parameterised test at the end runs once for each row.
// SetUp first fills a folder with the input files a row may name. expand() then turns the row's
// placeholders into real paths, in the arguments and in the expected line alike. The program runs
// as a child process whose data and temporary folders belong to that row, and the test compares
// its exit code and searches the output, the error stream or the log file for the line.
const std::string korvan = KORVAN_EXE;

// Tells the test which text to search. The log case reads a file below the row's data folder, so
// it depends on LOCALAPPDATA pointing there.
enum class Where { out, err, log };

// One command line and its result. The rows are brace lists in this field order; the last field
// has a default, so rows that read the standard output leave it out.
struct Outcome {
    // Becomes the last part of the gtest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Arguments after the program. "{D}" stands for the run's folder,
    // "{M}" for a folder in it that does not exist; {plant}, {flat}, {cube},
    // {ground}, {scan} and {bad} for files the row's run finds there.
    std::vector<std::string> args;
    int exit_code;
    // Left empty by rows whose message follows from their option; outcomes() fills these in before
    // the table is used.
    std::string line;  // a regular expression for one whole line; {D} and {M} as above
    Where where = Where::out;  // the output, the error stream or the log file
};

// gtest finds this function by argument-dependent lookup and prints the row's name in its
// messages, not a dump of the struct's bytes.
void PrintTo(const Outcome& o, std::ostream* out) { *out << o.name; }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the text just put in, so a replacement that contains the searched
    // text is not replaced again: with "a" to "aa", "aba" becomes "aabaa" and the loop ends. The
    // searched text must not be empty, as an empty match would be found again without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The text as a regular expression that matches it literally.
std::string literal(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement $& stands for the matched character, so each special one gets a backslash
    // in front: [a.b] becomes \[a\.b\]. Hyphens are not special here, so an option's name comes
    // out unchanged.
    return std::regex_replace(text, special, R"(\$&)");
}

bool has_line(const std::string& text, const std::regex& line) {
    // The pattern has to cover a line from end to end; one that fits only a part of it does not
    // count, so rows with an open ending say so with .* themselves. Empty text has no lines and
    // gives false.
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, line)) return true;
    return false;
}

// gtest makes a new object for each row, so the folders and files below are set up anew every time
// and the rows do not depend on their order.
class KorvanOutcome : public testing::TestWithParam<Outcome> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so without a display the rows
        // count as skipped, not as failed.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        const std::string d = data_.path.string();
        // Pairs each token with the path it stands for. The first four files are written right
        // here by functions that return their path; scan.ply and bad.ply are only named here and
        // written below.
        files_ = {{"{plant}", write_editing_fixture_gltf(d)},
                  {"{flat}", write_flat_fixture_gltf(d)},
                  {"{cube}", write_cube_parts_gltf(d, "cube", {{"SHAFT"}})},
                  {"{ground}", fixture_detail::write_gltf(d, "ground",
                                                          fixture_group("Ground", 0, 0, 0,
                                                                        {fixture_box("Floor", 0, -0.05f, 0, 400,
                                                                                     0.1f, 400)}))},
                  {"{scan}", d + "/scan.ply"},
                  {"{bad}", d + "/bad.ply"}};
        // The grid of 20 x 20 splats must be saved as 400 points. A failed ASSERT in SetUp stops
        // the row before the program is started.
        ASSERT_EQ(save_ply(d + "/scan.ply", splat_grid(20, 0.1f, glm::vec3(0.3f, 0.5f, 0.2f)), PointMask{},
                           glm::dvec3(0.0)),
                  400);
        // The header promises 9 vertices but declares no properties, and no data follows it, for
        // the rows that expect a failed import.
        std::ofstream(d + "/bad.ply") << "ply\nformat binary_little_endian 1.0\nelement vertex 9\nend_header\n";
        // A folder that has a document's extension, for the row that opens it and expects to be
        // told that it is not a file.
        fs::create_directory(data_.path / "folder.korvan");
    }
    std::string expand(std::string text) const {
        for (const auto& [token, path] : files_) text = replace_all(text, token, path);
        // SetUp only leaves this folder out; it is not made anywhere here. The rows named
        // IntoAMissingFolder fail because they write below it.
        text = replace_all(text, "{M}", data_.path.string() + "/missing");
        return replace_all(text, "{D}", data_.path.string());
    }

    // Serves both as the row's {D} and as its LOCALAPPDATA, so the log file lands in it beside the
    // inputs and outputs.
    TempDir data_;
    TempDir tmp_{"korvan-tmp-"};  // the run's TMPDIR: the self-tests' files go there, and with it
    std::vector<std::pair<std::string, std::string>> files_;
};

// The review and analysis outputs that are written with the scene.
const char* const kNeedSave = " is written with the scene: add --save-scene PATH \\(nothing was written\\)";

// Returns a pattern and not plain text: without literal() the brackets of the tag would be read as
// a set of characters.
std::string cannot_run(const std::string& option, const char* why) {
    return literal("[selftest] " + option + " cannot run: " + why);
}

const char* const kNoModel = "the scene has no CAD model";

// Builds the table in two steps: the rows are written out, some with an empty line, and the loop
// at the end gives those the message that belongs to their option.
std::vector<Outcome> outcomes() {
    // One pattern for each option that refuses a scene without what it needs. An empty row that
    // reads the output must have its option in this list; otherwise its line stays empty, and an
    // empty pattern matches only an empty line.
    static const std::vector<std::string> lines = {
        cannot_run("--explode-test", kNoModel),  cannot_run("--proc-test", kNoModel),
        cannot_run("--light-test", kNoModel),    cannot_run("--audio-test", kNoModel),
        cannot_run("--joint-test", kNoModel),    cannot_run("--undo-test", kNoModel),
        cannot_run("--size-test", kNoModel),     cannot_run("--box-test", kNoModel),
        cannot_run("--dup-test", kNoModel),      cannot_run("--detach-test", kNoModel),
        cannot_run("--tree-test", kNoModel),     cannot_run("--multi-test", kNoModel),
        cannot_run("--spline-test", kNoModel),   cannot_run("--placement-sum", kNoModel),
        cannot_run("--make-sample", "the scene has no splats"),
        cannot_run("--bench", "the scene has nothing to draw"),
    };
    // The expected lines are regular expressions with their brackets and dots escaped by hand; \d+
    // and .* leave open what may differ between runs, such as counts and times.
    std::vector<Outcome> o = {
        // Batch outputs.
        {"SaveScene", {"{cube}", "--save-scene", "{D}/o.korvan"}, 0, "\\[scene\\] --save-scene wrote {D}/o\\.korvan"},
        {"SaveSceneIntoAMissingFolder", {"{cube}", "--save-scene", "{M}/o.korvan"}, 2,
         "\\[scene\\] --save-scene FAILED {M}/o\\.korvan"},
        {"SaveSceneOfAFailedImport", {"{bad}", "--save-scene", "{D}/o.korvan"}, 2,
         "\\[scene\\] the batch outputs are not written: {D}/bad\\.ply was not loaded \\(Import failed: .*\\)"},
        {"SaveSceneOfAMissingDocument", {"{D}/absent.korvan", "--save-scene", "{D}/o.korvan"}, 2,
         "\\[scene\\] the batch outputs are not written: {D}/absent\\.korvan was not loaded "
         "\\(Cannot open absent\\.korvan: the file does not exist\\)"},
        {"SaveSceneOfAFolderNamedAsADocument", {"{D}/folder.korvan", "--save-scene", "{D}/o.korvan"}, 2,
         "\\[scene\\] the batch outputs are not written: {D}/folder\\.korvan was not loaded "
         "\\(Cannot open folder\\.korvan: it is a folder, not a file\\)"},
        {"UiShot", {"{cube}", "--ui-shot", "{D}/shot.png"}, 0, "\\[ui\\] wrote {D}/shot\\.png"},
        {"UiShotIntoAMissingFolder", {"{cube}", "--ui-shot", "{M}/shot.png"}, 2, "\\[ui\\] FAILED {M}/shot\\.png"},
        {"RenderStill", {"{cube}", "--render-still", "{D}/s.png"}, 0, "\\[still\\] wrote {D}/s\\.png \\(1920x1080\\)"},
        {"RenderStillIntoAMissingFolder", {"{cube}", "--render-still", "{M}/s.png"}, 2,
         "\\[still\\] FAILED {M}/s\\.png: cannot write {M}/s\\.png: the folder {M} does not exist"},
        {"RenderStillOfAFailedImport", {"{bad}", "--render-still", "{D}/s.png"}, 2,
         "\\[scene\\] --render-still FAILED {D}/s\\.png"},
        {"RenderVideo", {"{cube}", "--render-video", "{D}/v.mp4", "--video-seconds", "0.2"}, 0,
         "\\[video\\] wrote {D}/v\\.mp4 \\(\\d+ frames\\)"},
        // Long work tells how far it is, at most once a second.
        {"RenderVideoReportsItsProgress", {"{cube}", "--render-video", "{D}/v.mp4", "--video-seconds", "4"}, 0,
         "\\[video\\] \\d+ / 120 frames, \\d+ s left"},
        {"RenderVideoIntoAMissingFolder", {"{cube}", "--render-video", "{M}/v.mp4", "--video-seconds", "0.2"}, 2,
         "\\[video\\] FAILED to start {M}/v\\.mp4 \\(.*\\): cannot write {M}/v\\.mp4: the folder {M} does not exist"},
        {"RenderPngSequence", {"{cube}", "--render-video", "{D}/f.png", "--video-seconds", "0.1"}, 0,
         "\\[video\\] wrote {D}/f\\.png \\(\\d+ frames\\)"},
        {"RenderPngSequenceIntoAMissingFolder", {"{cube}", "--render-video", "{M}/f.png", "--video-seconds", "0.1"}, 2,
         "\\[video\\] FAILED to start {M}/f\\.png \\(.*\\): cannot write {M}/f\\.png: the folder {M} does not exist"},
        {"WebShare", {"{cube}", "--web-share", "{D}/w.html"}, 0, "\\[web\\] wrote {D}/w\\.html \\(.*\\)"},
        {"WebShareIntoAMissingFolder", {"{cube}", "--web-share", "{M}/w.html"}, 2,
         "\\[web\\] FAILED: could not create {M}/w\\.html"},
        {"SectionDxf", {"{cube}", "--section", "z", "--section-dxf", "{D}/s.dxf"}, 0,
         "\\[section\\] wrote {D}/s\\.dxf \\(\\d+ outlines\\)"},
        {"SectionDxfIntoAMissingFolder", {"{cube}", "--section", "z", "--section-dxf", "{M}/s.dxf"}, 2,
         "\\[section\\] FAILED {M}/s\\.dxf \\(\\d+ outlines\\)"},
        {"MakeSample", {"{scan}", "--make-sample", "{D}/sample.korvan"}, 0,
         "\\[sample\\] wrote {D}/sample\\.korvan \\(3 views\\)"},
        {"MakeSampleWithoutSplats", {"{cube}", "--make-sample", "{D}/sample.korvan"}, 2, ""},
        {"Clash", {"{plant}", "--clash", "{D}/c.csv", "--save-scene", "{D}/o.korvan"}, 0,
         "\\[clash\\] wrote {D}/c\\.csv \\(.*\\)"},
        {"ClashIntoAMissingFolder", {"{plant}", "--clash", "{M}/c.csv", "--save-scene", "{D}/o.korvan"}, 2,
         "\\[clash\\] FAILED {M}/c\\.csv \\(.*\\)"},
        {"ClashWithoutSaveScene", {"{plant}", "--clash", "{D}/c.csv"}, 2, "", Where::err},
        {"Deviation",
         {"{scan}", "{cube}", "--deviation", "{D}/d.csv", "--deviation-range", "20", "--save-scene", "{D}/o.korvan"},
         0, "\\[scene\\] --deviation wrote {D}/d\\.csv"},
        {"DeviationWithoutSaveScene", {"{scan}", "{cube}", "--deviation", "{D}/d.csv"}, 2, "", Where::err},
        {"IssueReport", {"{cube}", "--issue-report", "{D}/r.html", "--save-scene", "{D}/o.korvan"}, 0,
         "\\[scene\\] --issue-report wrote {D}/r\\.html"},
        {"IssueReportWithoutSaveScene", {"{cube}", "--issue-report", "{D}/r.html"}, 2, "", Where::err},
        {"ActionRegister", {"{cube}", "--action-register", "{D}/a.csv", "--save-scene", "{D}/o.korvan"}, 0,
         "\\[scene\\] --action-register wrote {D}/a\\.csv"},
        {"ActionRegisterWithoutSaveScene", {"{cube}", "--action-register", "{D}/a.csv"}, 2, "", Where::err},
        {"Bcf", {"{cube}", "--bcf", "{D}/b.bcf", "--save-scene", "{D}/o.korvan"}, 0, "\\[scene\\] --bcf wrote {D}/b\\.bcf"},
        {"BcfWithoutSaveScene", {"{cube}", "--bcf", "{D}/b.bcf"}, 2, "", Where::err},
        {"SealedArchive", {"{cube}", "--sealed-archive", "{D}/s.zip", "--save-scene", "{D}/o.korvan"}, 0,
         "\\[scene\\] --sealed-archive wrote {D}/s\\.zip"},
        {"SealedArchiveWithoutSaveScene", {"{cube}", "--sealed-archive", "{D}/s.zip"}, 2, "", Where::err},
        {"Bench", {"{cube}", "--bench", "10"}, 0, "\\[bench\\] 10 frames 1920x1080: .*"},
        {"BenchOnAnEmptyScene", {"--bench", "10"}, 2, ""},

        // Self-tests: on the fixture they pass; without a model, or on a
        // model that lacks what they check, they fail.
        {"ExplodeTest", {"{plant}", "--explode-test"}, 0, "\\[explode\\] OK"},
        {"ExplodeTestOnAOnePartModel", {"{flat}", "--explode-test"}, 2, "\\[explode\\] FAIL"},
        {"ExplodeTestWithoutAModel", {"--explode-test"}, 2, ""},
        {"ProcTest", {"{plant}", "--proc-test"}, 0, "\\[proc\\] OK"},
        {"ProcTestOnAOnePartModel", {"{flat}", "--proc-test"}, 2, "\\[proc\\] FAIL"},
        {"ProcTestWithoutAModel", {"--proc-test"}, 2, ""},
        {"LightTest", {"{plant}", "--light-test"}, 0, "\\[light\\] OK"},
        {"LightTestWithoutAModel", {"--light-test"}, 2, ""},
        {"AudioTest", {"{plant}", "--audio-test"}, 0, "\\[audio\\] OK"},
        {"AudioTestWithoutAModel", {"--audio-test"}, 2, ""},
        {"JointTest", {"{plant}", "--joint-test"}, 0, "\\[joint\\] OK"},
        {"JointTestOnAOnePartModel", {"{flat}", "--joint-test"}, 2, "\\[joint\\] FAIL"},
        {"JointTestWithoutAModel", {"--joint-test"}, 2, ""},
        {"UndoTest", {"{plant}", "--undo-test"}, 0, "\\[undo\\] OK"},
        {"UndoTestWithoutAModel", {"--undo-test"}, 2, ""},
        {"SizeTest", {"{plant}", "--size-test"}, 0, "\\[size\\] OK"},
        {"SizeTestWithoutAModel", {"--size-test"}, 2, ""},
        {"BoxTest", {"{plant}", "--box-test"}, 0, "\\[box\\] OK"},
        {"BoxTestWithoutAModel", {"--box-test"}, 2, ""},
        {"DupTest", {"{plant}", "--dup-test"}, 0, "\\[dup\\] OK"},
        {"DupTestOnAOnePartModel", {"{flat}", "--dup-test"}, 2, "\\[dup\\] FAIL"},
        {"DupTestWithoutAModel", {"--dup-test"}, 2, ""},
        {"DetachTest", {"{plant}", "--detach-test"}, 0, "\\[detach\\] OK"},
        {"DetachTestOnAOnePartModel", {"{flat}", "--detach-test"}, 2, "\\[detach\\] FAIL"},
        {"DetachTestWithoutAModel", {"--detach-test"}, 2, ""},
        {"TreeTest", {"{plant}", "--tree-test"}, 0, "\\[tree\\] .*  OK"},
        {"TreeTestWithoutAModel", {"--tree-test"}, 2, ""},
        {"MultiTest", {"{scan}", "{plant}", "--multi-test"}, 0, "\\[multi\\] OK"},
        {"MultiTestWithoutAModel", {"--multi-test"}, 2, ""},
        {"SplineTest", {"{plant}", "{ground}", "--spline-test"}, 0, "\\[spl\\] OK"},
        {"SplineTestWithoutAModel", {"--spline-test"}, 2, ""},
        {"PlacementSum", {"{plant}", "--placement-sum"}, 0, "\\[placement\\] sum .*"},
        {"PlacementSumWithoutAModel", {"--placement-sum"}, 2, ""},
        // Checks that need nothing of the scene: no failing form can be
        // asked for from the command line.
        {"PivotTest", {"{plant}", "--pivot-test"}, 0, "\\[pivot\\] nodes .*  OK"},
        {"AaTest", {"--aa-test"}, 0, "\\[aa\\] .*OK, softened by AA.*"},
        {"BboxTest", {"--bbox-test"}, 0, "\\[bbox\\] OK"},
        {"PrimitiveTest", {"--primitive-test"}, 0, "\\[primitive\\] OK \\(\\d+ round-tripped\\)"},
        {"VrMapTest", {"--vr-map-test"}, 0, "\\[vr\\] mapping OK"},
        {"GfxTest", {"--gfx-test"}, 0, "\\[gfx\\] OK \\(13 chips\\)"},
        // The idle check measures a desktop window: its lines go to the log file.
        {"IdleTest", {"--idle-test"}, 0, "\\[idle\\] \\d+ frames in 3 s while idle \\(OK\\)", Where::log},
        {"InputList", {"--input-list"}, 0, "\\[input\\] nothing detected"},
        {"InputTest", {"--input-test"}, 0, "\\[input\\] pad left stick up 1 s: moved .*"},
        {"SplineList", {"{plant}", "--spline-list"}, 0, "\\[spline\\] models .*"},
        {"WalkTest", {"{plant}", "--walk-test", "0", "0", "0"}, 0, "\\[walk\\] t=12s feet .*"},
        {"PossessTest", {"{plant}", "--possess-test", "Crate_A"}, 0, "\\[possess\\] .*"},
    };
    // The rows left empty take the "--save-scene" line or the "cannot run"
    // line of their first option.
    for (Outcome& row : o) {
        if (!row.line.empty()) continue;
        std::string option;
        // Takes the first argument that begins with two hyphens and passes over files before it:
        // {cube}, --make-sample, {D}/sample.korvan gives --make-sample. Looking from position 0
        // with rfind can match only at the very start.
        for (const std::string& a : row.args)
            if (a.rfind("--", 0) == 0 && option.empty()) option = a;
        // For --clash this gives the command line tag, the option and kNeedSave, which is already
        // escaped. The other rows look up their option in the list above; searching for it
        // together with "cannot run" makes the name match up to its end, so an option that merely
        // begins alike is not taken.
        if (row.where == Where::err) row.line = "\\[command line\\] " + option + kNeedSave;
        else
            for (const std::string& l : lines)
                if (l.find(literal(option) + " cannot run") != std::string::npos) row.line = l;
    }
    return o;
}

}  // namespace

TEST_P(KorvanOutcome, EndsByItselfWithItsExitCodeAndTheLineThatSaysWhy) {
    const Outcome& row = GetParam();
    std::vector<std::string> args = {korvan};
    for (const std::string& a : row.args) args.push_back(expand(a));
    // The two folders keep the log and the temporary files of this run with its own row, which the
    // log lookup below needs. SDL's dummy audio driver lets the program start on a machine without
    // a sound device.
    const ChildResult r =
        run_child(args, {{"LOCALAPPDATA", data_.path.string()}, {"TMPDIR", tmp_.path.string()}, {"SDL_AUDIODRIVER", "dummy"}},
                  240.0);
    // EXPECT and not ASSERT, so that after a wrong exit code the line is still looked for and both
    // results show in one report.
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    // The placeholders have to be replaced before the pattern is compiled, since braces have a
    // meaning of their own in a regular expression.
    const std::regex line(expand(row.line));
    // Only the chosen branch is evaluated, so the log file is read just for a row that asks for
    // it, and not before the program has ended.
    const std::string text = row.where == Where::out   ? r.out
                             : row.where == Where::err ? r.err
                                                       : read_text_file((data_.path / "KORVAN/logs/korvan.log").string());
    EXPECT_TRUE(has_line(text, line)) << "no line " << expand(row.line) << "\n" << r.out << r.err;
    if (row.exit_code == 0) {
        EXPECT_FALSE(fs::exists(data_.path / "missing"));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, KorvanOutcome, testing::ValuesIn(outcomes()),
                         [](const testing::TestParamInfo<Outcome>& i) { return std::string(i.param.name); });
