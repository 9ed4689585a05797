// One frame of reference whatever the load order: a scan sampled from a CAD
// model, in survey-like coordinates, opened with that model first, with the
// scan first, and from a document that holds the model with a measurement
// and an issue made before any scan; a third model added last. Every run
// gives the same deviation, clash and measurement. A section asked for on
// the command line cuts at the coordinate the user sees, and the BCF
// viewpoints stand where the report's pins do.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }
bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The fan housing and the pipe that runs into it, in scene coordinates
// (Z up): a few kilometres from the survey's zero, as site grids put them.
const glm::dvec3 kFanLo{2480.0, 1350.0, 40.0}, kFanHi{2482.0, 1351.0, 41.0};
const glm::dvec3 kPipeLo{2481.5, 1350.25, 40.25}, kPipeHi{2483.0, 1350.75, 40.75};

// A box as a GLB of one named node. glTF is Y up: scene (x, y, z) is glTF
// (x, z, -y).
void write_box_glb(const std::string& path, const std::string& name, const glm::dvec3& lo, const glm::dvec3& hi) {
    std::vector<float> corners;
    for (int i = 0; i < 8; ++i) {
        const double x = (i & 1) ? hi.x : lo.x, y = (i & 2) ? hi.y : lo.y, z = (i & 4) ? hi.z : lo.z;
        corners.insert(corners.end(), {float(x), float(z), float(-y)});
    }
    const uint16_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<uint16_t> indices;
    for (const auto& q : quads) indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    std::string bin(reinterpret_cast<const char*>(corners.data()), corners.size() * sizeof(float));
    const size_t vertex_bytes = bin.size();
    bin.append(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(uint16_t));
    while (bin.size() % 4) bin += '\0';
    json mn = json::array(), mx = json::array();
    for (int k = 0; k < 3; ++k) {
        float a = 1e30f, b = -1e30f;
        for (size_t i = size_t(k); i < corners.size(); i += 3) a = std::min(a, corners[i]), b = std::max(b, corners[i]);
        mn.push_back(a);
        mx.push_back(b);
    }
    const json doc = {
        {"asset", {{"version", "2.0"}}},
        {"buffers", {{{"byteLength", bin.size()}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", vertex_bytes}},
          {{"buffer", 0}, {"byteOffset", vertex_bytes}, {"byteLength", indices.size() * sizeof(uint16_t)}}}},
        {"accessors",
         {{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"}, {"min", mn}, {"max", mx}},
          {{"bufferView", 1}, {"componentType", 5123}, {"count", indices.size()}, {"type", "SCALAR"}}}},
        {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
        {"nodes", {{{"name", name}, {"mesh", 0}}}},
        {"scenes", {{{"nodes", {0}}}}},
        {"scene", 0}};
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    auto u32 = [](std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    std::string glb;
    u32(glb, 0x46546C67);
    u32(glb, 2);
    u32(glb, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    u32(glb, uint32_t(text.size()));
    u32(glb, 0x4E4F534A);
    glb += text;
    u32(glb, uint32_t(bin.size()));
    u32(glb, 0x004E4942);
    glb += bin;
    std::ofstream(path, std::ios::binary) << glb;
}

// Points on the box's faces, as a laser scan of it would give, in the
// file's real coordinates (millimetre rounding).
void write_scan_of_box(const std::string& path, const glm::dvec3& lo, const glm::dvec3& hi, int count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::ofstream out(path);
    char line[96];
    for (int i = 0; i < count; ++i) {
        const int face = i % 6, axis = face / 2;
        glm::dvec3 p = lo + (hi - lo) * glm::dvec3(unit(random), unit(random), unit(random));
        p[axis] = face % 2 ? hi[axis] : lo[axis];
        std::snprintf(line, sizeof line, "%.3f %.3f %.3f\n", p.x, p.y, p.z);
        out << line;
    }
}

json read_json(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
}

std::string without_line(const std::string& text, const std::string& start) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind(start, 0) != 0) out += line + "\n";
        at = end + 1;
    }
    return out;
}

glm::dvec3 dvec3_of(const json& a) { return {a[0].get<double>(), a[1].get<double>(), a[2].get<double>()}; }

// The numbers of the <X>, <Y> and <Z> elements that follow `after` (the
// BCF archive stores its entries uncompressed).
glm::dvec3 bcf_xyz_after(const std::string& text, const std::string& after) {
    glm::dvec3 v(NAN);
    const size_t at = text.find(after);
    if (at == std::string::npos) return v;
    const char* names[3] = {"<X>", "<Y>", "<Z>"};
    size_t from = at;
    for (int k = 0; k < 3; ++k) {
        from = text.find(names[k], from);
        if (from == std::string::npos) return glm::dvec3(NAN);
        v[k] = std::atof(text.c_str() + from + 3);
    }
    return v;
}

class KorvanFrame : public ::testing::Test {
protected:
    TempDir data;
    std::string fan, pipe, scan;
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display";
        fan = file("fan.glb");
        pipe = file("pipe.glb");
        scan = file("fan_scan.xyz");
        write_box_glb(fan, "FAN", kFanLo, kFanHi);
        write_box_glb(pipe, "PIPE", kPipeLo, kPipeHi);
        write_scan_of_box(scan, kFanLo, kFanHi, 6000);
    }
    ChildResult run(std::vector<std::string> args, double timeout = 120.0) {
        args.insert(args.begin(), korvan);
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}}, timeout);
    }
    std::string file(const std::string& name) const { return data.file(name); }
};

}  // namespace

TEST_F(KorvanFrame, DeviationClashAndMeasurementAreTheSameForEveryLoadOrder) {
    // The model opened alone and saved with a distance measured along its
    // bottom edge and an issue pinned to its top corner, all before any scan.
    const std::string alone = file("alone.korvan");
    ChildResult first = run({fan, "--save-scene", alone});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    json doc = read_json(alone);
    ASSERT_EQ(doc["origin"], json::array({0.0, 0.0, 0.0})) << doc["origin"].dump();
    const glm::dvec3 a = kFanLo, b{kFanHi.x, kFanLo.y, kFanLo.z}, top = kFanHi;
    doc["measurements"] = json::array({{{"mode", 0},
                                        {"uid", 41},
                                        {"pts", {{a.x, a.y, a.z}, {b.x, b.y, b.z}}},
                                        {"value", 2.0},
                                        {"center", {0, 0, 0}},
                                        {"normal", {0, 0, 0}},
                                        {"axis", {0, 0, 0}}}});
    doc["issues"] = json::array({{{"uid", 77},
                                  {"number", 1},
                                  {"title", "Guard missing"},
                                  {"pos", {top.x, top.y, top.z}},
                                  {"view", {{"camera", {{"dir", {0, 0, -1}}, {"dist", 4.0}, {"target", {top.x, top.y, top.z}},
                                                        {"up", {0, 1, 0}}}}}}}});
    doc["nextIssueNumber"] = 2;
    const std::string measured = file("measured.korvan");
    std::ofstream(measured) << doc.dump();

    struct Order {
        const char* name;
        std::vector<std::string> files;
    };
    const std::vector<Order> orders = {{"model first", {fan, scan, pipe}},
                                       {"scan first", {scan, fan, pipe}},
                                       {"document first", {measured, scan, pipe}}};
    std::vector<std::string> deviations, clashes;
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        const std::string tag = std::to_string(deviations.size());
        const std::string d = file("d" + tag + ".csv"), c = file("c" + tag + ".csv"), out = file("o" + tag + ".korvan");
        std::vector<std::string> args = order.files;
        const std::string bcf = file("i" + tag + ".bcf"), report = file("r" + tag + ".html");
        args.insert(args.end(), {"--deviation", d, "--clash", c, "--bcf", bcf, "--issue-report", report, "--save-scene", out});
        ChildResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        // Every scan point lies on the model's surface.
        EXPECT_TRUE(contains(r.out, "[deviation] 6000 / 6000 points within 0.5 m of CAD, 100 % in +-0.005 m")) << r.out;
        EXPECT_TRUE(contains(r.out, "[clash] wrote " + c + " (1 hard, 0 clearance, ")) << r.out;
        deviations.push_back(without_line(read_text_file(d), "# scan,"));
        clashes.push_back(read_text_file(c));

        const json saved = read_json(out);
        const glm::dvec3 origin = dvec3_of(saved["origin"]);
        EXPECT_GT(glm::length(origin), 1000.0) << saved["origin"].dump();
        // The models sit where their files put them in the world.
        for (const json& m : saved["meshes"]) {
            const json& xf = m["baseXf"];
            const glm::dvec3 moved{xf[12].get<double>(), xf[13].get<double>(), xf[14].get<double>()};
            EXPECT_LT(glm::length(moved + origin), 1e-6) << m["name"] << " " << xf.dump();
        }
        if (order.files.front() != measured) continue;
        // What was measured and pinned before the scan came stays on the model.
        ASSERT_EQ(saved["measurements"].size(), 1u) << saved["measurements"].dump();
        const json& m = saved["measurements"][0];
        EXPECT_LT(glm::length(dvec3_of(m["pts"][0]) + origin - a), 1e-3) << m.dump();
        EXPECT_LT(glm::length(dvec3_of(m["pts"][1]) + origin - b), 1e-3) << m.dump();
        EXPECT_NEAR(m["value"].get<double>(), 2.0, 1e-4) << m.dump();
        ASSERT_EQ(saved["issues"].size(), 1u);
        const json& issue = saved["issues"][0];
        EXPECT_LT(glm::length(dvec3_of(issue["pos"]) + origin - top), 1e-3) << issue.dump();
        EXPECT_LT(glm::length(dvec3_of(issue["view"]["camera"]["target"]) + origin - top), 1e-3) << issue.dump();
        // Another tool opening the BCF beside the survey sees the camera
        // above the pin, where the report puts the pin.
        const glm::dvec3 eye = bcf_xyz_after(read_text_file(bcf), "<CameraViewPoint>");
        EXPECT_LT(glm::length(eye - (top + glm::dvec3(0.0, 0.0, 4.0))), 1e-3) << eye.x << " " << eye.y << " " << eye.z;
        char location[96];
        std::snprintf(location, sizeof location, "%.3f, %.3f, %.3f", top.x, top.y, top.z);
        EXPECT_TRUE(contains(read_text_file(report), location)) << location;
    }
    for (size_t i = 1; i < orders.size(); ++i) {
        EXPECT_EQ(deviations[i], deviations[0]) << orders[i].name;
        EXPECT_EQ(clashes[i], clashes[0]) << orders[i].name;
    }
    // The clash between the fan and the pipe is reported where it is.
    EXPECT_TRUE(contains(clashes[0], "hard,\"fan\",\"FAN\",\"pipe\",\"PIPE\",0,")) << clashes[0];
}

TEST_F(KorvanFrame, ASectionCutsAtTheCoordinateTheUserSeesWhateverTheOrigin) {
    // Half way up the fan, in the coordinates the Section panel shows.
    const std::string height = "40.5";
    struct Run {
        const char* name;
        std::vector<std::string> files;
    };
    const std::vector<Run> runs = {{"the model alone", {fan}}, {"a scan setting the origin", {scan, fan}}};
    std::vector<std::string> outlines;
    for (const Run& run_case : runs) {
        SCOPED_TRACE(run_case.name);
        const std::string dxf = file("cut" + std::to_string(outlines.size()) + ".dxf");
        std::vector<std::string> args = run_case.files;
        args.insert(args.end(), {"--section", "z", height, "--section-dxf", dxf, "--save-scene", file("s.korvan")});
        ChildResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "[section] wrote " + dxf + " (1 outlines)")) << r.out;
        outlines.push_back(read_text_file(dxf));
    }
    EXPECT_EQ(outlines[1], outlines[0]);
    EXPECT_TRUE(contains(outlines[0], "2482.0")) << outlines[0];

    // Above the fan the plane cuts nothing, and the run says so.
    const std::string none = file("none.dxf");
    ChildResult above = run({scan, fan, "--section", "z", "45", "--section-dxf", none, "--save-scene", file("t.korvan")});
    EXPECT_EQ(above.exit_code, 2) << above.out << above.err;
    EXPECT_TRUE(contains(above.out, "[section] FAILED " + none + " (0 outlines): the plane cuts no model")) << above.out;
    EXPECT_FALSE(fs::exists(none));
}
