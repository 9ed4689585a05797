// The stored training results: the file in the data folder, the order of
// stored and new runs, a save that fails part-way, and posted results.
#include "media/training_results.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/replace_file.h"
#include "platform/status_message.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::vector<std::string> posted;
// Empties the queue while handing it over, so a later merge pass does not receive the same bodies
// again.
std::vector<std::string> take_posted() { return std::exchange(posted, {}); }

// Refuses just the rename, so a save gets as far as writing its new text and fails at the last
// moment.
bool fail_rename(ReplaceStep step, const std::string&, const std::string&) { return step != ReplaceStep::rename; }

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points the data folder at a temporary one and resets the module's globals, since the loaded flag
// and the merge time would otherwise carry over from one test to the next.
class TrainingResults : public ::testing::Test {
protected:
    fs::path dir;
    std::string saved_local;
    bool had_local = false;

    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folders.
        dir = fs::temp_directory_path() / ("korvan_results_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The value is copied before setenv, which may invalidate the pointer from getenv. The
        // flag tells an unset variable from an empty one, so TearDown can restore either.
        if (const char* v = std::getenv("LOCALAPPDATA")) {
            had_local = true;
            saved_local = v;
        }
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        training_results.clear();
        results_loaded = false;
        last_results_merge = -1.0e9;
        take_posted_training_results = take_posted;
        posted.clear();
    }
    void TearDown() override {
        // The hook is global; left in place it would make the saves of later tests fail.
        replace_step_hook = nullptr;
        take_posted_training_results = nullptr;
        training_results.clear();
        results_loaded = false;
        if (had_local) ::setenv("LOCALAPPDATA", saved_local.c_str(), 1);
        else ::unsetenv("LOCALAPPDATA");
        fs::remove_all(dir);
    }
    fs::path file() const { return dir / "KORVAN" / "training_results.json"; }
    void store(const json& value) {
        fs::create_directories(file().parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test reads it.
        std::ofstream(file()) << value.dump();
    }
    static json run(const std::string& trainee) { return json{{"trainee", trainee}, {"procedure", "P"}, {"completed", true}}; }
};

TEST_F(TrainingResults, FileIsInTheDataFolderWithOrWithoutLocalAppData) {
    EXPECT_EQ(training_results_path(), file().string());
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // XDG_DATA_HOME stands in for the unset variable and leads to the same file. With both unset,
    // the checks below ask only for an absolute path with the right file name.
    EXPECT_EQ(training_results_path(), file().string());
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_NE(training_results_path(), "training_results.json");
    EXPECT_EQ(fs::path(training_results_path()).filename(), "training_results.json");
    EXPECT_TRUE(fs::path(training_results_path()).is_absolute());
}

TEST_F(TrainingResults, ARunBeforeTheFirstReadGoesAfterTheStoredOnes) {
    store(json::array({run("r1"), run("r2"), run("r3")}));
    TrainingResult mine;
    mine.trainee = "new";
    // Nothing has been read yet, so the save below has to fetch the three stored runs and put this
    // one behind them.
    training_results.push_back(mine);
    ASSERT_TRUE(save_training_results());
    ASSERT_EQ(training_results.size(), 4u);
    const char* order[] = {"r1", "r2", "r3", "new"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(training_results[i].trainee, order[i]);
    const json back = json::parse(read_text(file()));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3]["trainee"], "new");
    load_training_results();  // once per process
    // A second read would put the four stored runs before the four in memory and give eight.
    EXPECT_EQ(training_results.size(), 4u);
}

TEST_F(TrainingResults, DamagedFilesAndElementsReadAsNothing) {
    // Empty text, text that does not parse, and valid JSON that is no array.
    const std::vector<std::string> files = {"", "not json", "{\"a\": 1}"};
    for (const std::string& text : files) {
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << text;
        training_results.clear();
        results_loaded = false;
        load_training_results();
        EXPECT_TRUE(training_results.empty()) << text;
    }
    // Two of the four elements survive: 5 is no object and a numeric trainee is a wrong type. The
    // last element has only steps, of which 7 and the numeric title are dropped, leaving "a".
    store(json::array({5, json{{"trainee", 3}}, run("ok"),
                       json{{"steps", json::array({json{{"title", "a"}, {"seconds", 2.5}}, 7, json{{"title", 1}}})}}}));
    training_results.clear();
    results_loaded = false;
    load_training_results();
    ASSERT_EQ(training_results.size(), 2u);
    EXPECT_EQ(training_results[0].trainee, "ok");
    ASSERT_EQ(training_results[1].steps.size(), 1u);
    EXPECT_EQ(training_results[1].steps[0].title, "a");
    EXPECT_FLOAT_EQ(training_results[1].steps[0].seconds, 2.5f);
    EXPECT_EQ(training_results[1].steps[0].step, -1);
}

// A save that fails before its rename leaves every stored result in place.
TEST_F(TrainingResults, FailedSaveKeepsTheStoredFile) {
    store(json::array({run("r1"), run("r2")}));
    const std::string before = read_text(file());
    load_training_results();
    training_results.push_back(TrainingResult{});
    replace_step_hook = fail_rename;
    EXPECT_FALSE(save_training_results());
    // store writes compact text and a save writes indented text, so even an overwrite with the
    // same results would show here.
    EXPECT_EQ(read_text(file()), before);
    for (const auto& e : fs::directory_iterator(file().parent_path()))
        EXPECT_EQ(e.path().filename(), "training_results.json") << "left behind: " << e.path();
}

TEST_F(TrainingResults, PostedResultsAreMergedAtMostEveryHalfSecond) {
    store(json::array({run("r1")}));
    // The first body does not parse and the second is an array, so only the third becomes a
    // result.
    posted = {"not json", "[1]", json{{"procedure", "Pump"}, {"completed", false}}.dump()};
    merge_posted_results_at(100.0);
    ASSERT_EQ(training_results.size(), 2u);
    EXPECT_EQ(training_results[0].trainee, "r1");
    EXPECT_EQ(training_results[1].procedure, "Pump");
    // Ten characters of date, a space and five of time.
    EXPECT_EQ(training_results[1].date.size(), 16u);  // no "date": the time now
    EXPECT_EQ(toast_text, "Training result received: (no name), Pump (not finished)");
    EXPECT_EQ(json::parse(read_text(file())).size(), 2u);

    posted = {run("a").dump(), run("a").dump()};
    merge_posted_results_at(100.3);  // too soon: the posts wait
    EXPECT_EQ(training_results.size(), 2u);
    merge_posted_results_at(100.6);
    ASSERT_EQ(training_results.size(), 4u);  // a result posted twice is stored twice
    EXPECT_EQ(toast_text, "Training result received: a, P");
}

}  // namespace
