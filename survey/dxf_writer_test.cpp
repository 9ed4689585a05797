#include "survey/dxf_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

DigitizeFeature line(const std::string& layer, std::vector<glm::vec3> pts, bool closed = false) {
    DigitizeFeature f;
    f.layer = layer;
    f.pts = std::move(pts);
    f.closed = closed;
    return f;
}

// The value lines after each occurrence of a group code and value pair.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

TEST(DxfLayerName, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"Layer 0", "Layer_0"}, {"Edge/A", "EdgeA"}, {"///", "0"},  {"", "0"},
        {"a$b-c_d9", "a$b-c_d9"}, {"Zone é", "Zone_"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dxf_layer_name(in), out) << in;
}

TEST(DxfWriter, LayersAreSortedOnceAndEntitiesKeepTheirOrder) {
    const std::vector<DigitizeFeature> input = {
        line("Layer 0", {{0, 0, 0}, {1, 0, 0}}),
        line("Layer 0", {{0, 1, 0}, {1, 1, 0}}),
        line("Edge/A", {{1.5f, 0, 0}, {2, 0, 0}, {2, 1, 0}}, true),
        line("Single", {{9, 9, 9}}),
    };
    const std::string text = dxf_polylines_text(input, {500000.0, 0.0, 0.0});
    const std::vector<std::string> l = lines_of(text);
    ASSERT_GE(l.size(), 20u);
    const std::vector<std::string> head = {"0", "SECTION", "2", "HEADER", "9", "$ACADVER", "1", "AC1009", "0", "ENDSEC",
                                           "0", "SECTION", "2", "TABLES", "0", "TABLE",    "2", "LAYER",  "70", "2",
                                           "0", "LAYER",   "2", "EdgeA"};
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(l[i], head[i]) << i;
    EXPECT_LT(text.find("2\r\nEdgeA\r\n"), text.find("2\r\nLayer_0\r\n"));
    EXPECT_EQ(text.find("Single"), std::string::npos);
    // Entities in input order: two on Layer_0, then the closed triangle.
    const size_t first = text.find("POLYLINE\r\n8\r\nLayer_0");
    const size_t third = text.find("POLYLINE\r\n8\r\nEdgeA\r\n66\r\n1\r\n70\r\n9\r\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, third);
    EXPECT_NE(text.find("10\r\n500001.500000\r\n20\r\n0.000000\r\n30\r\n0.000000\r\n70\r\n32\r\n"), std::string::npos);
    size_t vertices = 0;
    for (size_t at = text.find("VERTEX\r\n8\r\nEdgeA"); at != std::string::npos; at = text.find("VERTEX\r\n8\r\nEdgeA", at + 1))
        ++vertices;
    EXPECT_EQ(vertices, 3u);
    EXPECT_TRUE(text.ends_with("SEQEND\r\n8\r\nEdgeA\r\n0\r\nENDSEC\r\n0\r\nEOF\r\n"));
    // Every line ends in CR LF.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ASSERT_EQ(text[at - 1], '\r');
}

TEST(DxfWriter, OnlyOnePointPolylinesWriteNoFile) {
    TempDir dir;
    const fs::path path = dir.path / "none.dxf";
    std::string error;
    EXPECT_FALSE(write_dxf_polylines(path.string(), {line("A", {{1, 2, 3}}), line("B", {})}, {}, &error));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(error.empty());
}

TEST(DxfWriter, WritesTheFileAndKeepsAnEarlierOneWhenItCannot) {
    TempDir dir;
    const fs::path path = dir.path / "out.dxf";
    ASSERT_TRUE(write_dxf_polylines(path.string(), {line("A", {{0, 0, 0}, {1, 1, 1}})}, {}));
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), dxf_polylines_text({line("A", {{0, 0, 0}, {1, 1, 1}})}, {}));
    std::string error;
    EXPECT_FALSE(write_dxf_polylines((dir.path / "no" / "out.dxf").string(), {line("A", {{0, 0, 0}, {1, 1, 1}})}, {},
                                     &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
