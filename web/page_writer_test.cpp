// The page writer: payload layout, Base64 slices, the escapes that keep the
// data inside its script elements, and how a write fails.

#include "web/page_writer.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/work_progress.h"
#include "render/thumbnail_block.h"
#include "web/page_assets.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A folder of its own for each test, removed with all its content at the end.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/korvan-page-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() {
        // With an error code remove_all reports a failure instead of throwing, which must not
        // happen in a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::string read_text(const std::string& path) {
    // Binary mode, so that the bytes can be compared exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text between the opening tag with this id and the next "</script>".
std::string element_text(const std::string& page, const std::string& id) {
    const std::string open = "id=\"" + id + "\">";
    const size_t start = page.find(open);
    // The placeholder lets the caller's comparison or parse fail visibly instead of working on
    // unrelated text.
    if (start == std::string::npos) return "<missing>";
    const size_t from = start + open.size();
    // Works because the content holds no "</script>" of its own, which the escaping in
    // page_meta_text ensures for the meta. Without a closing tag the rest of the page is returned.
    return page.substr(from, page.find("</script>", from) - from);
}

}  // namespace

TEST(PagePayload, ArraysStartFourByteAlignedAfterZeroFill) {
    struct Case {
        size_t size;
        size_t offset;  // expected offset of this array
    };
    // The cases share one payload, so their order matters. After 3 bytes the next array starts at
    // 4 and ends at 9, which is filled up to 12. The empty array takes no space, so the one after
    // it starts at 12 too. That ends at 16 without fill, and the single byte there ends at 17,
    // which moves the last array to 20.
    const std::vector<Case> cases = {{3, 0}, {5, 4}, {0, 12}, {4, 12}, {1, 16}, {2, 20}};
    std::vector<uint8_t> payload;
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.size, 0xab);
        json ref = append_payload_array(payload, bytes.data(), bytes.size());
        EXPECT_EQ(ref, json::array({c.offset, c.size})) << "array of " << c.size;
        EXPECT_EQ(payload.size(), c.offset + c.size);
    }
    // Every gap byte is zero, every array byte kept.
    const std::vector<uint8_t> expected = {0xab, 0xab, 0xab, 0, 0xab, 0xab, 0xab, 0xab, 0xab, 0, 0, 0,
                                           0xab, 0xab, 0xab, 0xab, 0xab, 0, 0, 0, 0xab, 0xab};
    EXPECT_EQ(payload, expected);
}

TEST(PageMeta, KeysInByteOrderAndEmptyScene) {
    WebPage page;
    page.title = "t";
    std::vector<uint8_t> payload;
    const json meta = build_page_meta(page, payload);
    EXPECT_TRUE(payload.empty());
    EXPECT_TRUE(meta["splats"].is_null());
    EXPECT_EQ(meta["meshes"], json::array());
    EXPECT_EQ(meta["textures"], json::array());
    EXPECT_TRUE(meta["training"].is_null() && meta["explodes"].is_null() && meta["callouts"].is_null());
    EXPECT_FALSE(meta.contains("logo"));
    EXPECT_FALSE(meta["camera"].contains("thumb"));
    const std::string text = page_meta_text(meta);
    // nlohmann's json keeps object keys sorted, so the text does not depend on the order in which
    // build_meta sets them. "callouts" comes before "camera" because l sorts before m, and
    // "meshes" before "metresPerUnit" because s sorts before t.
    EXPECT_LT(text.find("\"callouts\""), text.find("\"camera\""));
    EXPECT_LT(text.find("\"meshes\""), text.find("\"metresPerUnit\""));
    // This check works because no string in the default page contains a space.
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact";
}

TEST(PageMeta, MeshesWithoutTrianglesAreLeftOutAndUvsNeedAMatchingCount) {
    WebPage page;
    WebPageMesh bare;  // no indices: nothing of it enters the page
    bare.positions = {0, 0, 0};
    WebPageMesh textured;
    textured.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    textured.normals = {0, 0, 127, 0, 0, 127, 0, 0, 127};
    textured.indices = {0, 1, 2};
    textured.uvs = {0, 0, 1, 0, 0, 1};
    textured.texture = 0;
    textured.group = 3;
    // Keeps its texture, so the count alone decides: 5 values make 2 pairs for 3 vertices, where
    // the full 6 make 3.
    WebPageMesh short_uvs = textured;
    short_uvs.uvs.pop_back();
    short_uvs.group = -1;
    // The reverse case: the uvs would match, but there is no texture to use them with.
    WebPageMesh no_texture = textured;
    no_texture.texture = -1;
    no_texture.hidden = true;  // a grouped part the page starts hidden
    page.meshes = {bare, textured, short_uvs, no_texture};
    std::vector<uint8_t> payload;
    const json meta = build_page_meta(page, payload);
    ASSERT_EQ(meta["meshes"].size(), 3u);
    // The first entry is the textured mesh, since the bare one is skipped. Nine floats take 36
    // bytes, the 9 normal bytes end at 45 and are filled up to 48, the three indices take 12 bytes
    // to 60, and the six uvs take 24.
    EXPECT_EQ(meta["meshes"][0]["pos"], json::array({0, 36}));
    EXPECT_EQ(meta["meshes"][0]["nrm"], json::array({36, 9}));
    EXPECT_EQ(meta["meshes"][0]["idx"], json::array({48, 12}));
    EXPECT_EQ(meta["meshes"][0]["uv"], json::array({60, 24}));
    EXPECT_EQ(meta["meshes"][0]["tex"], 0);
    EXPECT_EQ(meta["meshes"][0]["group"], 3);
    for (int i : {1, 2}) {
        EXPECT_FALSE(meta["meshes"][i].contains("uv")) << i;
        EXPECT_FALSE(meta["meshes"][i].contains("tex")) << i;
    }
    EXPECT_FALSE(meta["meshes"][1].contains("group"));
    EXPECT_EQ(meta["meshes"][2]["group"], 3);
    EXPECT_EQ(meta["meshes"][2]["hidden"], true);
    EXPECT_FALSE(meta["meshes"][0].contains("hidden")) << "only where hidden";
}

TEST(PageMeta, TextThatWouldEndOrConfuseTheScriptElementIsEscaped) {
    struct Case {
        std::string label;
        std::string written;  // how the label appears in the meta text
    };
    // The third label has two matches back to back, so the search must pick up right after the
    // first replacement. In the last one the closing "-->" stays as it is, since just the opening
    // form is escaped.
    const std::vector<Case> cases = {
        {"a</script>b", "a<\\/script>b"},
        {"<!--<script>", "\\u003c!--<script>"},
        {"</</", "<\\/<\\/"},
        {"<!--</script>-->", "\\u003c!--<\\/script>-->"},
    };
    for (const Case& c : cases) {
        WebPage page;
        WebPageMeasure m;
        m.label = c.label;
        page.measures.push_back(m);
        std::vector<uint8_t> payload;
        const std::string text = page_meta_text(build_page_meta(page, payload));
        EXPECT_NE(text.find("\"label\":\"" + c.written + "\""), std::string::npos) << text;
        // Looks at the whole text and not just the label, so no other part of the meta may bring
        // in these sequences either.
        EXPECT_EQ(text.find("</"), std::string::npos);
        EXPECT_EQ(text.find("<!--"), std::string::npos);
        EXPECT_EQ(json::parse(text)["measures"][0]["label"], c.label) << "the same JSON value";
    }
}

TEST(PageMeta, InvalidUtf8IsReplacedNotFatal) {
    WebPage page;
    // The byte 0xff never occurs in valid UTF-8. The b is a separate literal because a hex escape
    // takes in every hex digit that follows, and b is one.
    page.title = std::string("a\xff") + "b";
    std::vector<uint8_t> payload;
    const json back = json::parse(page_meta_text(build_page_meta(page, payload)));
    // The three bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(back["title"], "a\xef\xbf\xbd" "b");
}

TEST(PageTitle, OnlyAmpersandAndAngleBracketsAreEscaped) {
    // Quotes stay, as the title becomes the text of an element and not an attribute value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Pump <A> & \"B\"", "Pump &lt;A&gt; &amp; \"B\""},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [title, escaped] : cases) EXPECT_EQ(escape_page_title(title), escaped);
}

TEST(PageFile, PiecesDataAndTitleLandInTheirElements) {
    TempFolder dir;
    WebPage page;
    page.title = "Site <1> & \"2\"";
    WebPageMeasure m;
    m.label = "<!--<script>";
    page.measures.push_back(m);
    // One splat gives the smallest payload with all four arrays: positions at 0 to 11, scales at
    // 12 to 17, two fill bytes, the rotation at 20 to 23 and the colour at 24 to 27, 28 bytes in
    // all.
    page.splatPositions = {1, 2, 3};
    page.splatScales = {0, 0, 0};
    page.splatRotations = {128, 128, 128, 255};
    page.splatColours = {255, 0, 0, 255};
    std::string error;
    const std::string path = dir.file("p.html");
    ASSERT_TRUE(write_web_page_html(path, page, error)) << error;
    const std::string text = read_text(path);
    EXPECT_NE(text.find("<title>Site &lt;1&gt; &amp; \"2\"</title>"), std::string::npos);
    // Searches the complete file, so the template pieces and the library have to be free of this
    // sequence as well.
    EXPECT_EQ(text.find("<!--"), std::string::npos) << "nothing puts the tokenizer into a comment state";
    const json meta = json::parse(element_text(text, "meta"));
    EXPECT_EQ(meta["title"], page.title);
    EXPECT_EQ(meta["measures"][0]["label"], "<!--<script>");
    const std::vector<uint8_t> bytes = base64_decode(element_text(text, "bin"));
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(bytes[18], 0);    // the scales' 6 bytes padded to 8
    EXPECT_EQ(bytes[20], 128);  // the rotation at 20
    EXPECT_EQ(bytes[23], 255);
    EXPECT_EQ(bytes[24], 255);  // the colour at 24
    EXPECT_EQ(element_text(text, "lib-three"), std::string(page_three_library));
    // Pins the size of the embedded library; exchanging the library means changing this number.
    EXPECT_EQ(page_three_library.size(), 670681u);
    EXPECT_EQ(text.substr(text.size() - page_pieces[12].size()), std::string(page_pieces[12]));
    // No temporary file is left beside the page.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(PageFile, PayloadOfThreeMegabytesAndOneByteIsWrittenInTwoSlicesThatJoin) {
    TempFolder dir;
    WebPage page;
    WebPageTexture t;
    t.mime = "image/png";
    // One byte more than kBase64SliceBytes, so the second slice holds a single byte.
    t.data.resize(3145729);
    // The first term alone repeats every 256 bytes; the second shifts the pattern every 2048, so
    // that a repeated or misplaced slice does not go unnoticed.
    for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    page.textures.push_back(t);
    std::string error;
    ASSERT_TRUE(write_web_page_html(dir.file("p.html"), page, error)) << error;
    const std::string b64 = element_text(read_text(dir.file("p.html")), "bin");
    EXPECT_EQ(b64, base64_encode(t.data.data(), t.data.size()));
    // Every started group of 3 bytes becomes 4 characters: 1048577 groups make 4194308.
    EXPECT_EQ(b64.size(), (3145729u + 2) / 3 * 4);
    // The single left-over byte gives two padding characters. An earlier "=" would mean that the
    // first slice had been padded, and the joined text would not decode as one.
    EXPECT_EQ(b64.find('='), b64.size() - 2) << "padding only at the very end";
}

// The data's writing tells how far it is at most once a second, in whole
// megabytes of data, and the window's box is drawn while it holds the main
// thread; the page is the same as without anyone watching.
TEST(PageFile, TheDataIsReportedInMegabytesAtMostOnceASecond) {
    TempFolder dir;
    WebPage page;
    WebPageTexture t;
    t.mime = "image/png";
    t.data.assign(5 * kBase64SliceBytes + 10, 7);  // six slices, 15 MiB and ten bytes
    page.textures.push_back(t);
    double now = 100.0;
    // The clock moves on with each call and not with real time, so the number of calls alone
    // decides when a line is due. The first call marks the start, and then one follows per slice.
    web_page_clock = [&] { return now += 0.3; };  // each slice takes 0.3 s
    int frames = 0;
    show_blocking_work = [&](BlockingFrame f) { frames += f == BlockingFrame::ended ? 0 : 1; };
    std::string error;
    testing::internal::CaptureStdout();
    // Kept in a variable and asserted later, because a failing ASSERT leaves the test at once. The
    // clock and the frame hook refer to local variables here and must be replaced before that can
    // happen.
    const bool written = write_web_page_html(dir.file("p.html"), page, error);
    const std::string out = testing::internal::GetCapturedStdout();
    web_page_clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    show_blocking_work = nullptr;
    ASSERT_TRUE(written) << error;
    // Slices end at 0.3, 0.6 ... 1.8 s: lines at 1.2 s (12 of 16 MB) and
    // the end of the sixth slice is 0.6 s after that, too soon for another.
    EXPECT_EQ(out, "[web] 12 / 16 MB, 0 s left\n");
    EXPECT_EQ(frames, 6);
    EXPECT_FALSE(work_progress.active);
    EXPECT_EQ(element_text(read_text(dir.file("p.html")), "bin"), base64_encode(t.data.data(), t.data.size()));
}

TEST(PageFile, EmptyPayloadWritesNothingBetweenItsTags) {
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(write_web_page_html(dir.file("p.html"), WebPage{}, error)) << error;
    const std::string text = read_text(dir.file("p.html"));
    // The pieces before and after the data must touch, so not even a line break may come between
    // them.
    EXPECT_NE(text.find(std::string(page_pieces[1]) + std::string(page_pieces[2])), std::string::npos);
}

TEST(PageFile, AMissingFolderFailsWithCouldNotCreateAndWritesNothing) {
    TempFolder dir;
    const std::string path = dir.file("no/such/folder/p.html");
    std::string error;
    EXPECT_FALSE(write_web_page_html(path, WebPage{}, error));
    EXPECT_EQ(error, "could not create " + path);
    EXPECT_FALSE(fs::exists(path));
    // The writer does not create missing folders on the way to the path.
    EXPECT_FALSE(fs::exists(dir.path / "no"));
}

// A full disk: a tmpfs too small for the page. The user's earlier file at
// the same path stays as it was and no partial file is left.
TEST(PageFile, AFullDiskFailsAndKeepsTheEarlierFile) {
    TempFolder dir;
    const fs::path mount_point = dir.path / "small";
    fs::create_directory(mount_point);
    // Mounting needs privileges that an ordinary test run may lack, so the test is skipped then
    // rather than failed.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    // Declared after the folder and so destroyed before it: the mount is gone when TempFolder
    // removes its content, also when an assertion ends the test early.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const std::string path = (mount_point / "site.html").string();
    // Written inside the mount, so that the old page and the new one compete for the same 256 KiB.
    std::ofstream(path) << "earlier page";
    std::string error;
    EXPECT_FALSE(write_web_page_html(path, WebPage{}, error));  // the library alone is 655 KiB
    EXPECT_EQ(error, "write failed (disk full?)");
    EXPECT_EQ(read_text(path), "earlier page");
    // One entry means the earlier page alone: the unfinished temporary file has been removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(mount_point), fs::directory_iterator()), 1);
}
