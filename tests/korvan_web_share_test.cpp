// korvan --web-share on a scene document of a splat PLY and a GLB: the log
// line with the page's counts, and a meta element whose JSON parses with its
// keys in byte order.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs korvan as a child process and judges it by its exit code, its standard output and the page
// it leaves on disk. The first test writes a splat PLY and a GLB, has one run save them as a scene
// document and a second run turn that document into a page, then compares the log line with the
// page's real size and its embedded JSON. The second test names an output folder that is not
// there. Both are skipped without a display.
const std::string korvan = KORVAN_EXE;

// A GLB of one unit cube (12 triangles) at (3, 0, 0).
void write_cube_glb(const std::string& path) {
    // Eight corners of three floats take 96 bytes and the 36 indices of 16 bits take 72, so the
    // index view starts at byte 96 and the buffer is 168 bytes long.
    const float corners[8][3] = {{-.5f, -.5f, -.5f}, {.5f, -.5f, -.5f}, {.5f, .5f, -.5f}, {-.5f, .5f, -.5f},
                                 {-.5f, -.5f, .5f},  {.5f, -.5f, .5f},  {.5f, .5f, .5f},  {-.5f, .5f, .5f}};
    const uint16_t faces[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    std::string bin(reinterpret_cast<const char*>(corners), sizeof corners);
    bin.append(reinterpret_cast<const char*>(faces), sizeof faces);
    while (bin.size() % 4) bin.push_back('\0');
    json doc = {{"asset", {{"version", "2.0"}}},
                {"buffers", {{{"byteLength", bin.size()}}}},
                {"bufferViews",
                 {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", sizeof corners}},
                  {{"buffer", 0}, {"byteOffset", sizeof corners}, {"byteLength", sizeof faces}}}},
                {"accessors",
                 {{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
                   {"min", {-.5, -.5, -.5}}, {"max", {.5, .5, .5}}},
                  {{"bufferView", 1}, {"componentType", 5123}, {"count", 36}, {"type", "SCALAR"}}}},
                {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
                {"nodes", {{{"name", "BOX"}, {"mesh", 0}, {"translation", {3, 0, 0}}}}},
                {"scenes", {{{"nodes", {0}}}}},
                {"scene", 0}};
    // GLB chunks end on a 4-byte boundary. JSON is filled up with spaces, which a parser skips,
    // and the binary data with zeros.
    std::string text = doc.dump();
    while (text.size() % 4) text.push_back(' ');
    auto u32 = [](std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    std::string glb = "glTF";
    u32(glb, 2);
    // The total is the 12-byte file header, an 8-byte header for each of the two chunks and both
    // contents with their padding, so the padding has to come before this line.
    u32(glb, static_cast<uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
    u32(glb, static_cast<uint32_t>(text.size()));
    u32(glb, 0x4E4F534A);  // JSON
    glb += text;
    u32(glb, static_cast<uint32_t>(bin.size()));
    u32(glb, 0x004E4942);  // BIN
    glb += bin;
    std::ofstream(path, std::ios::binary) << glb;
}

std::string read_text(const std::string& path) {
    // Binary mode keeps the string's size equal to the file's size in bytes, which the megabyte
    // check relies on. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether every object's keys, as written, are in byte order.
bool keys_in_byte_order(const std::string& text) {
    json::parser_callback_t cb;
    std::vector<std::vector<std::string>> stack;
    bool ordered = true;
    // The order has to be checked during the parse, because the finished json object sorts its
    // keys. The stack holds one key list per open object: in {"a":{"z":1},"b":2} the z goes on a
    // list of its own, which is dropped at the closing brace, and b is then compared with a.
    cb = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) stack.emplace_back();
        else if (event == json::parse_event_t::key) {
            const std::string k = parsed.get<std::string>();
            // Strictly less, so a key written twice in one object also counts as out of order.
            if (!stack.back().empty() && !(stack.back().back() < k)) ordered = false;
            stack.back().push_back(k);
        } else if (event == json::parse_event_t::object_end) stack.pop_back();
        return true;
    };
    const json parsed = json::parse(text, cb);
    (void)parsed;
    return ordered;
}

}  // namespace

TEST(KorvanWebShare, WritesThePageOfTheSceneAndLogsItsCounts) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string scan = data.file("scan.ply"), model = data.file("box.glb"), site = data.file("site.korvan");
    ASSERT_EQ(save_ply(scan, splat_grid(10, 0.2f, glm::vec3(1.8f, -1.8f, -1.8f)), PointMask{}, glm::dvec3(0.0)), 100);
    write_cube_glb(model);
    const EnvChanges env = {{"LOCALAPPDATA", data.path.string()}};
    ChildResult made = run_child({korvan, scan, model, "--save-scene", site}, env, 90.0);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    const std::string out = data.file("out.html");
    ChildResult r = run_child({korvan, "--web-share", out, "--web-points", "40", "--quit-after", "8", site}, env, 90.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::regex line(R"(\[web\] wrote (\S+) \((\d+\.\d) MB: 100 of 100 splats, 12 triangles, 0 views, 0 issues\))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    EXPECT_EQ(m[1].str(), out);
    const std::string page = read_text(out);
    EXPECT_EQ(m[2].str(), [&] {
        char mb[16];
        std::snprintf(mb, sizeof mb, "%.1f", double(page.size()) / 1048576.0);
        return std::string(mb);
    }());
    const std::string open = "<script type=\"application/json\" id=\"meta\">";
    const size_t start = page.find(open) + open.size();
    const std::string meta_text = page.substr(start, page.find("</script>", start) - start);
    // With exceptions off, broken JSON gives a value that is not an object, and the assertion
    // below can show the text. keys_in_byte_order would throw on such text, so it runs after that
    // assertion.
    const json meta = json::parse(meta_text, nullptr, false);
    ASSERT_TRUE(meta.is_object()) << meta_text.substr(0, 200);
    EXPECT_TRUE(keys_in_byte_order(meta_text));
    EXPECT_EQ(meta["title"], "site");
    EXPECT_EQ(meta["splats"]["count"], 100) << "a limit below 1000 keeps up to 1000";
    ASSERT_EQ(meta["meshes"].size(), 1u);
    EXPECT_EQ(meta["meshes"][0]["idx"][1], 36 * 4);
    EXPECT_TRUE(meta.contains("logo"));
}

TEST(KorvanWebShare, AFolderThatDoesNotExistFailsTheRun) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string out = data.file("missing/out.html");
    ChildResult r = run_child({korvan, "--web-share", out, "--quit-after", "4"}, {{"LOCALAPPDATA", data.path.string()}}, 60.0);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("[web] FAILED: could not create " + out), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
}
