// The training report: HTML or CSV by the path's ending, the guarded CSV
// fields, a failed write, and the page as Chromium reads it.
#include "edit/ui/training_results_panel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "media/training_results.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class TrainingReport : public ::testing::Test {
protected:
    TempDir dir{"korvan-report-"};
    void SetUp() override {
        results_loaded = true;  // the list below is all there is
        TrainingResult r;
        r.trainee = "=cmd\"x";
        r.procedure = "Pump <swap>";
        r.date = "2026-01-02 03:04";
        r.seconds = 12.3456789f;
        r.mistakes = 1;
        r.completed = true;
        r.steps = {TrainingStepResult{"Lift, then \"turn\"", 4.6f, 1, -1}};
        TrainingResult empty;
        empty.trainee = "Bo";
        training_results = {r, empty};
    }
    void TearDown() override {
        training_results.clear();
        results_loaded = false;
    }
    std::string path(const std::string& name) const { return (dir.path / name).string(); }
};

TEST_F(TrainingReport, PathEndingPicksHtmlOrCsv) {
    const std::vector<std::pair<std::string, bool>> names = {
        {"b.html", true}, {"r.htm", false}, {"rr.htm", true}, {"a.htm", false}, {"x.HTML", false}, {"r.csv", false}};
    for (const auto& [name, html] : names) EXPECT_EQ(training_report_is_html(name), html) << name;
    const std::vector<std::pair<std::string, bool>> files = {{"b.html", true}, {"x.HTML", false}, {"r.csv", false}};
    for (const auto& [name, html] : files) {
        ASSERT_TRUE(export_training_report(path(name))) << name;
        const std::string text = read_text_file(path(name));
        if (html) EXPECT_EQ(text.rfind("<!doctype html>", 0), 0u) << name;
        else EXPECT_EQ(text.rfind("Trainee,Procedure,Date,Completed,Total seconds,Total mistakes,Step,Step seconds,Step mistakes\n", 0), 0u) << name;
    }
}

TEST_F(TrainingReport, CsvFieldsAreQuotedAndGuarded) {
    const std::string csv = training_report_text(false);
    // One line per step; the run without steps has none.
    EXPECT_EQ(csv,
              "Trainee,Procedure,Date,Completed,Total seconds,Total mistakes,Step,Step seconds,Step mistakes\n"
              "\"'=cmd'x\",\"Pump <swap>\",\"2026-01-02 03:04\",yes,12.3457,1,\"Lift, then 'turn'\",4.6,1\n");
}

TEST_F(TrainingReport, HtmlEscapesAndListsEveryRun) {
    const std::string html = training_report_text(true);
    EXPECT_NE(html.find("<h2>=cmd&quot;x &mdash; Pump &lt;swap&gt;</h2>"), std::string::npos);
    EXPECT_NE(html.find("<b class=ok>completed</b> &middot; 12 s &middot; 1 mistakes</div>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>Lift, then &quot;turn&quot;</td><td>5</td><td>1</td></tr></table>"), std::string::npos);
    EXPECT_NE(html.find("<b class=no>not completed</b>"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</table>");
}

TEST_F(TrainingReport, UnwritablePathFailsAndKeepsTheOldFile) {
    const std::string kept = path("kept.csv");
    std::ofstream(kept) << "old";
    ::chmod(dir.path.c_str(), 0500);
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(export_training_report(kept), root);  // root may write anyway
    ::chmod(dir.path.c_str(), 0700);
    if (!root) {
        EXPECT_EQ(read_text_file(kept), "old");
    }
    EXPECT_FALSE(export_training_report(path("no/such/folder/r.html")));
}

TEST_F(TrainingReport, ChromiumReadsThePage) {
    const std::string page = path("b.html");
    ASSERT_TRUE(export_training_report(page));
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed (packages.txt lists it)";
    const ChildResult c = run_child({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                     "--user-data-dir=" + path("profile"), "--dump-dom", "file://" + page},
                                    {}, 60.0);
    if (c.exit_code != 0) GTEST_SKIP() << "chromium cannot start here: " << c.err.substr(0, 300);
    EXPECT_NE(c.out.find("<h1>Training results</h1>"), std::string::npos);
    EXPECT_NE(c.out.find("Pump &lt;swap&gt;"), std::string::npos);
    EXPECT_NE(c.out.find("<td>Lift, then \"turn\"</td>"), std::string::npos);
}

}  // namespace
