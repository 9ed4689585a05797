#include "survey/fbx_writer.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include <malloc.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "survey/mesh_test_splats.h"
#include "tests/support/temp_dir.h"

// The heap bytes in use and their peak, counted by this binary's own
// operator new, so a test can tell how much a call holds at its worst.
namespace {
std::atomic<size_t> heap_live{0}, heap_peak{0};
}  // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const size_t live = heap_live += malloc_usable_size(p);
    size_t peak = heap_peak.load();
    while (live > peak && !heap_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    heap_live -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
// Every other plain form goes through the two above, so no block is taken by
// one allocator and handed back to another.
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

// A path in this binary's own folder, removed with what the tests wrote
// there when the binary ends.
std::string temp_path(const std::string& name) {
    static const TempDir dir("korvan_fbx_");
    return dir.file(name);
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// One parsed record: where it starts and ends, its name and properties
// (arrays decoded), and its children.
struct Record {
    size_t start = 0, end = 0, props_end = 0;
    std::string name;
    uint32_t prop_count = 0;
    std::vector<char> types;
    std::vector<std::vector<double>> numbers;  // per property: the value(s)
    std::vector<std::string> strings;          // per property: string contents
    std::vector<Record> children;
    bool null_record = false;

    const Record* find(const std::string& n) const {
        for (const Record& c : children)
            if (c.name == n) return &c;
        return nullptr;
    }
};

Record parse(const std::vector<uint8_t>& b, size_t at) {
    Record r;
    r.start = at;
    r.end = u32(b, at);
    r.prop_count = u32(b, at + 4);
    const uint32_t len = u32(b, at + 8);
    const uint8_t name_len = b[at + 12];
    r.name.assign(reinterpret_cast<const char*>(&b[at + 13]), name_len);
    size_t p = at + 13 + name_len;
    r.props_end = p + len;
    for (uint32_t i = 0; i < r.prop_count; ++i) {
        const char t = char(b[p++]);
        r.types.push_back(t);
        std::vector<double> nums;
        std::string s;
        switch (t) {
        case 'I': nums.push_back(double(int32_t(u32(b, p)))); p += 4; break;
        case 'L': { int64_t v; std::memcpy(&v, &b[p], 8); nums.push_back(double(v)); p += 8; break; }
        case 'D': { double v; std::memcpy(&v, &b[p], 8); nums.push_back(v); p += 8; break; }
        case 'S': case 'R': {
            const uint32_t n = u32(b, p);
            s.assign(reinterpret_cast<const char*>(&b[p + 4]), n);
            p += 4 + n;
            break;
        }
        case 'd': case 'i': {
            const uint32_t count = u32(b, p), enc = u32(b, p + 4), bytes = u32(b, p + 8);
            EXPECT_EQ(enc, 0u);
            EXPECT_EQ(bytes, count * (t == 'd' ? 8u : 4u));
            p += 12;
            for (uint32_t k = 0; k < count; ++k) {
                if (t == 'd') {
                    double v;
                    std::memcpy(&v, &b[p], 8);
                    nums.push_back(v);
                    p += 8;
                } else {
                    nums.push_back(double(int32_t(u32(b, p))));
                    p += 4;
                }
            }
            break;
        }
        default: ADD_FAILURE() << "unknown property type " << t; return r;
        }
        r.numbers.push_back(nums);
        r.strings.push_back(s);
    }
    EXPECT_EQ(p, r.props_end) << r.name;
    while (p < r.end) {
        if (r.end - p == 13) {
            bool zero = true;
            for (size_t k = 0; k < 13; ++k) zero = zero && b[p + k] == 0;
            if (zero) {
                r.null_record = true;
                p += 13;
                break;
            }
        }
        r.children.push_back(parse(b, p));
        p = r.children.back().end;
    }
    return r;
}

struct FbxFile {
    std::vector<uint8_t> bytes;
    std::vector<Record> top;
    size_t closing = 0;  // start of the null record after the last top-level node

    const Record* find(const std::string& n) const {
        for (const Record& c : top)
            if (c.name == n) return &c;
        return nullptr;
    }
};

FbxFile parse_file(std::vector<uint8_t> bytes) {
    FbxFile f;
    f.bytes = std::move(bytes);
    size_t p = 27;
    while (u32(f.bytes, p) != 0) {
        f.top.push_back(parse(f.bytes, p));
        p = f.top.back().end;
    }
    f.closing = p;
    return f;
}

TexturedMesh one_triangle() {
    TexturedMesh m;
    m.positions = {{0.1f, 0.2f, 0.3f}, {1.7f, 0.2f, 0.3f}, {0.1f, 1.3f, 0.3f}};
    m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    m.uvs = {{0, 0}, {1, 0}, {0, 1}};
    m.indices = {0, 1, 2};
    return m;
}

// Five vertices and four triangles of the file kept in testdata, with that
// file's time of writing and id.
TexturedMesh small_mesh() {
    TexturedMesh m;
    m.positions = {{0, 0, 0}, {1.25f, -0.5f, 0.125f}, {0.5f, 2.0f, -0.75f}, {-1.5f, 0.25f, 1.0f}, {0.333f, 0.666f, 0.999f}};
    m.normals = {{0, 0, 1}, {0.6f, 0, 0.8f}, {0, -0.28f, 0.96f}, {-0.36f, 0.48f, 0.8f}, {0.577f, 0.577f, 0.577f}};
    m.uvs = {{0, 0}, {0.75f, 0.125f}, {0.3f, 0.9f}, {0.05f, 0.6f}, {0.999f, 0.001f}};
    m.indices = {0, 1, 2, 0, 2, 3, 1, 4, 2, 3, 2, 4};
    return m;
}
FbxStamp small_mesh_stamp() {
    FbxStamp s;
    s.year = 2026, s.month = 12, s.day = 27, s.hour = 11, s.minute = 55, s.second = 52;
    s.file_id = {0xd5, 0xf0, 0xb3, 0x26, 0x9c, 0xb6, 0x64, 0x7f, 0xc1, 0xea, 0xeb, 0x88, 0xdb, 0xf5, 0xd9, 0x9b};
    return s;
}

// Where two files first differ, for the message.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return "first difference at byte " + std::to_string(i);
    return a.size() == b.size() ? "same bytes" : "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// An n x n grid of vertices on a gentle wave, two triangles per cell.
TexturedMesh grid_mesh(int n) {
    TexturedMesh m;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float x = float(i) * 0.05f, y = float(j) * 0.05f;
            m.positions.push_back({x, y, 0.1f * std::sin(x) * std::cos(y)});
            m.normals.push_back(glm::normalize(glm::vec3(-0.1f * std::cos(x), 0.1f * std::sin(y), 1.0f)));
            m.uvs.push_back({float(i) / float(n - 1), float(j) / float(n - 1)});
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n), d = c + 1;
            for (uint32_t v : {a, b, d, a, d, c}) m.indices.push_back(v);
        }
    return m;
}

}  // namespace

TEST(FbxWriter, OneTriangleFileHasTheBinaryLayout) {
    const double origin[3] = {1e6, 2e6, 10};
    const std::string path = temp_path("one.fbx");
    ASSERT_TRUE(write_fbx(path, one_triangle(), "one_diffuse.png", origin));
    const FbxFile f = parse_file(read_all(path));
    const std::vector<uint8_t>& b = f.bytes;
    ASSERT_GE(b.size(), 27u);
    EXPECT_EQ(std::memcmp(b.data(), "Kaydara FBX Binary  \0\x1a\0", 23), 0);
    EXPECT_EQ(u32(b, 23), 7400u);

    const Record* objects = f.find("Objects");
    ASSERT_NE(objects, nullptr);
    const Record* geo = objects->find("Geometry");
    ASSERT_NE(geo, nullptr);
    EXPECT_EQ(geo->strings[1], std::string("mesh\0\x01Geometry", 14));
    EXPECT_EQ(geo->find("PolygonVertexIndex")->numbers[0], (std::vector<double>{0, 1, -3}));
    EXPECT_EQ(geo->find("LayerElementNormal")->find("Normals")->numbers[0].size(), 9u);
    const std::vector<double>& v = geo->find("Vertices")->numbers[0];
    ASSERT_EQ(v.size(), 9u);
    const TexturedMesh m = one_triangle();
    for (size_t i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(v[i * 3 + size_t(k)], double(m.positions[i][k]) + origin[k]);
    EXPECT_EQ(objects->find("Video")->find("FileName")->strings[0], "one_diffuse.png");

    // Null records: after a node with children or without properties, never
    // after a leaf with properties.
    const Record* refs = f.find("References");
    ASSERT_NE(refs, nullptr);
    EXPECT_TRUE(refs->null_record);
    EXPECT_EQ(refs->end - refs->start, 13 + 10 + 13u);
    const Record* doc_props = f.find("Documents")->find("Document")->find("Properties70");
    ASSERT_NE(doc_props, nullptr);
    EXPECT_TRUE(doc_props->null_record);
    const Record* version = f.find("GlobalSettings")->find("Version");
    EXPECT_FALSE(version->null_record);
    EXPECT_EQ(version->end - version->start, 13 + 7 + 5u);
    EXPECT_TRUE(f.find("GlobalSettings")->null_record);
    EXPECT_EQ(f.top.back().name, "Takes");
    EXPECT_EQ(f.top.back().end, f.closing);
    const Record* conn = f.find("Connections");
    ASSERT_EQ(conn->children.size(), 5u);
    EXPECT_EQ(conn->children[3].strings[0], "OP");
    EXPECT_EQ(conn->children[3].strings[3], "DiffuseColor");
}

TEST(FbxWriter, FooterPadsToSixteenAndNeverByZero) {
    for (size_t len = 0; len < 48; ++len) {
        std::vector<uint8_t> b(len, 0x55);
        const std::vector<uint8_t> tail = fbx_footer_tail(len);
        b.insert(b.end(), tail.begin(), tail.end());
        const size_t pad = b.size() - len - 4 - 4 - 120 - 16;
        EXPECT_EQ((len + 4 + pad) % 16, 0u) << len;
        EXPECT_EQ(pad, (len + 4) % 16 == 0 ? 16u : 16u - (len + 4) % 16) << len;
        for (size_t k = len; k < len + 4 + pad; ++k) ASSERT_EQ(b[k], 0) << len;
        EXPECT_EQ(u32(b, len + 4 + pad), 7400u);
        EXPECT_EQ(b[b.size() - 16], 0xF8);
        EXPECT_EQ(b.back(), 0x0B);
    }
    // The whole file ends with the footer right after the closing null record.
    const double origin[3] = {0, 0, 0};
    const std::vector<uint8_t> b = fbx_file_bytes(one_triangle(), "t.png", origin, fbx_stamp_now());
    const FbxFile f = parse_file(b);
    EXPECT_EQ(b[f.closing + 13], 0xFA);
    EXPECT_EQ((b.size() - 140) % 16, 0u);  // aligned before the version, 120 zeros and the mark
}

TEST(FbxWriter, NonFiniteValuesOrAnEmptyMeshWriteNothing) {
    const double origin[3] = {0, 0, 0};
    const std::string path = temp_path("bad.fbx");
    TexturedMesh nan_pos = one_triangle(), nan_normal = one_triangle(), nan_uv = one_triangle(), no_index = one_triangle();
    nan_pos.positions[1].y = NAN;
    nan_normal.normals[2].x = INFINITY;
    nan_uv.uvs[0].y = NAN;
    no_index.indices.clear();
    for (const TexturedMesh* m : {&nan_pos, &nan_normal, &nan_uv, &no_index}) {
        EXPECT_FALSE(write_fbx(path, *m, "t.png", origin));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    const double nan_origin[3] = {0, NAN, 0};
    EXPECT_FALSE(write_fbx(path, one_triangle(), "t.png", nan_origin));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(write_fbx(temp_path("no_such_folder/x.fbx"), one_triangle(), "t.png", origin));
}

namespace {

// What `assimp info` prints of a file, and its exit status.
std::pair<int, std::string> assimp_info(const std::string& path) {
    const std::string cmd = "/usr/bin/assimp info '" + path + "' 2>&1";
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
    return {::pclose(pipe), text};
}

}  // namespace

// The exported ball read back by assimp, as a library and as its command.
TEST(FbxWriter, AssimpReadsTheTexturedMesh) {
    const std::vector<SplatRecord> splats = ball_splats();
    const std::string png = temp_path("ball_diffuse.png"), fbx = temp_path("ball.fbx");
    TexturedMesh mesh;
    std::string error;
    ASSERT_TRUE(bake_mesh_texture(ball_mesh(), splats, PointMask{}, nullptr, 1.0f, 0.1f, 256, png, mesh, &error)) << error;
    const double origin[3] = {500000.0, 4000000.0, 100.0};
    ASSERT_TRUE(write_fbx(fbx, mesh, "ball_diffuse.png", origin));

    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(fbx, 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_EQ(scene->mNumMeshes, 1u);
    EXPECT_EQ(scene->mMeshes[0]->mNumFaces, mesh.indices.size() / 3);
    EXPECT_TRUE(scene->mMeshes[0]->HasTextureCoords(0));
    const aiMaterial* mat = scene->mMaterials[scene->mMeshes[0]->mMaterialIndex];
    aiString tex;
    ASSERT_EQ(mat->GetTexture(aiTextureType_DIFFUSE, 0, &tex), aiReturn_SUCCESS);
    EXPECT_EQ(std::filesystem::path(tex.C_Str()).filename().string(), "ball_diffuse.png");

    if (!std::filesystem::exists("/usr/bin/assimp")) GTEST_SKIP() << "assimp-utils is not installed";
    const auto [status, text] = assimp_info(fbx);
    EXPECT_EQ(status, 0) << text;
    // The command's own clean-up turns zero-area triangles into lines, but
    // the face count is the file's.
    EXPECT_NE(text.find("Faces:              " + std::to_string(mesh.indices.size() / 3)), std::string::npos) << text;
    EXPECT_NE(text.find("ball_diffuse.png"), std::string::npos) << text;
}

// A rough aerial survey, whose vegetation and roofs break into far more
// charts than a terrain sheet, exports at a coarse and a fine voxel on a page
// too small for its charts with full padding, and assimp reads every file
// with its texture.
TEST(FbxWriter, ARoughAerialSurveyExportsAtEveryVoxel) {
    const std::vector<SplatRecord> splats = aerial_splats();
    for (const float voxel : {0.5f, 0.3f}) {
        const std::string name = "aerial_" + std::to_string(int(voxel * 100));
        const std::string png = temp_path(name + "_diffuse.png"), fbx = temp_path(name + ".fbx");
        SurfaceMesh surface = build_surface_mesh(splats, PointMask{}, mesh_test_params(voxel), nullptr, 1.0f);
        ASSERT_FALSE(surface.empty()) << voxel;
        TexturedMesh mesh;
        std::string error;
        ASSERT_TRUE(bake_mesh_texture(std::move(surface), splats, PointMask{}, nullptr, 1.0f, voxel, 256, png, mesh,
                                      &error))
            << error << " at a " << voxel << " m voxel";
        EXPECT_GE(mesh.texture_size, 256);
        EXPECT_GT(mesh.chart_count, 1000) << "the fixture no longer breaks into many charts";
        const double origin[3] = {636000.0, 849000.0, 400.0};
        ASSERT_TRUE(write_fbx(fbx, mesh, name + "_diffuse.png", origin));
        if (!std::filesystem::exists("/usr/bin/assimp")) GTEST_SKIP() << "assimp-utils is not installed";
        const auto [status, text] = assimp_info(fbx);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find("Faces:              " + std::to_string(mesh.indices.size() / 3)), std::string::npos)
            << text;
        EXPECT_NE(text.find(name + "_diffuse.png"), std::string::npos) << text;
    }
}

// The small mesh's file is byte for byte the one kept in testdata, in memory
// and on disk, staged or not, whatever the write buffer's size: with a
// buffer of a byte every record's header is patched in the file itself,
// with a larger one some headers still sit in the buffer when patched.
TEST(FbxWriter, TheFileIsTheSameByteForByteWhateverTheBuffer) {
    const std::vector<uint8_t> kept = read_all(KORVAN_SOURCE_DIR "/survey/testdata/small_mesh.fbx");
    ASSERT_GT(kept.size(), 5000u);
    const double origin[3] = {1e6, 2e6, 10};
    const TexturedMesh mesh = small_mesh();
    const std::vector<uint8_t> in_memory = fbx_file_bytes(mesh, "small_diffuse.png", origin, small_mesh_stamp());
    EXPECT_TRUE(in_memory == kept) << first_difference(in_memory, kept);
    const std::string path = temp_path("small.fbx");
    for (size_t buffer : {size_t(1), size_t(7), size_t(13), size_t(100), size_t(1000), size_t(1) << 20}) {
        ASSERT_TRUE(write_fbx(path, mesh, "small_diffuse.png", origin, small_mesh_stamp(), nullptr, buffer)) << buffer;
        const std::vector<uint8_t> written = read_all(path);
        EXPECT_TRUE(written == kept) << "buffer " << buffer << ": " << first_difference(written, kept);
        std::filesystem::remove(path);
    }
    ReplacingFile staged;
    ASSERT_TRUE(write_fbx(path, mesh, "small_diffuse.png", origin, small_mesh_stamp(), &staged, 10));
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string error;
    ASSERT_TRUE(commit_replacing_file(staged, error)) << error;
    const std::vector<uint8_t> committed = read_all(path);
    EXPECT_TRUE(committed == kept) << first_difference(committed, kept);
    std::filesystem::remove(path);
}

// A mesh whose file is many MiB is written with a small fixed amount of
// memory beside the mesh itself, and every record of it still ends where
// its header says.
TEST(FbxWriter, ALargeMeshIsWrittenWithoutACopyInMemory) {
    const TexturedMesh mesh = grid_mesh(256);
    const std::string path = temp_path("large.fbx");
    const double origin[3] = {500000.0, 4000000.0, 100.0};
    const size_t before = heap_live.load();
    heap_peak = before;
    ASSERT_TRUE(write_fbx(path, mesh, "large_diffuse.png", origin));
    const size_t held = heap_peak.load() - before;
    const uintmax_t file_size = std::filesystem::file_size(path);
    EXPECT_GT(file_size, uintmax_t(14) << 20);
    EXPECT_LT(held, size_t(3) << 20) << "the writer held " << held << " bytes for a file of " << file_size;

    const FbxFile f = parse_file(read_all(path));
    const Record* geo = f.find("Objects")->find("Geometry");
    ASSERT_NE(geo, nullptr);
    EXPECT_EQ(geo->find("Vertices")->numbers[0].size(), mesh.positions.size() * 3);
    EXPECT_EQ(geo->find("PolygonVertexIndex")->numbers[0].size(), mesh.indices.size());
    EXPECT_EQ(geo->find("LayerElementNormal")->find("Normals")->numbers[0].size(), mesh.indices.size() * 3);
    const Record* uv = geo->find("LayerElementUV");
    EXPECT_EQ(uv->find("UV")->numbers[0].size(), mesh.uvs.size() * 2);
    EXPECT_EQ(uv->find("UVIndex")->numbers[0].back(), double(mesh.indices.back()));
    EXPECT_EQ(geo->find("Vertices")->numbers[0].back(), double(mesh.positions.back().z) + origin[2]);
    EXPECT_EQ(f.top.back().end, f.closing);
    std::filesystem::remove(path);
}
