/*
 * Checks the BCF export at two levels. Some tests call the XML text functions straight on records
 * placed in the global review state, and others write a whole file with export_bcf, list and
 * unpack it with unzip, then query the entries with xmllint. The fixture clears the review state
 * and makes an empty scratch folder around each test, so issue index 0 is the first issue the test
 * itself added. Expected GUIDs are mostly recomputed with make_uuid_text from the uids given to
 * the records, which ties each XML reference back to its record.
 */
#include "review/bcf_export.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "review/outputs.h"
#include "review/records.h"
#include "review/review.h"
#include "scene/test_support.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that the bytes compare exactly. A file that can't be opened reads as an
// empty text, so the repeatability test asserts that both exports succeeded before it compares
// them.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}


bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

struct Bcf : SceneTest {
    // The process id keeps test processes that run at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("bcf_export_" + std::to_string(::getpid()));
    void SetUp() override {
        SceneTest::SetUp();
        clear_review_state();
        // Clears whatever an earlier run that ended early may have left under the same process id.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        clear_review_state();
        SceneTest::TearDown();
    }
    // The returned reference points into review_issues, so a test finishes with it before adding
    // another issue and afterwards goes through review_issues[index]. The author and date are
    // valid defaults; tests of the fallbacks overwrite them.
    static ReviewIssue& add_issue(uint32_t uid, int32_t number) {
        ReviewIssue i;
        i.uid = uid;
        i.number = number;
        i.title = "Issue " + std::to_string(number);
        i.author = "ann";
        i.date = "2026-03-01 09:30";
        review_issues.push_back(i);
        return review_issues.back();
    }
};

TEST_F(Bcf, GuidsComeFromSeeds) {
    // The literal pins the generator's output itself. If it changed, a scene exported before and
    // after would give the same issue two different GUIDs.
    EXPECT_EQ(make_uuid_text(1), "20ccc389-7eff-4448-af8c-80eb6ac1f425");
    EXPECT_EQ(make_uuid_text(1), make_uuid_text(1));
    EXPECT_NE(make_uuid_text(2), make_uuid_text(1));
    const std::string g = make_uuid_text(123456);
    EXPECT_EQ(g.size(), 36u);
    // Index 14 is the first digit of the third group (8 digits, a dash, 4 digits, a dash), where a
    // UUID keeps its version.
    EXPECT_EQ(g[14], '4');
}

TEST_F(Bcf, EscapingDropsWhatXmlCannotHold) {
    struct Case {
        std::string in, out;
    };
    // The control byte case passes its length, 7, because the text holds a zero byte that would
    // otherwise end it. In "bad\xff\xc3(" the \xc3 announces a two-byte character but "(" can't
    // continue one, so only the lead byte goes and "(" stays. The last two cases are byte patterns
    // UTF-8 rules out: an encoded surrogate and an overlong "/". Literals are split where a
    // following letter such as "c" would be read as part of the hex escape.
    const Case cases[] = {
        {"<A&B's>", "&lt;A&amp;B&apos;s&gt;"},
        {"\"q\"", "&quot;q&quot;"},
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("x\x01y\x1f" "z\0w", 7), "xyzw"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad\xff\xc3(", "bad("},
        {"non\xef\xbf\xbe" "char\xef\xbf\xbf", "nonchar"},
        {"surrogate\xed\xa0\x80", "surrogate"},
        {"overlong\xc0\xaf", "overlong"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
    EXPECT_EQ(bcf_xyz_xml({0.0f, -1.5f, 5.0f}), "<X>0.000000</X><Y>-1.500000</Y><Z>5.000000</Z>");
}

TEST_F(Bcf, DatesBecomeDateTimesWithTheLocalOffset) {
    const std::string d = bcf_date_time("2026-03-01 09:30");
    // 19 characters of date and time plus 6 of offset, such as "+01:00". The offset depends on the
    // time zone of the machine running the test, so only its sign character is checked.
    ASSERT_EQ(d.size(), 25u) << d;
    EXPECT_EQ(d.substr(0, 19), "2026-03-01T09:30:00");
    EXPECT_TRUE(d[19] == '+' || d[19] == '-');
    // An empty text, plain words, a month out of range, a trailing character and a missing time:
    // the whole text has to match, not just its start.
    for (const char* bad : {"", "yesterday", "2026-13-01 09:30", "2026-03-01 09:30x", "2026-03-01"})
        EXPECT_EQ(bcf_date_time(bad), "") << bad;
}

TEST_F(Bcf, MarkupFollowsTheSchemaOrderAndFillsRequiredElements) {
    scene_models.push_back(make_model({-1}, {true}));
    scene_models.back().hierarchy[0].name = "Pump";
    ReviewIssue& a = add_issue(11, 1);
    // Kind 2 with object 0 and instance 0 leads to the hierarchy node named "Pump" above, which
    // the description then shows as "Linked: Pump".
    a.anchor = MeasAnchor{2, 0, 0, glm::vec3(0.0f)};
    a.decisionSummary = "Moved";
    a.assignee = "bob";
    a.status = 1;
    a.priority = 2;
    a.comments.push_back(IssueComment{500, "bob", "2026-03-02 10:00", "Looks <wrong>", false, 0, false, {}});
    // The fifth value is the system flag. This entry is a status note, not something a person
    // wrote, and the markup must leave it out.
    a.comments.push_back(IssueComment{501, "ann", "2026-03-02 11:00", "Reopened", true, 0, false, {}});
    ReviewIssue& b = add_issue(12, 2);
    // With no title, author or readable date, the second issue forces the fallback of each
    // required element: "Issue 2" from its number, "Unknown", and the start of 1970.
    b.title = "";
    b.author = "";
    b.date = "garbage";

    const std::string m = bcf_markup_xml(0);
    EXPECT_TRUE(has(m, "<Markup>\n<Topic Guid=\"" + make_uuid_text(11) +
                           "\" TopicType=\"Issue\" TopicStatus=\"In Progress\">\n<Title>Issue 1</Title>\n"
                           "<Priority>Critical</Priority>\n<CreationDate>2026-03-01T09:30:00"))
        << m;
    EXPECT_TRUE(has(m, "</CreationDate>\n<CreationAuthor>ann</CreationAuthor>\n<AssignedTo>bob</AssignedTo>\n"
                       "<Description>Linked: Pump. Moved</Description>\n<Comments>\n<Comment Guid=\"" +
                           make_uuid_text(500) + "\"><Date>2026-03-02T10:00:00"))
        << m;
    // The viewpoint's GUID is seeded with the uid XORed with a constant, so a topic and its view
    // get different GUIDs from one uid.
    EXPECT_TRUE(has(m, "<Author>bob</Author><Comment>Looks &lt;wrong&gt;</Comment></Comment>\n</Comments>\n"
                       "<Viewpoints>\n<ViewPoint Guid=\"" +
                           make_uuid_text(11 ^ 0x9E3779B9u) +
                           "\"><Viewpoint>viewpoint.bcfv</Viewpoint></ViewPoint>\n</Viewpoints>\n</Topic>\n</Markup>\n"))
        << m;
    EXPECT_FALSE(has(m, "Reopened"));
    EXPECT_FALSE(has(m, "xmlns"));

    const std::string n = bcf_markup_xml(1);
    EXPECT_TRUE(has(n, "<Title>Issue 2</Title>"));
    EXPECT_TRUE(has(n, "<CreationDate>1970-01-01T00:00:00+00:00</CreationDate>"));
    EXPECT_TRUE(has(n, "<CreationAuthor>Unknown</CreationAuthor>"));
    // Optional elements with nothing to say are left out altogether rather than written empty.
    EXPECT_FALSE(has(n, "<Description"));
    EXPECT_FALSE(has(n, "<Comments"));
    EXPECT_FALSE(has(n, "<AssignedTo"));

    // Together with the checks above, these cover all four descriptions: link and summary,
    // neither, summary alone, and link alone without a trailing separator.
    review_issues[1].decisionSummary = "Moved";
    EXPECT_TRUE(has(bcf_markup_xml(1), "<Description>Moved</Description>"));
    review_issues[0].decisionSummary.clear();
    EXPECT_TRUE(has(bcf_markup_xml(0), "<Description>Linked: Pump</Description>"));
}

TEST_F(Bcf, ViewpointCarriesTheCameraAndAnAspectRatio) {
    ReviewIssue& a = add_issue(11, 1);
    a.view.target = glm::vec3(0.0f);
    a.view.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    a.view.distance = 5.0f;
    const std::string v = bcf_viewpoint_xml(0);
    // The camera stands at target minus direction times distance: 0 - (-1 * 5) = 5 on Z.
    EXPECT_TRUE(has(v, "<CameraViewPoint><X>0.000000</X><Y>0.000000</Y><Z>5.000000</Z></CameraViewPoint>")) << v;
    // Without a picture the aspect ratio falls back to 16:9, which is 1.777778. Once the view has
    // a 4 by 2 picture, the ratio is taken from it and becomes 2.
    EXPECT_TRUE(has(v, "<FieldOfView>60</FieldOfView>\n<AspectRatio>1.777778</AspectRatio>\n</PerspectiveCamera>"));
    a.view.thumbnail = std::make_shared<ThumbnailBlock>();
    a.view.thumbnail->width = 4;
    a.view.thumbnail->height = 2;
    // Four bytes per pixel: 4 * 2 * 4 = 32.
    a.view.thumbnail->pixels.assign(32, 200);
    EXPECT_TRUE(has(bcf_viewpoint_xml(0), "<AspectRatio>2.000000</AspectRatio>"));
    EXPECT_TRUE(has(bcf_markup_xml(0), "<Snapshot>snapshot.png</Snapshot>"));
}

TEST_F(Bcf, TheFileHoldsWellFormedXmlWithItsRequiredElementsAndIsRepeatable) {
    review_session.title = "Plant & yard";
    ReviewIssue& a = add_issue(11, 1);
    a.view.thumbnail = std::make_shared<ThumbnailBlock>();
    a.view.thumbnail->width = 2;
    a.view.thumbnail->height = 2;
    a.view.thumbnail->pixels.assign(16, 90);
    // The second issue has a comment but no picture, so its folder must come out without a
    // snapshot.
    add_issue(12, 2).comments.push_back(IssueComment{77, "cy", "2026-03-02 10:00", "ok", false, 0, false, {}});

    const fs::path path = dir / "r.bcf", again = dir / "s.bcf";
    ASSERT_TRUE(export_bcf(path.string()));
    ASSERT_TRUE(export_bcf(again.string()));
    EXPECT_EQ(file_text(path), file_text(again));

    const std::string t1 = make_uuid_text(11) + "/", t2 = make_uuid_text(12) + "/";
    // -Z1 prints the bare entry names, one per line, in archive order, so the comparison covers
    // the order as well as the names.
    const std::string list = run_child({"/usr/bin/unzip", "-Z1", path.string()}).out;
    EXPECT_EQ(list, "bcf.version\nproject.bcfp\nextensions.xml\n" + t1 + "markup.bcf\n" + t1 + "viewpoint.bcfv\n" +
                        t1 + "snapshot.png\n" + t2 + "markup.bcf\n" + t2 + "viewpoint.bcfv\n");
    ASSERT_EQ(run_child({"/usr/bin/unzip", "-q", path.string(), "-d", dir.string()}).exit_code, 0);

    struct Check {
        std::string entry, xpath, expect;
    };
    // The user count is 2 because "ann" wrote both issues and "cy" the comment. The comment has 3
    // children, since without a view it gets no Viewpoint element. The count of 0 looks for
    // elements that have neither content nor attributes.
    const Check checks[] = {
        {"bcf.version", "string(/Version/@VersionId)", "3.0"},
        {"project.bcfp", "string(/ProjectInfo/Project/@ProjectId)", "20ccc389-7eff-4448-af8c-80eb6ac1f425"},
        {"project.bcfp", "string(/ProjectInfo/Project/Name)", "Plant & yard"},
        {"extensions.xml", "string(/Extensions/TopicTypes/TopicType)", "Issue"},
        {"extensions.xml", "count(/Extensions/Users/User)", "2"},
        {t1 + "markup.bcf", "string(/Markup/Topic/@Guid)", make_uuid_text(11)},
        {t1 + "markup.bcf", "string(/Markup/Topic/Title)", "Issue 1"},
        {t1 + "markup.bcf", "string(/Markup/Topic/Viewpoints/ViewPoint/Snapshot)", "snapshot.png"},
        {t1 + "markup.bcf", "name(/Markup/Topic/*[1])", "Title"},
        {t2 + "markup.bcf", "string(/Markup/Topic/Comments/Comment/@Guid)", make_uuid_text(77)},
        {t2 + "markup.bcf", "count(/Markup/Topic/Comments/Comment/*)", "3"},
        {t2 + "markup.bcf", "count(//*[not(node()) and not(@*)])", "0"},
        {t1 + "viewpoint.bcfv", "string(/VisualizationInfo/@Guid)", make_uuid_text(11 ^ 0x9E3779B9u)},
        {t1 + "viewpoint.bcfv", "string(/VisualizationInfo/PerspectiveCamera/AspectRatio)", "1.000000"},
        {t1 + "viewpoint.bcfv", "count(/VisualizationInfo/PerspectiveCamera/*)", "5"},
    };
    for (const Check& c : checks) {
        const std::string out = run_child({"/usr/bin/xmllint", "--xpath", c.xpath, (dir / c.entry).string()}).out;
        EXPECT_EQ(out, c.expect + "\n") << c.entry << " " << c.xpath;
    }
    // A PNG file starts with a non-text byte followed by the letters "PNG", hence the offset of 1.
    EXPECT_EQ(file_text(dir / t1 / "snapshot.png").substr(1, 3), "PNG");
}

TEST_F(Bcf, CamerasStandInTheRealWorldFrameOfTheReportsPins) {
    scene_origin = glm::dvec3(637180.0, 849390.0, 411.0);
    ReviewIssue& a = add_issue(11, 1);
    a.pos = glm::vec3(1.0f, 0.5f, 1.0f);
    a.view.target = a.pos;
    a.view.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    a.view.distance = 4.0f;
    const std::string v = bcf_viewpoint_xml(0);
    // Z is 411 (origin) + 1 (target) + 4 (distance back along the view) = 416. The direction
    // checked next is a vector, so the origin must not be added to it.
    EXPECT_TRUE(has(v, "<CameraViewPoint><X>637181.000000</X><Y>849390.500000</Y><Z>416.000000</Z></CameraViewPoint>"))
        << v;
    EXPECT_TRUE(has(v, "<CameraDirection><X>0.000000</X><Y>0.000000</Y><Z>-1.000000</Z></CameraDirection>")) << v;
    const std::string report = review_report_html_text();
    // The pin itself lies at 411 + 1 = 412, which shows that the report and the cameras share one
    // frame.
    EXPECT_TRUE(has(report, "637181.000, 849390.500, 412.000")) << report;
}

TEST_F(Bcf, EveryViewACommentCarriesIsAViewpointWithItsSnapshot) {
    auto picture = [] {
        auto t = std::make_shared<ThumbnailBlock>();
        t->width = 2;
        t->height = 2;
        t->pixels.assign(16, 90);
        return t;
    };
    ReviewIssue& a = add_issue(11, 1);
    a.view.thumbnail = picture();
    SavedView seen;
    seen.target = glm::vec3(2.0f, 0.0f, 0.0f);
    seen.thumbnail = picture();
    a.comments.push_back(IssueComment{500, "bob", "2026-03-02 10:00", "from here", false, 0, true, seen});
    a.comments.push_back(IssueComment{501, "cy", "2026-03-02 11:00", "no view", false, 0, false, {}});
    SavedView bare;
    // A view without a picture still gets a viewpoint, but no snapshot.
    a.comments.push_back(IssueComment{502, "ann", "2026-03-02 12:00", "and here", false, 0, true, bare});

    const fs::path path = dir / "c.bcf";
    ASSERT_TRUE(export_bcf(path.string()));
    const std::string t = make_uuid_text(11) + "/";
    const std::string list = run_child({"/usr/bin/unzip", "-Z1", path.string()}).out;
    // The file numbers count only comments that carry a view, so the third comment gets
    // viewpoint_2, not viewpoint_3.
    EXPECT_EQ(list, "bcf.version\nproject.bcfp\nextensions.xml\n" + t + "markup.bcf\n" + t + "viewpoint.bcfv\n" + t +
                        "snapshot.png\n" + t + "viewpoint_1.bcfv\n" + t + "snapshot_1.png\n" + t + "viewpoint_2.bcfv\n");
    ASSERT_EQ(run_child({"/usr/bin/unzip", "-q", path.string(), "-d", dir.string()}).exit_code, 0);
    const std::string markup = (dir / t / "markup.bcf").string();
    struct Check {
        std::string xpath, expect;
    };
    // ViewPoint[1] is the issue's own view, so the first comment's view is ViewPoint[2]. The GUID
    // a comment names must equal that of its entry in the topic's list; the check after the loop
    // finds it again inside the viewpoint file.
    const Check checks[] = {
        {"count(/Markup/Topic/Viewpoints/ViewPoint)", "3"},
        {"string(/Markup/Topic/Viewpoints/ViewPoint[2]/@Guid)", make_uuid_text(500 ^ 0x9E3779B9u)},
        {"string(/Markup/Topic/Viewpoints/ViewPoint[2]/Snapshot)", "snapshot_1.png"},
        {"string(/Markup/Topic/Comments/Comment[1]/Viewpoint/@Guid)", make_uuid_text(500 ^ 0x9E3779B9u)},
        {"count(/Markup/Topic/Comments/Comment[2]/Viewpoint)", "0"},
        {"string(/Markup/Topic/Comments/Comment[3]/Viewpoint/@Guid)", make_uuid_text(502 ^ 0x9E3779B9u)},
        {"count(/Markup/Topic/Viewpoints/ViewPoint[3]/Snapshot)", "0"},
    };
    for (const Check& c : checks)
        EXPECT_EQ(run_child({"/usr/bin/xmllint", "--xpath", c.xpath, markup}).out, c.expect + "\n") << c.xpath;
    EXPECT_EQ(run_child({"/usr/bin/xmllint", "--xpath", "string(/VisualizationInfo/@Guid)",
                         (dir / t / "viewpoint_1.bcfv").string()})
                  .out,
              make_uuid_text(500 ^ 0x9E3779B9u) + "\n");
    EXPECT_EQ(file_text(dir / t / "snapshot_1.png").substr(1, 3), "PNG");
}

TEST_F(Bcf, AnUnwritablePathFails) {
    // The folder "missing" is never created, and the export must report failure rather than make
    // it.
    EXPECT_FALSE(export_bcf((dir / "missing" / "r.bcf").string()));
}

}  // namespace
