/*
 * Checks the review report and the action register, both as text and as files on disk. The tests
 * fill the globals review_issues and review_session, build the HTML or CSV from them and compare
 * it with literal text. The fixture clears that state before and after its tests and hands out an
 * emptied temporary directory, so records and files do not carry over. The failing-write test also
 * sets the global replace_step_hook and resets it before its checks.
 */
#include "review/outputs.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/replace_file.h"
#include "review/issues.h"
#include "review/review.h"
#include "scene/test_support.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file that
// cannot be opened reads as "".
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

struct Outputs : SceneTest {
    fs::path dir;
    void SetUp() override {
        SceneTest::SetUp();
        clear_review_state();
        // The process id keeps test runs going on at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("review_outputs_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Owner rights come back first, because remove_all cannot empty a directory that its owner
        // may not write.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
        clear_review_state();
        SceneTest::TearDown();
    }
    // The uid is 100 + number, so issue 7 has uid 107 and a mix-up of the two shows. The reference
    // points into review_issues and may dangle after the next push_back.
    static ReviewIssue& issue(int32_t number, const std::string& title) {
        ReviewIssue i;
        i.uid = uint32_t(100 + number);
        i.number = number;
        i.title = title;
        review_issues.push_back(i);
        return review_issues.back();
    }
};

TEST(HtmlEscape, EscapesMarkupAndLineFeedsOnly) {
    // The ampersand is escaped once: those of the new entities stay as they are. The apostrophe
    // and the carriage return pass unchanged.
    EXPECT_EQ(html_escape("a<b>&\"c\"\nd'e\r"), "a&lt;b&gt;&amp;&quot;c&quot;<br>d'e\r");
    EXPECT_EQ(html_escape(""), "");
}

TEST_F(Outputs, ReportHoldsTheRecordsEscapedWithTheDraftMarkUntilSigned) {
    // The report adds this origin to the pin: 500000 + 1.5 gives 500001.500 and 4000000 + 2.25
    // gives 4000002.250.
    scene_origin = glm::dvec3(500000.0, 4000000.0, 0.0);
    ReviewIssue& i = issue(3, "Valve\n<b>clash</b>");
    i.pos = glm::vec3(1.5f, 2.25f, -0.125f);
    i.status = 2;
    // Outcome 3 is Deferred, which brings in the "Deferred items" section.
    i.outcome = 3;
    i.decisionSummary = "later";
    i.revisionFlag = true;
    // State 2 is waived; entry 0 of the default criteria is "Model revision frozen".
    review_session.entryCriteria[0].state = 2;
    review_session.entryCriteria[0].waiverReason = "obsolete";
    review_session.entryCriteria[0].checkedBy = "ann";
    review_session.entryCriteria[0].checkedAt = "2024-05-17 14:03";
    const std::string html = review_report_html_text();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_TRUE(contains(html, "Location (E, N, H): 500001.500, 4000002.250, -0.125<br>")) << html;
    EXPECT_TRUE(contains(html, "<td>Valve<br>&lt;b&gt;clash&lt;/b&gt; <span style=\"color:#b5342a\">(geometry changed)</span></td>"));
    EXPECT_TRUE(contains(html, "<div class=\"num\">#3 &nbsp;Valve<br>&lt;b&gt;clash&lt;/b&gt;</div>\n"));
    EXPECT_FALSE(contains(html, "<b>clash"));
    EXPECT_TRUE(contains(html, "<h2>Deferred items</h2>"));
    EXPECT_TRUE(contains(html, "<b>Deferred:</b> later</div><div class=\"cmt\" style=\"color:#b5342a\">Geometry changed"));
    EXPECT_TRUE(contains(html,
                         "<div class=\"crit\"><span class=\"waived\">[Waived]</span> Model revision frozen - obsolete "
                         "(ann, 2024-05-17 14:03)</div>\n"));
    EXPECT_TRUE(contains(html, "<title>Preliminary Design Review Report</title>"));
    EXPECT_TRUE(contains(html, "Untitled scene"));
    // Of the four session states only 3, Signed, drops the draft mark.
    for (int32_t status : {0, 1, 2, 3}) {
        review_session.status = status;
        EXPECT_EQ(contains(review_report_html_text(), "<div class=\"draft\">DRAFT - NOT APPROVED</div>"), status != 3)
            << status;
    }
}

TEST_F(Outputs, EmptyReviewStillHasSummaryAndAgendaHeadings) {
    const std::string html = review_report_html_text();
    EXPECT_TRUE(contains(html, "<h2>Summary</h2>\n<table><tr><th>#</th><th>Title</th><th>Status</th><th>Outcome</th>"
                               "<th>Actions</th><th>Owner</th></tr>\n</table>\n<h2>Agenda items</h2>\n"))
        << html;
    EXPECT_FALSE(contains(html, "Deferred items"));
    EXPECT_FALSE(contains(html, "<h2>Action register</h2>"));
    EXPECT_TRUE(contains(html, "<h2>Signature block</h2>"));
}

TEST_F(Outputs, RegisterNamesTheIssueQuotesTextsAndGuardsFormulas) {
    issue(7, "Valve clash");
    // The second value is the issue's uid, 107, not its number 7.
    review_session.actions.push_back({42, 107, "say \"hi\", then go", "bob", "=1+1", 1, "", "", ""});
    review_session.actions.push_back({43, 0, "free", "", "", 0, "", "", ""});
    // No issue has uid 999, so the item column stays empty, just as for the free entry with 0.
    review_session.actions.push_back({44, 999, "gone", "", "", 2, "", "", ""});
    const std::string csv = action_register_csv_text();
    // Double quotes inside a text become single ones, and a leading "=" gets an apostrophe in
    // front so that a spreadsheet takes it as text.
    EXPECT_EQ(csv,
              "id,item,description,owner,due_date,status,closure_evidence,closed_by,closed_at\n"
              "A-42,\"#7 Valve clash\",\"say 'hi', then go\",\"bob\",\"'=1+1\",Closed,\"\",\"\",\"\"\n"
              "A-43,\"\",\"free\",\"\",\"\",Open,\"\",\"\",\"\"\n"
              "A-44,\"\",\"gone\",\"\",\"\",Cancelled,\"\",\"\",\"\"\n");
    const fs::path a = dir / "a.csv", b = dir / "b.csv";
    ASSERT_TRUE(write_action_register_csv(a.string()));
    ASSERT_TRUE(write_action_register_csv(b.string()));
    EXPECT_EQ(read_file(a), csv);
    EXPECT_EQ(read_file(a), read_file(b));
    review_session.actions.clear();
    EXPECT_EQ(action_register_csv_text(), "id,item,description,owner,due_date,status,closure_evidence,closed_by,closed_at\n");
}

// A write that cannot finish (the rename refused) leaves the file already
// there byte for byte and no temporary file beside it.
TEST_F(Outputs, AFailedWriteLeavesTheExistingFile) {
    const fs::path csv = dir / "a.csv", html = dir / "r.html";
    std::ofstream(csv, std::ios::binary) << "old register";
    std::ofstream(html, std::ios::binary) << "old report";
    replace_step_hook = [](ReplaceStep step, const std::string&, const std::string&) { return step != ReplaceStep::rename; };
    const bool wrote_csv = write_action_register_csv(csv.string());
    const bool wrote_html = write_review_report_html(html.string());
    // Reset before the checks, so the refusal cannot reach the last write below or a later test.
    replace_step_hook = nullptr;
    EXPECT_FALSE(wrote_csv);
    EXPECT_FALSE(wrote_html);
    EXPECT_EQ(read_file(csv), "old register");
    EXPECT_EQ(read_file(html), "old report");
    // The two entries are a.csv and r.html themselves.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2) << "no temporary file left";
    EXPECT_FALSE(write_action_register_csv((dir / "missing" / "a.csv").string()));
}

}  // namespace
