// korvan writes the review outputs of a scene document from the command
// line: the HTML review report (rendered by headless Chromium) and the CSV
// action register.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include "render/thumbnail_block.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The build must define KORVAN_EXE as the path of the program under test, or this file does not
// compile.
const std::string korvan = KORVAN_EXE;

// The Chromium program on PATH, "" when there is none.
std::string chromium_path() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        // After the last colon find returns npos, and the clamp to the string's size turns that
        // into the end of the last entry. "from" then becomes size + 1, which ends the loop.
        const size_t end = std::min(dirs.find(':', from), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(from, end - from)) / "chromium";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        from = end + 1;
    }
    return "";
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A 48 x 27 picture in two colours, as base64 PNG.
std::string thumbnail_png() {
    ThumbnailBlock b;
    b.width = 48;
    b.height = 27;
    b.pixels.resize(size_t(b.width) * b.height * 4);
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x) {
            // Rows are packed with four bytes a pixel and no padding, so pixel (24, 0), the first
            // of the right half, starts at byte 96.
            uint8_t* p = &b.pixels[(size_t(y) * b.width + x) * 4];
            p[0] = x < 24 ? 220 : 20;
            p[1] = 60;
            p[2] = x < 24 ? 40 : 200;
            p[3] = 255;
        }
    return encode_png_base64(b);
}

// GoogleTest builds a new fixture object for each test, so every test has its own TempDir member
// and no test relies on files another one wrote.
class KorvanReview : public ::testing::Test {
protected:
    TempDir data;
    // A skip raised in SetUp keeps the test body from running at all, so without DISPLAY no child
    // process is started.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    }
    // Puts the program's path in front of the arguments and points LOCALAPPDATA at the temp
    // directory, so that whatever the program looks up through that variable lands there and not
    // in the user's own data.
    ChildResult run(std::vector<std::string> args) {
        args.insert(args.begin(), korvan);
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    }
    std::string file(const std::string& name) const { return data.file(name); }
    // Writes a scene with one issue and one action and returns its path. The action's itemUid 77
    // refers to the issue's uid, not to its number 7. A second call in the same test overwrites
    // the first scene.
    std::string write_scene(int32_t status, const std::string& due) {
        json doc = {{"format", "korvan-scene"}, {"version", 2}, {"origin", {500000.0, 4000000.0, 0.0}}};
        doc["issues"] = json::array({{{"number", 7},
                                      {"uid", 77},
                                      {"title", "Valve clash\n<img src=x onerror=alert(1)><script>bad()</script>"},
                                      {"pos", {1.5, 2.25, -0.125}},
                                      {"view", {{"name", "Issue 7"}, {"thumbPng", thumbnail_png()}}}}});
        doc["reviewSession"] = {{"status", status},
                                {"actions", json::array({{{"uid", 5}, {"itemUid", 77}, {"description", "Move it"},
                                                          {"owner", "bob"}, {"dueDate", due}, {"status", 0}}})}};
        const std::string path = file("review.korvan");
        // The temporary stream closes at the end of this statement, so the scene is complete on
        // disk before a child process reads it.
        std::ofstream(path) << doc.dump(2);
        return path;
    }
};

// Reads in binary mode so that line endings and archive bytes reach the comparisons unchanged. A
// file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(KorvanReview, IssueReportHoldsTheRealWorldPinAndRendersWithoutTheTitlesMarkup) {
    // Each status gets its own report name, because r0.html is opened again in Chromium after the
    // loop.
    for (int32_t status : {0, 3}) {
        const std::string report = file("r" + std::to_string(status) + ".html");
        ChildResult r = run({write_scene(status, "Friday"), "--issue-report", report, "--save-scene", file("saved.korvan")});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "[scene] --issue-report wrote " + report + "\n")) << r.out;
        const std::string html = read_file(report);
        // The pin is the scene origin plus the issue's local position: 500000 + 1.5, 4000000 +
        // 2.25 and 0 - 0.125, each printed with three decimals.
        EXPECT_TRUE(contains(html, "500001.500, 4000002.250, -0.125")) << html;
        EXPECT_TRUE(contains(html, "Valve clash<br>&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;"));
        EXPECT_TRUE(contains(html, "<img src=\"data:image/png;base64,"));
        // Compares two booleans: the draft mark must be present for status 0 and absent for status
        // 3.
        EXPECT_EQ(contains(html, "DRAFT - NOT APPROVED"), status != 3) << status;
    }

    // Chromium draws the page and shows what it made of it.
    const std::string report = file("r0.html");
    const std::string shot = file("page.png");
    const std::string profile = file("chromium-profile");
    const std::string chromium = chromium_path();
    // A skip at this point does not hide the checks above: an expectation that has already failed
    // still fails the test.
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (packages.txt lists it)";
    // Chromium refuses to start as root with its sandbox on, hence --no-sandbox. The separate
    // profile directory keeps both runs away from the user's own browser profile.
    const std::vector<std::string> common = {chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                             "--user-data-dir=" + profile};
    std::vector<std::string> shoot = common;
    shoot.push_back("--screenshot=" + shot);
    shoot.push_back("--window-size=1000,1400");
    shoot.push_back("file://" + report);
    ChildResult c = run_child(shoot, {}, 120.0);
    if (c.exit_code != 0 || !fs::exists(shot))
        GTEST_SKIP() << "chromium cannot start here (exit " << c.exit_code << "): " << c.err.substr(0, 400);
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes every pixel four bytes whatever the PNG holds, which the
    // comparison below depends on; n only receives the file's own channel count.
    stbi_uc* px = stbi_load(shot.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    bool varied = false;
    // Compares each pixel with the first and stops at the first difference, so a blank page is the
    // only case that scans the whole image.
    for (int i = 1; i < w * h && !varied; ++i)
        varied = std::memcmp(px + size_t(i) * 4, px, 4) != 0;
    stbi_image_free(px);
    EXPECT_TRUE(varied) << "the page is one flat colour";

    std::vector<std::string> dump = common;
    dump.push_back("--dump-dom");
    dump.push_back("file://" + report);
    ChildResult d = run_child(dump, {}, 120.0);
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_TRUE(contains(d.out, "Valve clash")) << d.out.substr(0, 2000);
    // The DOM dump writes text with its angle brackets escaped, so a literal script tag can appear
    // here only if the parser built an element from the title.
    EXPECT_FALSE(contains(d.out, "<script>bad()")) << "the title's markup became an element";
    // Serialized attributes are always quoted. The title's own text has no quotes around alert(1),
    // so the quoted form would mean a real attribute.
    EXPECT_FALSE(contains(d.out, "onerror=\"alert(1)\""));
    EXPECT_FALSE(contains(d.out, "<img src=\"x\""));
}

TEST_F(KorvanReview, ActionRegisterIsGuardedRepeatableAndKeptOnFailure) {
    const std::string scene = write_scene(0, "=1+1");
    const std::string a = file("a.csv"), b = file("b.csv");
    ChildResult r = run({scene, "--action-register", a, "--save-scene", file("s1.korvan")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[scene] --action-register wrote " + a + "\n")) << r.out;
    ASSERT_EQ(run({scene, "--action-register", b, "--save-scene", file("s2.korvan")}).exit_code, 0);
    const std::string csv = read_file(a);
    // The row joins the action to its issue: uid 5 becomes A-5, itemUid 77 finds issue 7, and
    // status 0 reads Open. The title keeps its line break inside the quotes, and its markup is not
    // escaped as it is in the HTML report. The apostrophe before =1+1 makes a spreadsheet treat
    // the date as text, not as a formula.
    EXPECT_EQ(csv,
              "id,item,description,owner,due_date,status,closure_evidence,closed_by,closed_at\n"
              "A-5,\"#7 Valve clash\n<img src=x onerror=alert(1)><script>bad()</script>\",\"Move it\",\"bob\",\"'=1+1\","
              "Open,\"\",\"\",\"\"\n");
    EXPECT_EQ(csv, read_file(b)) << "two exports are byte-identical";
    EXPECT_FALSE(contains(csv, "\r"));

    // A target the program cannot replace: the old file stays as it was.
    const fs::path locked = data.path / "locked";
    fs::create_directories(locked);
    const std::string target = (locked / "a.csv").string();
    // The old file has to be created before the directory loses its write permission.
    std::ofstream(target, std::ios::binary) << "old register\n";
    ::chmod(locked.c_str(), 0555);
    // Root ignores permission bits, so the export can succeed there and the failure checks are
    // left out.
    const bool root = ::geteuid() == 0;
    // The directory's mode is restored right after this run, before any check, so its contents can
    // be removed again. The old file itself stays writable; only creating, renaming or removing
    // entries in the directory is blocked.
    ChildResult f = run({scene, "--action-register", target, "--save-scene", file("s3.korvan")});
    ::chmod(locked.c_str(), 0755);
    if (!root) {
        EXPECT_TRUE(contains(f.out, "[scene] --action-register FAILED " + target)) << f.out;
        EXPECT_EQ(read_file(target), "old register\n");
    }
}

TEST_F(KorvanReview, AnEmptyRegisterIsTheHeaderOnly) {
    const std::string path = file("empty.korvan");
    // With neither issues nor a reviewSession in the scene, the export must still succeed and
    // write the header line.
    std::ofstream(path) << R"({"format": "korvan-scene", "version": 2})";
    const std::string a = file("a.csv");
    ChildResult r = run({path, "--action-register", a, "--save-scene", file("s.korvan")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(a), "id,item,description,owner,due_date,status,closure_evidence,closed_by,closed_at\n");
}

// Both archives of one run: the BCF file's XML holds its required elements,
// the sealed archive's manifest matches what unzip extracts, and a view
// name that climbs folders stays inside the archive.
TEST_F(KorvanReview, BcfFileAndSealedArchiveAreWrittenInOneRun) {
    json doc = {{"format", "korvan-scene"}, {"version", 2}};
    doc["issues"] = json::array({{{"number", 1}, {"uid", 11}, {"title", "Pump <A&B's>"}, {"author", "ann"},
                                  {"date", "2026-03-01 09:30"},
                                  {"view", {{"name", "Issue 1"}, {"thumbPng", thumbnail_png()}}}}});
    doc["views"] = json::array({{{"name", "../../x"}, {"uid", 5}, {"thumbPng", thumbnail_png()}}});
    const std::string scene = file("review.korvan");
    std::ofstream(scene) << doc.dump(2);
    const std::string bcf = file("r.bcf"), zip = file("r.zip"), again = file("again.bcf");
    ChildResult r = run({scene, "--bcf", bcf, "--sealed-archive", zip, "--save-scene", file("s.korvan")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[scene] --bcf wrote " + bcf + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[scene] --sealed-archive wrote " + zip + "\n")) << r.out;
    // This run leaves out --sealed-archive, so the equality below also shows that the BCF bytes do
    // not depend on the other export.
    ASSERT_EQ(run({scene, "--bcf", again, "--save-scene", file("s2.korvan")}).exit_code, 0);
    EXPECT_EQ(read_file(bcf), read_file(again)) << "two exports are byte-identical";

    const fs::path b = data.path / "bcf";
    fs::create_directories(b);
    ASSERT_EQ(run_child({"/usr/bin/unzip", "-q", bcf, "-d", b.string()}, {}, 30.0).exit_code, 0);
    // Returns xmllint's output as printed, with its closing newline, which is why the expected
    // strings end in one. XPath's string() decodes entities, so the title is compared in its plain
    // form.
    const auto xpath = [](const fs::path& f, const std::string& x) {
        return run_child({"/usr/bin/xmllint", "--xpath", x, f.string()}, {}, 30.0).out;
    };
    EXPECT_EQ(xpath(b / "bcf.version", "string(/Version/@VersionId)"), "3.0\n");
    EXPECT_EQ(xpath(b / "project.bcfp", "string(/ProjectInfo/Project/@ProjectId)"),
              "20ccc389-7eff-4448-af8c-80eb6ac1f425\n");
    size_t topics = 0;
    for (const auto& e : fs::directory_iterator(b)) {
        if (!e.is_directory()) continue;
        ++topics;
        EXPECT_EQ(xpath(e.path() / "markup.bcf", "string(/Markup/Topic/Title)"), "Pump <A&B's>\n");
        EXPECT_EQ(xpath(e.path() / "markup.bcf", "string(/Markup/Topic/Viewpoints/ViewPoint/Snapshot)"),
                  "snapshot.png\n");
        EXPECT_EQ(xpath(e.path() / "viewpoint.bcfv", "count(/VisualizationInfo/PerspectiveCamera/AspectRatio)"),
                  "1\n");
        EXPECT_TRUE(fs::exists(e.path() / "snapshot.png"));
    }
    // Guards against a loop that never ran, and shows that the saved view does not become a topic
    // beside the issue.
    EXPECT_EQ(topics, 1u);

    // The names are checked in the listing because unzip drops "../" parts when it extracts, which
    // would hide a climbing name.
    const ChildResult list = run_child({"/usr/bin/unzip", "-l", zip}, {}, 30.0);
    EXPECT_FALSE(contains(list.out, "..")) << list.out;
    EXPECT_TRUE(contains(list.out, "images/issue_1.png")) << list.out;
    const fs::path s = data.path / "sealed";
    fs::create_directories(s);
    ASSERT_EQ(run_child({"/usr/bin/unzip", "-q", zip, "-d", s.string()}, {}, 30.0).exit_code, 0);
    const json manifest = json::parse(read_file((s / "manifest.json").string()));
    EXPECT_EQ(manifest.size(), 4u) << manifest.dump();
    for (const auto& [name, digest] : manifest.items()) {
        const ChildResult sum = run_child({"/usr/bin/sha256sum", (s / name).string()}, {}, 30.0);
        // sha256sum prints 64 hex digits, four bits each, before the file name. If a listed file
        // is missing, the output is empty and the comparison fails.
        EXPECT_EQ(sum.out.substr(0, 64), digest.get<std::string>()) << name;
    }
}
