#pragma once
// The data of one exported web page: what the export fills from the scene
// and the page writer turns into the HTML file. Scene coordinates in scene
// units, Z up; "metresPerUnit" converts to metres. Plain records, no logic.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A camera: the eye is target - dir * dist.
struct WebPageView {
    std::string name;
    std::string thumb;  // Base64 PNG, empty none
    std::array<float, 3> target{0.0f, 0.0f, 0.0f};
    std::array<float, 3> dir{0.0f, 0.0f, 1.0f};  // unit, eye towards target
    std::array<float, 3> up{0.0f, 1.0f, 0.0f};
    float dist = 5.0f;
};

// One (model, moving group, material) worth of CAD triangles.
struct WebPageMesh {
    std::array<float, 4> colour{0.8f, 0.8f, 0.8f, 1.0f};
    std::vector<float> positions;  // 3 per vertex
    std::vector<int8_t> normals;   // 3 per vertex, round(127 * n)
    std::vector<uint32_t> indices; // 3 per triangle
    std::vector<float> uvs;        // 2 per vertex, empty when untextured
    int32_t texture = -1;
    int32_t group = -1;
    bool hidden = false;  // a grouped part hidden at export: the page starts it hidden
};

struct WebPageTexture {
    std::string mime;  // "image/png" or "image/jpeg"
    std::vector<uint8_t> data;
};

struct WebPageIssue {
    int32_t number = 0;
    int32_t status = 0;    // 0 open, 1 in progress, 2 resolved
    int32_t priority = 0;  // 0 low, 1 medium, 2 high
    std::string title, comment, author, date, on, shot;
    std::array<float, 3> pos{0.0f, 0.0f, 0.0f};
    WebPageView view;  // its thumb is never written
};

struct WebPageTag {
    std::string text;
    std::array<float, 3> pos{0.0f, 0.0f, 0.0f};
};

// One measurement or digitized path drawn over the scene.
struct WebPageMeasure {
    std::string label;
    std::vector<std::array<float, 3>> pts;
    bool closed = false;
    std::vector<std::array<float, 3>> lines;  // two points per segment
    std::vector<std::array<float, 3>> fill;   // three points per triangle
    std::vector<WebPageTag> tags;
    std::array<float, 3> colour{80.0f / 255.0f, 210.0f / 255.0f, 1.0f};
};

struct WebPage {
    std::string title;
    std::string subtitle;
    std::string logo;  // Base64 PNG, empty none
    std::array<double, 3> origin{0.0, 0.0, 0.0};
    float fov = 60.0f;  // degrees
    float metresPerUnit = 1.0f;
    WebPageView camera;
    std::vector<WebPageMesh> meshes;
    std::vector<WebPageTexture> textures;
    std::vector<float> splatPositions;   // 3 per splat
    std::vector<int16_t> splatScales;    // 3 per splat, round(1024 log2 s)
    std::vector<uint8_t> splatRotations; // 4 per splat
    std::vector<uint8_t> splatColours;   // r, g, b, a per splat
    std::vector<WebPageView> views;
    std::vector<WebPageIssue> issues;
    std::vector<WebPageMeasure> measures;
    std::string training;  // compact JSON texts; empty none
    std::string explodes;
    std::string callouts;
    // Only in a page served by the LAN share: the token its posted results
    // carry; empty in a page written to a file.
    std::string shareToken;
};
