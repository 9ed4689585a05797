// korvan started as a process with the self-tests of explodes, procedures,
// lighting and audio on the editing fixture model, and the sample-scene
// maker on a splat PLY.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/selftest_run.h"
#include "tests/support/editing_fixture_gltf.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace {

// KORVAN_EXE is a macro the build has to define; its value goes first in the argument list of each
// run_child call below.
const std::string korvan = KORVAN_EXE;

// Tells only whether the variable is set, not whether a display server answers. Each test calls
// this first, so a machine without a display skips the tests instead of failing them.
bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Each line gets its own newline back, so a search in the result cannot match across two lines. An
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// No folder of the audio test is left in the run's temporary folder.
bool audio_folders_left(const TempDir& tmp) {
    // Only the top level is searched, and an entry must be a directory to count: the first test
    // puts a plain file named korvan_audio_test.wav here, which has the same prefix and must not
    // be reported.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path))
        if (entry.is_directory() && entry.path().filename().string().starts_with("korvan_audio_")) return true;
    return false;
}

}  // namespace

// One run of the procedure, lighting and audio tests on a fresh data folder,
// then a second run of the procedure test on the same folder.
TEST(KorvanMediaSelfTest, ProcedureLightingAndAudioOnTheFixture) {
    if (!have_display()) GTEST_SKIP() << "no display";
    // Settings and results go to one folder and temporary files to the other, so the search for
    // leftovers in tmp never sees the model or the results file.
    TempDir data, tmp;
    const std::string plant = write_editing_fixture_gltf(data.path.string());
    // SDL's dummy driver opens without sound hardware, which is why this test can insist on the
    // "device available" line further down.
    const EnvChanges env = {{"LOCALAPPDATA", data.path.string()}, {"TMPDIR", tmp.path.string()},
                            {"SDL_AUDIODRIVER", "dummy"}};
    // Another run's file of the same name in the shared temporary folder stays as it is.
    const std::string other_run = tmp.write("korvan_audio_test.wav", "another run's tone");
    ChildResult r = run_child({korvan, "--proc-test", "--light-test", "--audio-test", "--quit-after", "6", plant}, env,
                              90.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const std::vector<std::string> proc = lines_with(r.out, "[proc] ");
    // Compared whole, so a missing, extra or reordered line fails too. The numbers hang together:
    // the wrong click in step 3 and the rejected placement in step 4 match the 2 mistakes of the
    // result line, and the fresh data folder gives 1 run.
    const std::vector<std::string> want_proc = {
        "[proc] step 1: A back home 1 (moving through the middle 1)",
        "[proc] step 2: A lifted 1 m, B hidden 1, callout shown 1",
        "[proc] back to step 1: A 0, B shown 1",
        "[proc] step 3 click: Next before 0, wrong click mistakes 1, right click done 1 (Correct)",
        "[proc] step 4 place: A starts at z 1",
        "[proc] step 4: 0.3 m off rejected 1, 2 cm off snapped 1 (A z 0)",
        "[proc] finished: summary page 1",
        "[proc] result: Test trainee, completed 1, 4/4 steps, 2 mistakes",
        "[proc] results file has 1 run(s)",
        "[proc] OK"};
    EXPECT_EQ(proc, want_proc) << r.out;
    EXPECT_TRUE(std::filesystem::exists(data.file("KORVAN/training_results.json")));

    EXPECT_EQ(lines_with(r.out, "[light] "), std::vector<std::string>{"[light] OK"}) << r.out;

    const std::vector<std::string> audio = lines_with(r.out, "[audio] ");
    // Stops the test here because back() on an empty list is undefined. Three is the least that
    // can hold the device, gain and closing lines.
    ASSERT_GE(audio.size(), 3u) << r.out;
    EXPECT_EQ(audio.back(), "[audio] OK") << joined(audio);
    // The closing line alone is not relied on: the word must not occur in an earlier line either.
    EXPECT_EQ(joined(audio).find("FAIL"), std::string::npos) << joined(audio);
    // The line is looked up rather than indexed, so other audio lines may come before it, but the
    // gain line must follow directly. Both end() checks have to pass before device + 1 is read.
    const auto device = std::find(audio.begin(), audio.end(), "[audio] device available");
    ASSERT_NE(device, audio.end()) << joined(audio);
    ASSERT_NE(device + 1, audio.end());
    // Checks the form only, exponents such as 1e-05 included; how near and far compare is left to
    // korvan's own OK or FAIL.
    EXPECT_TRUE(std::regex_match(*(device + 1), std::regex(R"(\[audio\] gain near=[0-9.e-]+ far=[0-9.e-]+)")))
        << *(device + 1);
    EXPECT_FALSE(audio_folders_left(tmp));
    EXPECT_EQ(read_text_file(other_run), "another run's tone");
    // The clip library is as it was: the clip added was removed again.
    EXPECT_FALSE(std::filesystem::exists(data.file("KORVAN/media/audio/korvan_audio_test.wav")));

    // Uses the same data folder, so the count must go from 1 to 2: a run is added to the results
    // file and does not replace it.
    ChildResult again = run_child({korvan, "--proc-test", "--quit-after", "4", plant}, env, 90.0);
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    const std::vector<std::string> second = lines_with(again.out, "[proc] ");
    // Guards the index below: size() is unsigned, so size() - 2 would wrap round to a huge number
    // for a shorter list.
    ASSERT_GE(second.size(), 2u) << again.out;
    EXPECT_EQ(second[second.size() - 2], "[proc] results file has 2 run(s)") << again.out;
    EXPECT_EQ(second.back(), "[proc] OK") << again.out;
}

TEST(KorvanMediaSelfTest, ExplodeTestOnTheFixturePassesAndPrintsEveryLine) {
    if (!have_display()) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string plant = write_editing_fixture_gltf(data.path.string());
    ChildResult r = run_child({korvan, "--explode-test", "--quit-after", "4", plant},
                              {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_with(r.out, "[explode] ");
    ASSERT_EQ(lines.size(), 8u) << r.out;
    // The number of offsets is left open, while all 16 parts of the fixture have to move.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[explode\] auto \(sub-groups too\): \d+ offsets, 16 of 16 parts moved)")))
        << lines[0];
    EXPECT_EQ(lines[1], "[explode] animated to 50 %");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[explode\] collapsed: parts off home by [0-9.e-]+, hand edit kept 1)")))
        << lines[2];
    EXPECT_TRUE(lines[3].starts_with("[explode] recorded move: collapse back by ")) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(\[explode\] \d+ numbered callouts, anchor found 1)"))) << lines[4];
    // Bay moves as one body when only the top level spreads, its parts apart when nested.
    std::smatch depth;
    // The captures are read only after a full match. They point into lines[5], so that string has
    // to stay alive and unchanged while depth is in use.
    ASSERT_TRUE(std::regex_match(
        lines[5], depth,
        std::regex(R"(\[explode\] depth: children only 5 offsets \(a sub-assembly moves rigidly: spread inside )"
                   R"(([0-9.e-]+)\), nested \d+ \(([0-9.e-]+)\), every part 16 \(([0-9.e-]+)\); radius 30x moves )"
                   R"(([0-9.e-]+)x as far)")))
        << lines[5];
    // Group 1 is the spread inside the sub-assembly with children only, zero but for rounding;
    // groups 2 and 3 are the nested and every-part spreads, which must be clearly above zero.
    // Group 4 shows that the distance grows in proportion to the radius: 30 times the radius, 30
    // times as far.
    EXPECT_LT(std::stof(depth[1]), 0.0001f);
    EXPECT_GT(std::stof(depth[2]), 0.001f);
    EXPECT_GT(std::stof(depth[3]), 0.001f);
    EXPECT_NEAR(std::stof(depth[4]), 30.0f, 0.01f);
    // Shelf_B, Crate_A and Bin_6 sit at nodes 7, 14 and 21.
    EXPECT_EQ(lines[6], "[explode] 3 selected parts: offsets 3, picked moved 3, others moved 0");
    EXPECT_EQ(lines[7], "[explode] OK");
}

// A model of one part: the explode test fails its depth check but prints
// every line, the procedure test fails without touching parts it lacks, and
// the audio test passes with no audio driver.
TEST(KorvanMediaSelfTest, OnePartModelAndNoAudioDevice) {
    if (!have_display()) GTEST_SKIP() << "no display";
    TempDir data, tmp;
    const std::string flat = write_flat_fixture_gltf(data.path.string());
    // SDL knows no driver of this name, so opening the audio device fails whatever hardware the
    // machine has.
    ChildResult r = run_child({korvan, "--explode-test", "--proc-test", "--audio-test", "--quit-after", "4", flat},
                              {{"LOCALAPPDATA", data.path.string()},
                               {"TMPDIR", tmp.path.string()},
                               {"SDL_AUDIODRIVER", "nonexistent"}},
                              90.0);
    // One exit code covers all three tests, so it is 2 although the audio test passes; the printed
    // lines tell which of them failed.
    ASSERT_EQ(r.exit_code, 2) << "the explode and procedure checks failed\n" << r.out << r.err;
    const std::vector<std::string> explode = lines_with(r.out, "[explode] ");
    ASSERT_EQ(explode.size(), 8u) << r.out;
    EXPECT_TRUE(explode[5].starts_with("[explode] depth: children only ")) << explode[5];
    EXPECT_EQ(explode.back(), "[explode] FAIL");

    const std::vector<std::string> proc = lines_with(r.out, "[proc] ");
    ASSERT_FALSE(proc.empty()) << r.out;
    EXPECT_EQ(proc.back(), "[proc] FAIL");
    // A failed procedure test must leave no run behind in the trainee results.
    EXPECT_FALSE(std::filesystem::exists(data.file("KORVAN/training_results.json")));

    const std::vector<std::string> audio = lines_with(r.out, "[audio] ");
    const auto none = std::find(audio.begin(), audio.end(), "[audio] device none (headless/CI - expected)");
    ASSERT_NE(none, audio.end()) << r.out;
    EXPECT_EQ(audio.back(), "[audio] OK") << joined(audio);
    EXPECT_EQ(joined(audio).find("FAIL"), std::string::npos) << joined(audio);
    // Without a device there is nothing to measure, so a gain line here would mean the device
    // branch had run.
    EXPECT_EQ(joined(audio).find("[audio] gain"), std::string::npos);
    EXPECT_FALSE(audio_folders_left(tmp));
}

namespace {

// A 20 x 20 square of splats of the given opacity.
void write_scan(const std::string& path, float opacity) {
    // 20 x 20 gives the 400 splats that save_ply has to report below. The opacity is then
    // overwritten on each record.
    SplatSet set = splat_grid(20, 0.1f, glm::vec3(0.3f, 0.5f, 0.2f));
    for (SplatRecord& s : set.splats) s.opacity = opacity;
    // ASSERT_EQ works only in a function returning void, and on failure it leaves this helper, not
    // the test that called it.
    ASSERT_EQ(save_ply(path, set, PointMask{}, glm::dvec3(0.0)), 400);
}

}  // namespace

TEST(KorvanMediaSelfTest, SampleMakerWritesThreeViewsAMeasurementAndTheGreySky) {
    if (!have_display()) GTEST_SKIP() << "no display";
    // Each opacity gets its own TempDir, so the file written in the first pass cannot satisfy the
    // second. The trace adds the opacity to a failure message.
    for (const float opacity : {0.9f, 0.4f}) {
        SCOPED_TRACE(opacity);
        TempDir data;
        const std::string scan = data.file("scan.ply");
        write_scan(scan, opacity);
        const std::string out = data.file("out.korvan");
        ChildResult r = run_child({korvan, "--make-sample", out, "--quit-after", "30", scan},
                                  {{"LOCALAPPDATA", data.path.string()}}, 90.0);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        // Comparing with a list of one line also rules out any further "[sample]" line.
        EXPECT_EQ(lines_with(r.out, "[sample] "), std::vector<std::string>{"[sample] wrote " + out + " (3 views)"})
            << r.out;
        const nlohmann::json doc = nlohmann::json::parse(read_text_file(out));
        std::vector<std::string> names;
        for (const auto& v : doc.at("views")) names.push_back(v.at("name").get<std::string>());
        EXPECT_EQ(names, (std::vector<std::string>{"Three-quarter", "Top", "Ports"}));
        ASSERT_EQ(doc.at("measurements").size(), 1u);
        EXPECT_EQ(doc.at("measurements")[0].at("mode"), 0);
        // Searches the section's text, so the key holding the value does not matter. The quotes in
        // the pattern keep a longer name that merely begins with proc:grey from matching.
        EXPECT_NE(doc.at("environment").dump().find("\"proc:grey\""), std::string::npos) << doc.at("environment");
    }
}

TEST(KorvanMediaSelfTest, SampleMakerOnAnUnwritablePathFailsWithExitCodeTwo) {
    if (!have_display()) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string scan = data.file("scan.ply");
    write_scan(scan, 0.9f);
    // Its folder is a file: nothing can be written there.
    const std::string out = data.file("scan.ply/out.korvan");
    ChildResult r = run_child({korvan, "--make-sample", out, "--quit-after", "30", scan},
                              {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    // The line names 3 views here as well, so only the word FAILED and the exit code tell this
    // outcome from a successful one.
    EXPECT_EQ(lines_with(r.out, "[sample] "), std::vector<std::string>{"[sample] FAILED " + out + " (3 views)"})
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
}
