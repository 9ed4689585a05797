/*
 * Drives run_batch_steps against recording fakes and checks which outputs are written, in what
 * order, what is logged and which exit code the run ends with. Each run() plays one pass of the
 * application's loop; between passes a test flips flags such as `settled` or `video` to hold a
 * step back and then release it. The launch options double as the list of pending work, and
 * several tests check that a finished step has cleared its option. Section, video, scene origin
 * and failure state are globals shared with the code under test, so tests that loop over cases put
 * them back by hand.
 */
#include "app/batch_exports.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/section.h"
#include "app/command_line.h"
#include "media/media.h"
#include "media/ui/video_job.h"
#include "media/video_settings.h"
#include "scene/scene.h"

namespace {

// Recording fakes for every service: each call is noted by name, outputs
// succeed unless named in `failing`.
class BatchSteps : public ::testing::Test {
protected:
    LaunchOptions o;
    BatchServices s;
    std::vector<std::string> calls;
    std::vector<std::string> log;
    // Holds the names given to the fakes in SetUp. "clash" makes the check itself fail, while
    // "clash-csv" fails just the writing of its results.
    std::set<std::string> failing;
    // The defaults from here on describe an idle application: scene settled, textures there, no
    // video, nobody joining. With them a single run() does the work, and a test has to block it on
    // purpose.
    bool settled = true;
    bool textures = true;
    bool video = false;
    bool joining = false;
    // Seconds reported by the clock fake. Time stands still unless a test assigns a new value.
    double now = 10.0;
    glm::vec3 normal_given{0.0f};
    std::vector<int32_t> presets;
    bool closed = false;

    // GoogleTest builds a new fixture for each test, so the members start fresh by themselves. The
    // globals outlive it and would carry one test's section, video job or failure into the next,
    // hence the resets at the top.
    void SetUp() override {
        reset_batch_failure();
        section_state = SectionState{};
        video_settings = VideoSettings{};
        video_job = VideoJob{};
        // Makes a fake for a service that takes a path and returns success. The name is captured
        // by value because the inner lambda outlives this call; `failing` is looked up when the
        // fake runs, so a test may change it after SetUp.
        auto output = [this](const std::string& name) {
            return [this, name](const std::string& path) {
                calls.push_back(name + " " + path);
                return !failing.count(name);
            };
        };
        s.scene_settled = [this] { return settled; };
        s.clock = [this] { return now; };
        s.framebuffer_size = [](int& w, int& h) { w = 640, h = 360; };
        s.log = [this](const std::string& line) { log.push_back(line); };
        s.close_window = [this] {
            calls.push_back("close");
            closed = true;
        };
        // Each call puts the plane's point back to (1, 2, 3). The three different coordinates let
        // the offset tests see along which axis the plane was moved.
        s.set_section_normal = [this](const glm::vec3& n) {
            normal_given = n;
            // As the section tool does: the plane goes through the bounds' centre.
            section_state.normal = n;
            section_state.planePoint = glm::vec3(1.0f, 2.0f, 3.0f);
        };
        // The count is set even when the export fails, so a failure with 4 outlines can be told
        // from a plane that cuts nothing.
        s.export_section_dxf = [this](const std::string& path, int32_t& n) {
            calls.push_back("dxf " + path);
            n = 4;
            return !failing.count("dxf");
        };
        s.apply_lighting_preset = [this](int32_t p) { presets.push_back(p); };
        s.textures_ready = [this] { return textures; };
        // A refused start returns before video_job is touched, which is why the failure line reads
        // 0x0 and 0 frames. A successful start raises `video`, and it stays up until the test
        // lowers it to play the end of the rendering.
        s.start_video = [this](const std::string& path, int w, int h) {
            calls.push_back("video " + path);
            if (failing.count("video")) return false;
            video_job.active = video = true;
            video_job.width = w, video_job.height = h, video_job.frame_count = 360;
            return true;
        };
        s.video_active = [this] { return video; };
        s.session_joining = [this] { return joining; };
        s.refresh_measurements = [this] { calls.push_back("refresh"); };
        // The error text is filled on success too. The chain test expects no [web] line, so the
        // text may be used just when the export returns false.
        s.export_web_page = [this](const std::string& path, std::string& error) {
            calls.push_back("web " + path);
            error = "no page";
            return !failing.count("web");
        };
        s.run_clash_check = [this](bool live) {
            calls.push_back(live ? "clash live" : "clash");
            return !failing.count("clash");
        };
        // The second number is the total, hard clashes included: the log lines expect 2 hard and 5
        // - 2 = 3 clearance.
        s.clash_summary = [] { return ClashSummary{2, 5, 0.25}; };
        s.write_clash_csv = output("clash-csv");
        s.run_deviation_check = [this] {
            calls.push_back("deviation");
            return !failing.count("deviation");
        };
        s.write_deviation_csv = output("deviation-csv");
        s.write_review_report = output("report");
        s.write_action_register = output("register");
        s.export_bcf = output("bcf");
        s.export_sealed_archive = output("archive");
        s.save_scene = output("save");
    }

    // Loops that start each case with fresh LaunchOptions have to call this again, as the
    // assignment drops the paths.
    void ask_for_every_output() {
        o.web_share = "w.html";
        o.clash = "c.csv";
        o.deviation = "d.csv";
        o.issue_report = "r.html";
        o.action_register = "a.csv";
        o.bcf = "b.bcf";
        o.sealed_archive = "s.zip";
        o.save_scene = "out.korvan";
    }
    void run() { run_batch_steps(o, s); }
};

// The exact order is the contract: measurements are refreshed before the first output, the scene
// is saved after the last one, and the window closes at the very end. The clash check and its CSV
// share one log line, written after both.
TEST_F(BatchSteps, ChainWritesEveryOutputInOrderThenSavesAndCloses) {
    ask_for_every_output();
    run();
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh", "web w.html", "clash", "clash-csv c.csv", "deviation",
                                               "deviation-csv d.csv", "report r.html", "register a.csv", "bcf b.bcf",
                                               "archive s.zip", "save out.korvan", "close"}));
    EXPECT_EQ(log, (std::vector<std::string>{"[clash] wrote c.csv (2 hard, 3 clearance, 0.25 s)",
                                             "[scene] --deviation wrote d.csv", "[scene] --issue-report wrote r.html",
                                             "[scene] --action-register wrote a.csv", "[scene] --bcf wrote b.bcf",
                                             "[scene] --sealed-archive wrote s.zip",
                                             "[scene] --save-scene wrote out.korvan"}));
    EXPECT_EQ(batch_exit_code(), 0);
    // The emptied path marks the chain as done; were it left in place, the next pass would save
    // again.
    EXPECT_TRUE(o.save_scene.empty());
    calls.clear();
    run();  // the chain runs once
    EXPECT_TRUE(calls.empty());
}

// Breaks one step per case. The rest of the chain must still reach the save and the close, and the
// exit code must remember the failure even though later steps succeed. A failed save closes the
// window as well.
TEST_F(BatchSteps, AFailedOutputLogsItsFailedFormTheChainGoesOnAndTheRunExitsWith2) {
    struct Case {
        std::string failing;
        std::string line;
    };
    // "clash" and "clash-csv" expect the same line, because one message covers both the check and
    // the writing of its file.
    const std::vector<Case> cases = {
        {"web", "[web] FAILED: no page"},
        {"clash", "[clash] FAILED c.csv (2 hard, 3 clearance, 0.25 s)"},
        {"clash-csv", "[clash] FAILED c.csv (2 hard, 3 clearance, 0.25 s)"},
        {"deviation", "[scene] --deviation FAILED d.csv"},
        {"report", "[scene] --issue-report FAILED r.html"},
        {"register", "[scene] --action-register FAILED a.csv"},
        {"bcf", "[scene] --bcf FAILED b.bcf"},
        {"archive", "[scene] --sealed-archive FAILED s.zip"},
        {"save", "[scene] --save-scene FAILED out.korvan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        reset_batch_failure();
        calls.clear();
        log.clear();
        // The assignment replaces the previous case's name, so exactly one step fails each time.
        failing = {c.failing};
        o = LaunchOptions{};
        ask_for_every_output();
        run();
        EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end());
        // Stops the test here if too little was recorded; size() - 2 is unsigned and would wrap
        // round to a huge index.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "save out.korvan");
        EXPECT_EQ(calls.back(), "close");
        EXPECT_EQ(batch_exit_code(), 2);
    }
}

TEST_F(BatchSteps, ADocumentThatDidNotLoadIsNeverSavedOverAndTheRunExitsWith2) {
    ask_for_every_output();
    std::string refused = "/w/victim.korvan was not loaded (Not a KORVAN scene file: victim.korvan)";
    // Captured by reference, so clearing `refused` further down lifts the refusal without
    // installing another service. An empty text means that every document loaded.
    s.refused_document = [&] { return refused; };
    settled = false;
    run();
    EXPECT_TRUE(calls.empty()) << "it waits like any save";
    settled = true;
    // Once the scene has settled, the refusal replaces the whole chain: not even the measurements
    // are refreshed, but the window still closes and the save option is used up.
    run();
    EXPECT_EQ(calls, (std::vector<std::string>{"close"})) << "nothing of the chain is written";
    EXPECT_EQ(log, (std::vector<std::string>{"[scene] the batch outputs are not written: " + refused,
                                             "[scene] --save-scene FAILED out.korvan"}));
    EXPECT_EQ(batch_exit_code(), 2);
    EXPECT_TRUE(o.save_scene.empty());

    // Every document loaded: the chain runs as always.
    reset_batch_failure();
    calls.clear();
    refused.clear();
    o.save_scene = "out.korvan";
    run();
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(calls[calls.size() - 2], "save out.korvan");
    EXPECT_EQ(batch_exit_code(), 0);
}

// These outputs hang on the save: without --save-scene they are neither written nor logged as
// failed, however many passes go by.
TEST_F(BatchSteps, OutputsWithoutSaveSceneDoNothing) {
    o.deviation = "d.csv";
    o.clash = "c.csv";
    o.bcf = "b.bcf";
    for (int pass = 0; pass < 3; ++pass) run();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(closed);
}

// Unlike the outputs of the save chain, the web page can be written without --save-scene. It waits
// for the scene and for a running video, is written once over three passes, and leaves the window
// open here because no end of the run was armed.
TEST_F(BatchSteps, AWebPageWithoutSaveSceneIsWrittenOnceTheSceneSettles) {
    o.web_share = "w.html";
    settled = false;
    run();
    EXPECT_TRUE(calls.empty()) << "waits for the scene";
    settled = true;
    video = true;
    run();
    EXPECT_TRUE(calls.empty()) << "waits for a running video";
    video = false;
    for (int pass = 0; pass < 3; ++pass) run();
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh", "web w.html"}));
    EXPECT_FALSE(closed);
    EXPECT_EQ(batch_exit_code(), 0);
    failing = {"web"};
    calls.clear();
    // The first request was used up, so a new path is needed to make the step run again, this time
    // with the export failing.
    o.web_share = "x.html";
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"[web] FAILED: no page"}));
    EXPECT_EQ(batch_exit_code(), 2);
}

// Each case raises a single obstacle, passes twice to show that nothing happens, then removes it
// and expects the full save. An obstacle missing from the step's conditions would make its own
// case fail by name.
TEST_F(BatchSteps, TheSaveWaitsUntilNothingIsPending) {
    struct Case {
        const char* what;
        std::function<void()> block, unblock;
    };
    const std::vector<Case> cases = {
        {"import running", [this] { settled = false; }, [this] { settled = true; }},
        {"video job rendering", [this] { video = true; }, [this] { video = false; }},
        {"still requested", [] { video_settings.still_request = true; }, [] { video_settings.still_request = false; }},
        {"guest joining", [this] { joining = true; }, [this] { joining = false; }},
        {"join address waiting", [this] { o.join_address = "10.0.0.2"; }, [this] { o.join_address.clear(); }},
        {"save-after not reached", [this] { o.save_after_seconds = 30.0; }, [this] { now = 31.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Options and clock go back before block() is called, since some cases write to them. The
        // last case relies on it: at 10 s a save due after 30 s has to wait, and at 31 s it goes
        // ahead.
        o = LaunchOptions{};
        now = 10.0;
        calls.clear();
        o.save_scene = "out.korvan";
        c.block();
        run();
        run();
        EXPECT_TRUE(calls.empty());
        c.unblock();
        run();
        EXPECT_EQ(calls, (std::vector<std::string>{"refresh", "save out.korvan", "close"}));
    }
}

// Two waits are chained here. The first pass starts nothing, the second starts the video but does
// not save, and the save follows once the video has ended.
TEST_F(BatchSteps, ARunningVideoHoldsTheSaveUntilItEnds) {
    o.render_video = "v.mp4";
    o.save_scene = "out.korvan";
    textures = false;  // the video waits for the textures, the save for the video
    run();
    EXPECT_TRUE(calls.empty());
    textures = true;
    run();
    EXPECT_EQ(calls, (std::vector<std::string>{"video v.mp4"}));
    EXPECT_EQ(log, (std::vector<std::string>{"[video] rendering v.mp4 (640x360, 360 frames)"}));
    // A pass in the middle of the rendering must neither start the video a second time nor save.
    run();
    EXPECT_EQ(calls.size(), 1u);
    video = false;
    run();
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(batch_exit_code(), 0);
}

// A failed start uses up the request, so the second pass does not try again and the error appears
// once.
TEST_F(BatchSteps, AVideoThatCannotStartIsReportedOnceAndFailsTheRun) {
    failing = {"video"};
    o.render_video = "v.mp4";
    run();
    run();
    EXPECT_EQ(calls, (std::vector<std::string>{"video v.mp4"}));
    EXPECT_EQ(log, (std::vector<std::string>{"[video] FAILED to start v.mp4 (0x0, 0 frames)"}));
    EXPECT_EQ(batch_exit_code(), 2);
}

// The step renders nothing itself. It hands the path over through the global video settings and
// clears the option, which keeps the next pass from asking for a second image.
TEST_F(BatchSteps, AStillBecomesTheStillRequest) {
    o.render_still = "still.png";
    run();
    EXPECT_TRUE(video_settings.still_request);
    EXPECT_EQ(video_settings.still_path, "still.png");
    EXPECT_TRUE(o.render_still.empty());
}

TEST_F(BatchSteps, SectionAxisLettersGiveTheirNormals) {
    // 'q' stands for a letter that names no axis; it falls back to the z normal.
    const std::map<char, glm::vec3> cases = {
        {'x', {1, 0, 0}}, {'y', {0, 1, 0}}, {'z', {0, 0, 1}}, {'q', {0, 0, 1}}};
    for (const auto& [axis, normal] : cases) {
        SCOPED_TRACE(axis);
        // `on` has to be false before each pass, or the check below would pass on the previous
        // axis's section.
        section_state = SectionState{};
        o.section_requested = true;
        o.section_axis = axis;
        run();
        EXPECT_EQ(normal_given, normal);
        EXPECT_TRUE(section_state.on);
        EXPECT_FALSE(o.section_requested);
    }
}

// The fake leaves the plane at y = 2 with an offset of 0.2, so reaching 0.5 takes a step of 0.3 to
// y = 2.3. x and z must not move, as the step follows the normal.
TEST_F(BatchSteps, SectionYWithOffsetMovesThePlaneSoTheOffsetReadsIt) {
    section_state.offset = 0.2f;
    o.section_requested = true;
    o.section_axis = 'y';
    o.section_offset_given = true;
    o.section_offset = 0.5f;
    run();
    EXPECT_EQ(section_state.normal, glm::vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(section_state.offset, 0.5f);
    EXPECT_FLOAT_EQ(section_state.planePoint.x, 1.0f);
    EXPECT_FLOAT_EQ(section_state.planePoint.y, 2.3f);  // moved by 0.5 - 0.2 along the normal
    EXPECT_FLOAT_EQ(section_state.planePoint.z, 3.0f);
}

TEST_F(BatchSteps, TheSectionOffsetIsTheCoordinateTheUserSees) {
    // The same plane whether the scene has no origin or a survey's: the
    // offset is scene offset + normal . origin.
    const std::vector<std::pair<glm::dvec3, double>> cases = {{glm::dvec3(0.0), 0.5},
                                                              {glm::dvec3(637180.0, 849390.0, 411.0), 849390.5}};
    // In the second case the normal (0, 1, 0) picks 849390 out of the origin, and 849390.5 -
    // 849390 leaves the same scene offset of 0.5 as the first.
    for (const auto& [origin, given] : cases) {
        SCOPED_TRACE(given);
        scene_origin = origin;
        section_state = SectionState{};
        section_state.offset = 0.2f;
        o.section_requested = true;
        o.section_axis = 'y';
        o.section_offset_given = true;
        o.section_offset = given;
        run();
        EXPECT_FLOAT_EQ(section_state.offset, 0.5f);
        EXPECT_FLOAT_EQ(section_state.planePoint.y, 2.3f);
        EXPECT_DOUBLE_EQ(section_offset_shown(), given);
    }
    // SetUp does not reset the origin, so it goes back to zero here; the other section tests count
    // on that.
    scene_origin = glm::dvec3(0.0);
}

// With zero outlines the log line gives the reason as well. The next test fails with 4 outlines
// and expects the line without it.
TEST_F(BatchSteps, ASectionThatCutsNoModelSaysSo) {
    s.export_section_dxf = [](const std::string&, int32_t& n) {
        n = 0;
        return false;
    };
    o.section_requested = true;
    o.section_dxf = "cut.dxf";
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"[section] FAILED cut.dxf (0 outlines): the plane cuts no model"}));
    EXPECT_EQ(batch_exit_code(), 2);
}

TEST_F(BatchSteps, SectionWaitsForTheSceneAndWritesItsDxf) {
    settled = false;
    o.section_requested = true;
    o.section_dxf = "cut.dxf";
    run();
    EXPECT_FALSE(section_state.on);
    settled = true;
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"[section] wrote cut.dxf (4 outlines)"}));
    failing = {"dxf"};
    log.clear();
    // The first pass used up the request, so the section has to be asked for again before the
    // failing export can be seen.
    o.section_requested = true;
    o.section_dxf = "cut.dxf";
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"[section] FAILED cut.dxf (4 outlines)"}));
    EXPECT_EQ(batch_exit_code(), 2);
}

// 0 is a real preset, so "not asked for" has to be negative. Presets above 3 are brought down to
// 3: asking for 7 applies 3.
TEST_F(BatchSteps, LightPresetIsClampedToNightAndNegativeAsksForNothing) {
    const std::vector<std::pair<int32_t, std::vector<int32_t>>> cases = {
        {7, {3}}, {3, {3}}, {1, {1}}, {0, {0}}, {-1, {}}, {-2, {}}};
    for (const auto& [asked, applied] : cases) {
        SCOPED_TRACE(asked);
        presets.clear();
        o.light_preset = asked;
        run();
        run();  // applied once
        EXPECT_EQ(presets, applied);
    }
}

// Both results arrive on later passes than the requests. The still reports first while the video
// is still running, the video once its flag drops, and the additional pass shows that neither line
// is repeated.
TEST_F(BatchSteps, AStillAndAVideoLogTheirResultOnceDone) {
    struct Case {
        const char* what;
        bool ok;
        const char* error;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"written", true, "", {"[still] wrote s.png (1920x1080)", "[video] wrote v.mp4 (360 frames)"}},
        {"failed", false, "disk full",
         {"[still] FAILED s.png: disk full", "[video] FAILED v.mp4: disk full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_batch_failure();
        log.clear();
        o = LaunchOptions{};
        o.render_still = "s.png";
        o.render_video = "v.mp4";
        run();
        ASSERT_TRUE(video_settings.still_request);
        // What the frame does with the request.
        video_settings.still_request = false;
        // The number goes up by one so that the result counts as new. It is derived from the
        // present value because last_still is a global that SetUp leaves alone.
        last_still = StillResult{last_still.number + 1, c.ok, "s.png", c.error, 1920, 1080};
        // An empty error stands for a finished video; a text turns the same end of the job into a
        // failure.
        video_job.error = c.error;
        // Drops the "[video] rendering" line of the first pass, leaving just the results to
        // compare.
        log.clear();
        run();
        EXPECT_EQ(log, std::vector<std::string>{c.lines[0]});
        video = false;
        run();
        run();
        EXPECT_EQ(log, c.lines);
        EXPECT_EQ(batch_exit_code(), c.ok ? 0 : 2);
    }
    video_job = VideoJob{};
}

// One file that did not load turns down each of the requested outputs. The reason is logged once,
// then one line per option, and the second pass adds nothing. Closing the window is allowed;
// another call of any kind is not.
TEST_F(BatchSteps, AFileThatDidNotLoadStopsTheStillTheVideoTheSectionAndThePage) {
    const std::string refused = "/w/bad.ply was not loaded (Import failed: bad.ply: no vertices)";
    s.refused_document = [&] { return refused; };
    o.render_still = "s.png";
    o.render_video = "v.mp4";
    o.section_requested = true;
    o.section_dxf = "s.dxf";
    o.web_share = "w.html";
    run();
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"[scene] the batch outputs are not written: " + refused,
                                             "[scene] --render-still FAILED s.png",
                                             "[scene] --render-video FAILED v.mp4", "[scene] --section-dxf FAILED s.dxf",
                                             "[scene] --web-share FAILED w.html"}));
    EXPECT_FALSE(video_settings.still_request);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c != "close"; }), 0);
    EXPECT_EQ(batch_exit_code(), 2);
}

// A run that was given work closes its window when that work is done, unless it also hosts a
// session or enters the headset. A run given no work stays open.
TEST_F(BatchSteps, ARunThatAskedForWorkEndsOnceItIsDone) {
    struct Case {
        const char* what;
        std::function<void(LaunchOptions&)> ask;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"a still", [](LaunchOptions& l) { l.render_still = "s.png"; }, true},
        {"a section's DXF", [](LaunchOptions& l) { l.section_requested = true, l.section_dxf = "s.dxf"; }, true},
        {"a web page", [](LaunchOptions& l) { l.web_share = "w.html"; }, true},
        {"a self-test", [](LaunchOptions& l) { l.self_tests.insert("--explode-test"); }, true},
        {"a web page while hosting", [](LaunchOptions& l) { l.web_share = "w.html", l.host_session = "R"; }, false},
        {"a self-test in the headset", [](LaunchOptions& l) { l.self_tests = {"--vr", "--light-test"}; }, false},
        {"nothing", [](LaunchOptions&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_batch_failure();
        calls.clear();
        closed = false;
        video_settings = VideoSettings{};
        o = LaunchOptions{};
        c.ask(o);
        // Comes before the first pass, while `o` still holds what was asked for; the steps and the
        // erasures below take it out again.
        arm_run_end(o, s);
        settled = false;
        run();
        EXPECT_FALSE(closed) << "the scene is still loading";
        settled = true;
        run();
        // What the frame and the self-test step would have done by now.
        if (video_settings.still_request) {
            video_settings.still_request = false;
            last_still = StillResult{last_still.number + 1, true, "s.png", "", 8, 8};
        }
        // A name leaving the set is how a self-test counts as finished. "--vr" is not erased, so
        // the headset case still holds it at the end.
        o.self_tests.erase("--explode-test");
        o.self_tests.erase("--light-test");
        run();
        run();
        EXPECT_EQ(closed, c.ends);
        // The passes after the end must not close the window a second time.
        EXPECT_LE(std::count(calls.begin(), calls.end(), "close"), 1);
    }
    reset_batch_failure();
}

}  // namespace
