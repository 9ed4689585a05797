/*
 * Checks import_gltf and halve_image against small models built on the spot. A test fills a Gltf
 * builder, whose JSON lists and one binary buffer refer to each other by index, and writes it to
 * the fixture's folder as .gltf plus .bin or as .glb. The fixture's load() or error_of() then
 * imports that path, and the test compares the resulting MeshModel, or the exact error text, with
 * values worked out by hand. Because indices come from the order in which items are pushed,
 * reordering builder calls changes what the literal indices in a test mean.
 */
#include "import/gltf_import.h"
#include "import/triangle_tree.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds small glTF documents: one binary buffer, views, accessors, meshes.
struct Gltf {
    // Lists appear here when push() first touches them, so a builder that never calls scene()
    // writes a document with no "scenes" key at all, which one test depends on.
    json doc = {{"asset", {{"version", "2.0"}}}};
    // The bytes of buffer 0, which view() names in each view it makes. Both writers therefore have
    // to keep this buffer first in the "buffers" list.
    std::vector<uint8_t> bin;

    // Indexing a missing key yields a JSON null that push_back turns into an array, so a list
    // needs no set-up. The result is the item's index, which is how glTF objects refer to one
    // another.
    int push(const char* list, json item) {
        doc[list].push_back(std::move(item));
        return int(doc[list].size()) - 1;
    }
    // Pads the buffer to a multiple of 4 before the offset is taken, since float and uint32
    // accessors need aligned data. After a 24-byte view and a 1-byte view the buffer holds 25
    // bytes, so the next view starts at 28.
    int view(const void* data, size_t n, size_t stride = 0) {
        while (bin.size() % 4) bin.push_back(0);
        json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}};
        // Stride 0 means tightly packed, and glTF expresses that by leaving the key out; a literal
        // 0 is not a valid byteStride.
        if (stride) v["byteStride"] = stride;
        bin.insert(bin.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
        return push("bufferViews", v);
    }
    // component is glTF's numeric type code: 5121 for uint8, 5122 for int16, 5125 for uint32 and
    // 5126 for float. No byteOffset is written, so the accessor starts at the first byte of its
    // view.
    int accessor(int view, int component, size_t count, const char* type) {
        return push("accessors", {{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}});
    }
    // Relies on glm::vec3 being three packed floats: 12 bytes a point, so kTriangle makes a
    // 36-byte view.
    int positions(const std::vector<glm::vec3>& p) {
        return accessor(view(p.data(), p.size() * 12), 5126, p.size(), "VEC3");
    }
    int indices(const std::vector<uint32_t>& i) { return accessor(view(i.data(), i.size() * 4), 5125, i.size(), "SCALAR"); }
    // A mesh of one triangle-list primitive.
    int mesh(int pos, int idx = -1, int material = -1, const char* name = nullptr, int mode = 4) {
        // mode is the glTF primitive mode, 4 being a triangle list; the test for meshes without
        // triangles passes another one.
        json prim = {{"attributes", {{"POSITION", pos}}}, {"mode", mode}};
        // A negative index or material leaves the key out, which gives a non-indexed primitive or
        // one without a material.
        if (idx >= 0) prim["indices"] = idx;
        if (material >= 0) prim["material"] = material;
        // json::array states outright that the value is a list; a plain brace list would leave
        // that to the JSON library, which turns lists of string-first pairs into objects.
        json m = {{"primitives", json::array({prim})}};
        if (name) m["name"] = name;
        return push("meshes", m);
    }
    int node(json n) { return push("nodes", std::move(n)); }
    // Makes scene 0 the default, so it fits documents with a single scene. A test that wants
    // several scenes or no default pushes to "scenes" itself.
    void scene(std::vector<int> roots) {
        push("scenes", {{"nodes", roots}});
        doc["scene"] = 0;
    }

    // Writes name.gltf beside name.bin in dir; returns the .gltf path.
    std::string write_gltf(const fs::path& dir, const std::string& name) {
        // Works on a copy, so the builder stays unchanged and can be written again in the other
        // container. Assigning "buffers" replaces whatever the document listed there, so a
        // document with extra buffers has to go through write_glb().
        json d = doc;
        if (!bin.empty()) d["buffers"] = json::array({{{"uri", name + ".bin"}, {"byteLength", bin.size()}}});
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the path is returned and imported.
        std::ofstream(dir / (name + ".bin"), std::ios::binary).write(reinterpret_cast<const char*>(bin.data()),
                                                                      std::streamsize(bin.size()));
        std::ofstream(dir / (name + ".gltf")) << d.dump();
        return (dir / (name + ".gltf")).string();
    }
    std::string write_glb(const fs::path& path) {
        json d = doc;
        // The BIN chunk must end on a 4-byte boundary, but byteLength below keeps the unpadded
        // size; glTF allows the chunk to be up to 3 bytes longer than its buffer.
        std::vector<uint8_t> b = bin;
        while (b.size() % 4) b.push_back(0);
        if (!b.empty()) {
            // The buffer without a uri must be the first one, because that is the entry glTF ties
            // to the BIN chunk. Buffers the document already lists move up by one: the one pushed
            // at index 0 by the meshopt test ends up as buffer 1.
            json buffers = json::array({{{"byteLength", bin.size()}}});
            if (d.contains("buffers"))
                for (auto& extra : d["buffers"]) buffers.push_back(extra);
            d["buffers"] = buffers;
        }
        // The JSON chunk is padded with spaces because they are legal JSON whitespace, while zero
        // bytes would break the text.
        std::string text = d.dump();
        while (text.size() % 4) text += ' ';
        std::vector<uint8_t> out;
        // Appends the value in the machine's own byte order, which matches GLB's little-endian
        // fields on a little-endian machine.
        auto put = [&](uint32_t v) { out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
        // The 12-byte GLB header: the magic, whose bytes read "glTF" in the file, the container
        // version and the total length.
        put(0x46546C67u);
        put(2);
        // Counts the header itself, 8 bytes of length and type for each chunk, and the padded
        // contents. With 400 bytes of text and 36 of data that is 12 + 8 + 400 + 8 + 36 = 464.
        put(uint32_t(12 + 8 + text.size() + (b.empty() ? 0 : 8 + b.size())));
        put(uint32_t(text.size()));
        put(0x4E4F534Au);
        out.insert(out.end(), text.begin(), text.end());
        // A document without binary data gets no BIN chunk, which is optional in GLB, and the
        // length above leaves out its 8 header bytes too.
        if (!b.empty()) {
            put(uint32_t(b.size()));
            put(0x004E4942u);
            out.insert(out.end(), b.begin(), b.end());
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        return path.string();
    }
};

// Lies in the plane y = 2 of the glTF frame. Under (x, y, z) -> (x, -z, y) its corners become (1,
// -3, 2), (1, -4, 2) and (2, -3, 2), a flat triangle at height z = 2 that a ray straight down can
// hit.
const std::vector<glm::vec3> kTriangle = {{1, 2, 3}, {1, 2, 4}, {2, 2, 3}};

// GoogleTest builds a new fixture object for each test, so each one constructs its own TempDir.
// folder has to be declared before dir, since members are initialised in that order and dir is
// copied from folder.path.
class GltfImport : public ::testing::Test {
protected:
    const TempDir folder{"korvan_gltf_"};
    const fs::path dir = folder.path;

    // Starts from values a successful import must replace: the text "unset" has to become empty
    // and the progress of -1 has to reach exactly 1. On failure neither is checked here, and the
    // text goes to the caller through error_out.
    std::shared_ptr<MeshModel> load(const std::string& path, std::string* error_out = nullptr) {
        std::string error = "unset";
        std::atomic<float> progress{-1.0f};
        auto m = import_gltf(path, error, &progress);
        if (m) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(progress.load(), 1.0f);
        }
        if (error_out) *error_out = error;
        return m;
    }
    // Expects the import to fail and hands back its message. It uses EXPECT because the ASSERT
    // macros return without a value and so cannot stand in a function that returns a string.
    std::string error_of(const std::string& path) {
        std::string e;
        EXPECT_EQ(load(path, &e), nullptr);
        return e;
    }
};

// Gives all four channels, alpha included, the same value, so a test can recognise a file by one
// byte. Averaging equal bytes changes nothing, so the value also survives halving. A failed ASSERT
// leaves this helper but not the test that called it.
void write_png(const fs::path& path, int w, int h, uint8_t value) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, value);
    ASSERT_TRUE(stbi_write_png(path.string().c_str(), w, h, 4, px.data(), w * 4));
}

}  // namespace

TEST_F(GltfImport, AxisChangeAndBounds) {
    Gltf g;
    int m = g.mesh(g.positions(kTriangle), -1, -1, "tri");
    g.scene({g.node({{"mesh", m}})});
    // Both files are written from the same builder before the first pass, so the two containers
    // have to give identical results.
    for (const std::string& path : {g.write_gltf(dir, "axis"), g.write_glb(dir / "axis.glb")}) {
        auto model = load(path);
        ASSERT_TRUE(model) << path;
        ASSERT_EQ(model->nodes.size(), 1u);
        const MeshNode& n = model->nodes[0];
        const glm::vec3 p(n.matrix * glm::vec4(1, 2, 3, 1));
        EXPECT_EQ(p, glm::vec3(1, -3, 2));
        EXPECT_EQ(model->primitives[0].positions[0], glm::vec3(1, 2, 3)) << "positions stay in the mesh frame";
        // The smallest y comes from the corner (1, 2, 4), whose z of 4 becomes y = -4. The box has
        // no height because the triangle is flat in the scene frame.
        EXPECT_EQ(model->boundsMin, glm::vec3(1, -4, 2));
        EXPECT_EQ(model->boundsMax, glm::vec3(2, -3, 2));
        EXPECT_EQ(n.name, "tri") << "a node without a name takes its mesh's";
        EXPECT_EQ(model->triangleCount, 1u);
        ASSERT_EQ(model->groupTriangleTrees.size(), 1u);
        EXPECT_EQ(model->groupTriangleTrees[0].nodes.size(), 1u);
        // The model picks in the scene frame: straight down onto the triangle at z = 2.
        float t = 0;
        // (1.2, -3.2) lies 0.2 along each leg from the right-angled corner (1, -3), hence inside
        // the triangle. The ray falls from z = 10 to z = 2, a distance of 8.
        EXPECT_TRUE(pick_mesh_model(*model, {1.2f, -3.2f, 10}, {0, 0, -1}, t, nullptr, nullptr, nullptr));
        EXPECT_FLOAT_EQ(t, 8.0f);
    }
}

TEST_F(GltfImport, NonIndexedPrimitivesAndBadIndices) {
    Gltf g;
    std::vector<glm::vec3> seven(7, glm::vec3(0));
    // The points lie on a parabola, so no three are in line and the triangles cut from them all
    // have an area.
    for (int i = 0; i < 7; ++i) seven[size_t(i)] = glm::vec3(float(i), float(i * i), 0);
    int a = g.mesh(g.positions(seven));
    // Seven indices for three positions: the 3 is one past the last valid index and the trailing 1
    // does not complete a triangle.
    int b = g.mesh(g.positions(kTriangle), g.indices({0, 1, 3, 2, 1, 0, 1}));
    g.scene({g.node({{"mesh", a}}), g.node({{"mesh", b}})});
    auto model = load(g.write_gltf(dir, "noidx"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->primitives[0].indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(model->primitives[1].indices, (std::vector<uint32_t>{0, 1, 0, 2, 1, 0}))
        << "cut to whole triangles, an index equal to the position count becomes 0";
    // Two triangles from each mesh. Replacing the bad index turns 0 1 3 into 0 1 0, which has no
    // area but is still counted.
    EXPECT_EQ(model->triangleCount, 4u);
}

TEST_F(GltfImport, TwoNodesShareOneMeshAndTree) {
    Gltf g;
    int m = g.mesh(g.positions(kTriangle), -1, -1, "bolt");
    int n0 = g.node({{"mesh", m}, {"name", "left"}, {"translation", {10, 0, 0}}});
    int n1 = g.node({{"mesh", m}, {"name", "right"}, {"translation", {-10, 0, 0}}});
    // The parent is the last node in the file, index 2, so the checks below can tell traversal
    // order from file order.
    int top = g.node({{"name", "assembly"}, {"children", {n0, n1}}, {"scale", {2, 2, 2}}});
    g.scene({top});
    auto model = load(g.write_gltf(dir, "shared"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->nodes.size(), 2u);
    EXPECT_EQ(model->nodes[0].group, 0);
    EXPECT_EQ(model->nodes[1].group, 0);
    EXPECT_EQ(model->groupTriangleTrees.size(), 1u);
    EXPECT_EQ(model->triangleCount, 2u) << "an instanced mesh counts once per node";
    // Tree entries are numbered as the traversal reaches them, parent first: "assembly", file node
    // 2, becomes entry 0, and its children become 1 and 2.
    ASSERT_EQ(model->tree.size(), 3u);
    EXPECT_EQ(model->roots, (std::vector<int32_t>{0}));
    EXPECT_EQ(model->tree[0].name, "assembly");
    // instance is an index into model->nodes, and -1 marks a tree entry that shows no geometry.
    EXPECT_EQ(model->tree[0].instance, -1);
    EXPECT_EQ(model->tree[0].children, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(model->tree[1].name, "left");
    EXPECT_EQ(model->tree[1].parent, 0);
    EXPECT_EQ(model->tree[2].instance, 1);
    // The link runs both ways: tree[2].instance is 1 and nodes[1].treeNode is 2. Code that
    // renumbers one list has to update the other.
    EXPECT_EQ(model->nodes[1].treeNode, 2);
    // World transform: parent scale 2 times child translation; glTF x stays x.
    EXPECT_EQ(glm::vec3(model->nodes[0].matrix * glm::vec4(0, 0, 0, 1)), glm::vec3(20, 0, 0));
    EXPECT_EQ(glm::vec3(model->nodes[1].matrix * glm::vec4(0, 0, 0, 1)), glm::vec3(-20, 0, 0));
    // Picking tells the instances apart.
    float t = 0;
    int32_t node = -1;
    // (1.2, 2, 3.2) is a point inside the triangle in the mesh frame. The left instance puts it at
    // glTF (22.4, 4, 6.4), which is (22.4, -6.4, 4) in the scene, while the right one has its copy
    // at x = -17.6, far from the ray.
    const glm::vec3 hit_left(model->nodes[0].matrix * glm::vec4(1.2f, 2, 3.2f, 1));
    ASSERT_TRUE(pick_mesh_model(*model, hit_left + glm::vec3(0, 0, 5), {0, 0, -1}, t, &node, nullptr, nullptr));
    EXPECT_EQ(node, 0);
    // An exact comparison: the stored inverse must match what glm::inverse gives for the stored
    // matrix, so a change to the matrix has to refresh the inverse as well.
    EXPECT_EQ(glm::inverse(model->nodes[1].matrix), model->nodes[1].inverse);
}

TEST_F(GltfImport, ScenesChooseTheRootsAndUnplacedMeshesAreEmptied) {
    Gltf g;
    int m0 = g.mesh(g.positions(kTriangle), -1, -1, "first");
    int m1 = g.mesh(g.positions(kTriangle), -1, -1, "second");
    int n0 = g.node({{"mesh", m0}});
    int n1 = g.node({{"mesh", m1}});
    // Pushed directly instead of through scene(), which would also write the "scene" key and so
    // name a default.
    g.push("scenes", {{"nodes", {n0}}});
    g.push("scenes", {{"nodes", {n1}}});
    auto model = load(g.write_gltf(dir, "scenes"));  // no default scene: the first one
    ASSERT_TRUE(model);
    ASSERT_EQ(model->nodes.size(), 1u);
    EXPECT_EQ(model->nodes[0].name, "first");
    // The second mesh stays as a group with empty contents, so group 1 still stands for the file's
    // mesh 1 although no node in the chosen scene uses it.
    ASSERT_EQ(model->groupPrimitives.size(), 2u);
    ASSERT_EQ(model->groupPrimitives[1].size(), 1u) << "the unplaced mesh keeps its entry";
    const MeshPrimitive& emptied = model->primitives[size_t(model->groupPrimitives[1][0])];
    EXPECT_TRUE(emptied.positions.empty());
    EXPECT_TRUE(emptied.indices.empty());
    EXPECT_TRUE(model->groupTriangleTrees[1].nodes.empty());

    Gltf free;  // no scenes at all: every parentless node is a root
    int fm = free.mesh(free.positions(kTriangle));
    int child = free.node({{"mesh", fm}, {"name", "child"}});
    // "child" is node 0 but is listed here as a child, so it is no root. The roots are "parent"
    // and "loose", in file order.
    free.node({{"name", "parent"}, {"children", {child}}});
    free.node({{"name", "loose"}});
    model = load(free.write_gltf(dir, "free"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->roots.size(), 2u);
    EXPECT_EQ(model->tree[size_t(model->roots[0])].name, "parent");
    EXPECT_EQ(model->tree[size_t(model->roots[1])].name, "loose");
    // "loose" shows no geometry and still gets a tree entry, so all three nodes are present.
    EXPECT_EQ(model->tree.size(), 3u);
}

TEST_F(GltfImport, RequiredExtensions) {
    struct Case {
        std::vector<std::string> required;
        std::string error;
    };
    // The first case lists extensions that are accepted together. In the second an accepted name
    // comes first and two unsupported ones follow, and the message names the earlier of those two.
    // The third shows that names are compared with case.
    const Case cases[] = {
        {{"KHR_mesh_quantization", "EXT_meshopt_compression", "KHR_texture_transform", "KHR_materials_unlit"}, ""},
        {{"KHR_texture_transform", "KHR_draco_mesh_compression", "EXT_other"},
         "requires unsupported glTF extension KHR_draco_mesh_compression"},
        {{"khr_mesh_quantization"}, "requires unsupported glTF extension khr_mesh_quantization"},
    };
    int i = 0;
    for (const Case& c : cases) {
        Gltf g;
        g.scene({g.node({{"mesh", g.mesh(g.positions(kTriangle))}})});
        g.doc["extensionsRequired"] = c.required;
        // An unknown name under extensionsUsed must not fail the import; only extensionsRequired
        // makes an extension a condition for loading.
        g.doc["extensionsUsed"] = {"EXT_unheard_of"};
        std::string path = g.write_gltf(dir, "ext" + std::to_string(i++));
        std::string error;
        auto model = load(path, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(model != nullptr, c.error.empty());
    }
}

TEST_F(GltfImport, OnlyLinesIsNoTriangleMesh) {
    Gltf g;
    int pos = g.positions(kTriangle);
    // Modes 1, 3 and 0 are lines, a line strip and points. The positions themselves are valid, so
    // the failure comes from finding no triangles and not from damaged data.
    int lines = g.mesh(pos, -1, -1, nullptr, 1);
    g.doc["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", pos}}}, {"mode", 3}});
    g.doc["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", pos}}}, {"mode", 0}});
    g.scene({g.node({{"mesh", lines}})});
    EXPECT_EQ(error_of(g.write_gltf(dir, "lines")), "glTF scene has no triangle meshes");
}

TEST_F(GltfImport, MaterialsColoursAndTextures) {
    write_png(dir / "shared.png", 4, 2, 200);
    Gltf g;
    g.push("images", {{"uri", "shared.png"}});
    g.push("images", {{"uri", "data:image/png;base64,iVBORw0KGgo="}});
    g.push("images", {{"uri", "../outside.png"}});
    g.push("images", {{"uri", "missing.png"}});
    // Texture i uses image i, so the texture index in a material below is also the index of the
    // image in the list above.
    for (int i = 0; i < 4; ++i) g.push("textures", {{"source", i}});
    // 0: pbr with texture and transform, 1: same image again, 2: spec-gloss,
    // 3: none, 4: data URI, 5: outside, 6: missing.
    g.push("materials", {{"pbrMetallicRoughness",
                          {{"baseColorFactor", {0.5, 0.25, 1, 0.5}},
                           {"baseColorTexture",
                            {{"index", 0},
                             {"extensions",
                              {{"KHR_texture_transform",
                                {{"offset", {0.5, 0.25}}, {"rotation", 1.5707963}, {"scale", {2, 4}}}}}}}}}},
                         {"alphaMode", "BLEND"},
                         {"doubleSided", true}});
    g.push("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}, {"alphaMode", "MASK"}});
    g.push("materials",
           {{"extensions", {{"KHR_materials_pbrSpecularGlossiness", {{"diffuseFactor", {0.1, 0.2, 0.3, 0.4}}}}}}});
    g.push("materials", json::object());
    for (int i = 1; i < 4; ++i) g.push("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", i}}}}}});
    // A primitive with TEXCOORD_0 and a textured material, one without texture.
    std::vector<glm::vec2> uv = {{0, 0}, {1, 0}, {0, 1}};
    int uvs = g.accessor(g.view(uv.data(), 24), 5126, 3, "VEC2");
    int pos = g.positions(kTriangle);
    // Both primitives carry the same texture coordinates and differ in their material alone, so
    // the empty list checked at the end comes from material 3 having no texture.
    g.push("meshes", {{"primitives", {{{"attributes", {{"POSITION", pos}, {"TEXCOORD_0", uvs}}}, {"material", 0}},
                                      {{"attributes", {{"POSITION", pos}, {"TEXCOORD_0", uvs}}}, {"material", 3}}}}});
    g.scene({g.node({{"mesh", 0}})});
    auto model = load(g.write_gltf(dir, "mat"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->materials.size(), 7u);
    // Materials 0 and 1 share one entry. The three images that are not loaded leave no
    // placeholder, so a material's texture indexes this list and not the file's images.
    ASSERT_EQ(model->images.size(), 1u) << "one image, loaded once";
    EXPECT_EQ(model->images[0].width, 4);
    EXPECT_EQ(model->images[0].height, 2);
    EXPECT_EQ(model->images[0].pixels.size(), 32u);
    EXPECT_EQ(model->images[0].pixels[0], 200);

    const MeshMaterial& m0 = model->materials[0];
    EXPECT_EQ(m0.baseColor, glm::vec4(0.5f, 0.25f, 1, 0.5f));
    EXPECT_EQ(m0.texture, 0);
    EXPECT_EQ(m0.blend, 1);
    EXPECT_EQ(m0.doubleSided, 1);
    // offset (0.5, 0.25), rotation 90 degrees, scale (2, 4): (1, 0) -> S (2, 0) -> R (0, -2) -> T (0.5, -1.75).
    const glm::vec3 uv10 = m0.uvTransform * glm::vec3(1, 0, 1);
    // Compared with a tolerance because the angle is a rounded quarter turn, whose cosine is close
    // to zero but not exactly zero.
    EXPECT_NEAR(uv10.x, 0.5f, 1e-6f);
    EXPECT_NEAR(uv10.y, -1.75f, 1e-6f);
    EXPECT_EQ(model->materials[1].texture, 0);
    EXPECT_EQ(model->materials[1].baseColor, glm::vec4(1.0f)) << "the block's default factor";
    // MASK counts as opaque here; BLEND, on material 0, is what sets the flag.
    EXPECT_EQ(model->materials[1].blend, 0);
    EXPECT_EQ(model->materials[1].uvTransform, glm::mat3(1.0f));
    EXPECT_EQ(model->materials[2].baseColor, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    // With no material block at all the colour is a light grey, whereas material 1, which has a
    // block but no factor, gets white.
    EXPECT_EQ(model->materials[3].baseColor, glm::vec4(0.8f, 0.8f, 0.8f, 1.0f));
    EXPECT_EQ(model->materials[4].texture, -1) << "data: URIs are not loaded";
    EXPECT_EQ(model->materials[5].texture, -1) << "files outside the model's folder are not read";
    EXPECT_EQ(model->materials[6].texture, -1);
    // The data: URI is left out of the note: three textures were not loaded, but it reports just
    // the outside one and the missing one.
    EXPECT_EQ(model->loadNote,
              "1 texture not loaded (outside the model's folder), 1 texture not loaded (missing or unreadable)");
    EXPECT_EQ(model->primitives[0].texcoords.size(), 3u);
    EXPECT_TRUE(model->primitives[1].texcoords.empty()) << "no texture, no texture coordinates";
}

TEST_F(GltfImport, LargeImagesAreHalved) {
    struct Case {
        int w, h, ew, eh;
    };
    // 4097 halves once to 2048, and the height of 1 stays 1. 2048 is already within the limit and
    // is left alone. 4099 x 6 goes to 2049 x 3, is still too wide, and ends at 1024 x 1.
    const Case cases[] = {{4097, 1, 2048, 1}, {2048, 2048, 2048, 2048}, {4099, 6, 2049 / 2, 1}};
    int i = 0;
    for (const Case& c : cases) {
        std::string name = "img" + std::to_string(i++);
        write_png(dir / (name + ".png"), c.w, c.h, 77);
        Gltf g;
        g.push("images", {{"uri", name + ".png"}});
        g.push("textures", {{"source", 0}});
        g.push("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
        g.scene({g.node({{"mesh", g.mesh(g.positions(kTriangle), -1, 0)}})});
        auto model = load(g.write_gltf(dir, name));
        ASSERT_TRUE(model);
        ASSERT_EQ(model->images.size(), 1u);
        EXPECT_EQ(model->images[0].width, c.ew) << c.w;
        EXPECT_EQ(model->images[0].height, c.eh) << c.h;
        EXPECT_EQ(model->images[0].pixels[0], 77);
    }
}

TEST(HalveImage, RoundedMeansAndOddEdges) {
    MeshImage img;
    img.width = 3;
    img.height = 3;
    // Channel c of pixel i holds i * 10 + c, so a mix-up of rows, columns or channels would show
    // in the result. The third row and column have no partner and are dropped.
    for (int i = 0; i < 9; ++i)
        for (int c = 0; c < 4; ++c) img.pixels.push_back(uint8_t(i * 10 + c));
    halve_image(img);
    ASSERT_EQ(img.width, 1);
    ASSERT_EQ(img.height, 1);
    // Pixels 0, 1, 3, 4: (0 + 10 + 30 + 40 + 2) / 4 = 20 for channel 0.
    EXPECT_EQ(img.pixels, (std::vector<uint8_t>{20, 21, 22, 23}));

    MeshImage wide;
    wide.width = 5000;
    wide.height = 3000;
    // Takes two steps, 5000 x 3000 to 2500 x 1500 to 1250 x 750, because the loop looks at the
    // longer side and 2500 is still above 2048.
    wide.pixels.assign(size_t(5000) * 3000 * 4, 9);
    while (std::max(wide.width, wide.height) > 2048) halve_image(wide);
    EXPECT_EQ(wide.width, 1250);
    EXPECT_EQ(wide.height, 750);
    EXPECT_EQ(wide.pixels.size(), size_t(1250) * 750 * 4);

    MeshImage line;
    line.width = 1;
    line.height = 2;
    // With a width of 1 the same column is read twice instead of reading past the row. Plain
    // truncation would give 6 / 4 = 1 for the colour channels, so the expected 2 also checks the
    // rounding.
    line.pixels = {0, 0, 0, 1, 3, 3, 3, 2};
    halve_image(line);
    EXPECT_EQ(line.width, 1);
    EXPECT_EQ(line.height, 1);
    EXPECT_EQ(line.pixels, (std::vector<uint8_t>{2, 2, 2, 2})) << "a clamped column: (0+0+3+3+2)/4";
}

TEST_F(GltfImport, QuantisedSparseAndStridedAttributes) {
    Gltf g;
    // int16 positions, not normalised (KHR_mesh_quantization), interleaved with a normal-ish padding.
    struct V {
        int16_t p[3];
        int16_t pad;
    };
    std::vector<V> v = {{{0, 0, 0}, 7}, {{100, 0, 0}, 7}, {{0, 100, 0}, 7}};
    // The stride is 8 bytes and a position takes 6. A reader that ignored the stride would take
    // the padding value 7 for the next vertex's x.
    int view = g.view(v.data(), v.size() * sizeof(V), sizeof(V));
    // The accessor has no "normalized" flag, so the integer 100 must arrive as 100.0 and not as a
    // fraction of the int16 range.
    int pos = g.accessor(view, 5122, 3, "VEC3");
    // Sparse: vertex 2 moves to (0, 0, 50).
    uint8_t which = 2;
    int16_t moved[3] = {0, 0, 50};
    // One uint8 index is a single byte at offset 24, and view() then pads so that the int16 values
    // start at 28.
    int iv = g.view(&which, 1);
    int vv = g.view(moved, 6);
    // The sparse entry replaces one element on top of the strided base data: vertex 2 changes from
    // (0, 100, 0) to (0, 0, 50) and the others keep their values.
    g.doc["accessors"][size_t(pos)]["sparse"] = {{"count", 1},
                                                 {"indices", {{"bufferView", iv}, {"componentType", 5121}}},
                                                 {"values", {{"bufferView", vv}}}};
    // Core glTF requires float positions; int16 ones are legal through this extension.
    g.doc["extensionsRequired"] = {"KHR_mesh_quantization"};
    g.scene({g.node({{"mesh", g.mesh(pos)}})});
    auto model = load(g.write_glb(dir / "quant.glb"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->primitives[0].positions,
              (std::vector<glm::vec3>{{0, 0, 0}, {100, 0, 0}, {0, 0, 50}}));
}

TEST_F(GltfImport, MeshoptCompressedGlbMatchesThePlainFile) {
    std::vector<glm::vec3> pos;
    std::vector<uint32_t> idx;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) pos.push_back({float(x), float(y), float((x * y) % 3)});
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            // Lower corner of a grid cell in a 5 x 5 point grid, where a + 5 is the point one row
            // on. The two triangles share the edge from a + 1 to a + 5 and have the same winding;
            // 4 x 4 cells give 32 triangles.
            uint32_t a = y * 5 + x;
            idx.insert(idx.end(), {a, a + 1, a + 5, a + 1, a + 6, a + 5});
        }
    Gltf plain;
    plain.scene({plain.node({{"mesh", plain.mesh(plain.positions(pos), plain.indices(idx))}})});
    auto expected = load(plain.write_glb(dir / "plain.glb"));
    ASSERT_TRUE(expected);

    // The bound is the worst-case size; the encoder returns the bytes it really used, and the
    // resize trims to them, since the size of the vector is later written as the view's compressed
    // byteLength.
    std::vector<uint8_t> venc(meshopt_encodeVertexBufferBound(pos.size(), 12));
    venc.resize(meshopt_encodeVertexBuffer(venc.data(), venc.size(), pos.data(), pos.size(), 12));
    std::vector<uint8_t> ienc(meshopt_encodeIndexBufferBound(idx.size(), pos.size()));
    ienc.resize(meshopt_encodeIndexBuffer(ienc.data(), ienc.size(), idx.data(), idx.size()));

    auto compressed = [&](const std::string& mode) {
        Gltf g;
        // Compressed bytes in the BIN chunk (buffer 0); views point into the
        // fallback buffer 1, which has no data.
        auto put = [&](const std::vector<uint8_t>& enc, size_t count, size_t stride, const char* m) {
            while (g.bin.size() % 4) g.bin.push_back(0);
            size_t off = g.bin.size();
            g.bin.insert(g.bin.end(), enc.begin(), enc.end());
            // The outer byteLength is the decoded size, 25 * 12 = 300 for the positions and 96 * 4
            // = 384 for the indices, while the extension's gives the compressed one. Both views
            // claim offset 0 of the fallback buffer, so decoded data has to be kept per view:
            // written back to that shared range, one would overwrite the other.
            return g.push("bufferViews", {{"buffer", 1},
                                          {"byteOffset", 0},
                                          {"byteLength", count * stride},
                                          {"extensions",
                                           {{"EXT_meshopt_compression",
                                             {{"buffer", 0},
                                              {"byteOffset", off},
                                              {"byteLength", enc.size()},
                                              {"byteStride", stride},
                                              {"count", count},
                                              {"mode", m}}}}}});
        };
        int pv = put(venc, pos.size(), 12, "ATTRIBUTES");
        // The mode argument reaches the index view alone; the vertex view stays valid in the
        // bad-mode case, so that failure comes from the index stream.
        int iv = put(ienc, idx.size(), 4, mode.c_str());
        int pa = g.accessor(pv, 5126, pos.size(), "VEC3");
        int ia = g.accessor(iv, 5125, idx.size(), "SCALAR");
        // Goes into the list at index 0 and becomes buffer 1 when write_glb() puts the BIN buffer
        // in front, which is what the views above count on. These documents must therefore be
        // written as .glb.
        g.push("buffers", {{"byteLength", 1 << 20}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
        g.doc["extensionsRequired"] = {"EXT_meshopt_compression"};
        g.doc["extensionsUsed"] = {"EXT_meshopt_compression"};
        g.scene({g.node({{"mesh", g.mesh(pa, ia)}})});
        return g;
    };
    Gltf good = compressed("TRIANGLES");
    auto model = load(good.write_glb(dir / "meshopt.glb"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->primitives[0].positions, expected->primitives[0].positions);
    // The index codec may rotate a triangle's corners (winding kept).
    auto canonical = [](std::vector<uint32_t> v) {
        // Turns each triangle until its smallest index comes first: 6 5 1 becomes 5 1 6 and then 1
        // 6 5. Rotation keeps the winding, so a flipped triangle would still differ, and so would
        // a changed order of triangles.
        for (size_t t = 0; t + 2 < v.size(); t += 3)
            while (v[t] > v[t + 1] || v[t] > v[t + 2]) std::rotate(v.begin() + long(t), v.begin() + long(t) + 1, v.begin() + long(t) + 3);
        return v;
    };
    EXPECT_EQ(canonical(model->primitives[0].indices), canonical(expected->primitives[0].indices));
    EXPECT_EQ(model->triangleCount, 32u);

    Gltf bad_mode = compressed("STRIPS");
    EXPECT_EQ(error_of(bad_mode.write_glb(dir / "badmode.glb")), "meshopt decode failed");
    Gltf no_source = compressed("TRIANGLES");
    // The decoded views are unchanged, but their source buffer 7 does not exist. The message
    // differs from the one for a stream that is present but cannot be decoded.
    no_source.doc["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["buffer"] = 7;
    EXPECT_EQ(error_of(no_source.write_glb(dir / "nosource.glb")), "meshopt buffer not loaded");
}

TEST_F(GltfImport, DamagedFilesGiveTheirMessages) {
    EXPECT_EQ(error_of((dir / "missing.gltf").string()), "not a readable glTF file");
    std::ofstream(dir / "garbage.glb") << "glTF\x02\0\0\0 this is not a container";
    EXPECT_EQ(error_of((dir / "garbage.glb").string()), "not a readable glTF file");
    // The JSON stops inside an open array, as in a file that was cut short.
    std::ofstream(dir / "text.gltf") << "{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [";
    EXPECT_EQ(error_of((dir / "text.gltf").string()), "not a readable glTF file");

    // An accessor that reaches past its view.
    Gltf g;
    int pos = g.positions(kTriangle);
    // The view holds 36 bytes, three points of 12, and a count of 4 would need 48.
    g.doc["accessors"][size_t(pos)]["count"] = 4;
    g.scene({g.node({{"mesh", g.mesh(pos)}})});
    EXPECT_EQ(error_of(g.write_gltf(dir, "overrun")), "not a readable glTF file");

    // A view that reaches past its buffer.
    Gltf v;
    int vpos = v.positions(kTriangle);
    // The view keeps its 36 bytes but now starts at 8, so it would end at 44 in a 36-byte buffer.
    v.doc["bufferViews"][0]["byteOffset"] = 8;
    v.scene({v.node({{"mesh", v.mesh(vpos)}})});
    EXPECT_EQ(error_of(v.write_glb(dir / "view.glb")), "not a readable glTF file");

    // References to things that do not exist.
    Gltf r;
    // Material 5 in a document with no materials. The import has to refuse it up front, since the
    // index would otherwise be used to look up a material.
    r.scene({r.node({{"mesh", r.mesh(r.positions(kTriangle), -1, 5)}})});
    EXPECT_EQ(error_of(r.write_gltf(dir, "badmaterial")), "not a readable glTF file");

    // A node cycle does not hang the traversal.
    Gltf c;
    int cm = c.mesh(c.positions(kTriangle));
    // Nodes 0 and 1 name each other as children, so neither is parentless and the scene has to
    // name the root. Two tree entries mean that each node was entered once.
    int a = c.node({{"mesh", cm}, {"children", {1}}});
    c.node({{"children", {a}}});
    c.scene({a});
    auto model = load(c.write_gltf(dir, "cycle"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->tree.size(), 2u);
}

TEST_F(GltfImport, BufferUrisStayInsideTheModelFolder) {
    fs::create_directories(dir / "model");
    Gltf g;
    g.scene({g.node({{"mesh", g.mesh(g.positions(kTriangle))}})});
    // The buffer itself sits next to the folder, where a ".." would reach it.
    std::ofstream(dir / "secret.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(g.bin.data()), std::streamsize(g.bin.size()));
    const std::string absolute = (dir / "secret.bin").string();
    // The same file spelled five ways: a plain "..", its dots as percent escapes, lower-case
    // escapes after a folder that does not exist, the absolute path, and that path with its
    // leading slash escaped. Escapes have to be decoded before the location is judged, or the
    // escaped forms would not be recognised.
    for (const std::string& uri : {std::string("../secret.bin"), std::string("%2E%2E/secret.bin"),
                                   std::string("sub/%2e%2e/%2e%2e/secret.bin"), absolute,
                                   std::string("%2F") + absolute.substr(1)}) {
        json d = g.doc;
        d["buffers"] = json::array({{{"uri", uri}, {"byteLength", g.bin.size()}}});
        std::ofstream(dir / "model" / "escape.gltf") << d.dump();
        // The target exists and holds exactly the bytes the document asks for, so the error can
        // only come from its location.
        EXPECT_EQ(error_of((dir / "model" / "escape.gltf").string()), "glTF buffers could not be loaded") << uri;
    }
    // A symbolic link inside the folder that leads to the file outside (or
    // a linked folder that leads above it) is refused like a ".." name.
    fs::create_symlink(dir / "secret.bin", dir / "model" / "link.bin");
    // "up/secret.bin" contains no ".." at all, so checking the text of the name is not enough; the
    // path has to be resolved through its links first.
    fs::create_directory_symlink(dir, dir / "model" / "up");
    for (const std::string& uri : {std::string("link.bin"), std::string("up/secret.bin")}) {
        json d = g.doc;
        d["buffers"] = json::array({{{"uri", uri}, {"byteLength", g.bin.size()}}});
        std::ofstream(dir / "model" / "linked.gltf") << d.dump();
        EXPECT_EQ(error_of((dir / "model" / "linked.gltf").string()), "glTF buffers could not be loaded") << uri;
    }
    // The same buffer inside the folder, named with percent escapes, loads.
    fs::copy_file(dir / "secret.bin", dir / "model" / "my data.bin");
    // The file on disk has a space in its name, so this loads only if %20 is decoded before the
    // file is opened.
    json d = g.doc;
    d["buffers"] = json::array({{{"uri", "my%20data.bin"}, {"byteLength", g.bin.size()}}});
    std::ofstream(dir / "model" / "inside.gltf") << d.dump();
    EXPECT_TRUE(load((dir / "model" / "inside.gltf").string()));
    // A link that stays inside the folder is followed.
    fs::create_symlink(dir / "model" / "my data.bin", dir / "model" / "alias.bin");
    d["buffers"] = json::array({{{"uri", "alias.bin"}, {"byteLength", g.bin.size()}}});
    std::ofstream(dir / "model" / "alias.gltf") << d.dump();
    EXPECT_TRUE(load((dir / "model" / "alias.gltf").string()));
}

TEST_F(GltfImport, ImagesLinkedFromOutsideTheModelFolderAreNotRead) {
    fs::create_directories(dir / "model");
    write_png(dir / "outside.png", 4, 2, 90);
    write_png(dir / "model" / "inside.png", 4, 2, 200);
    fs::create_symlink(dir / "outside.png", dir / "model" / "linked.png");
    fs::create_symlink(dir / "model" / "inside.png", dir / "model" / "alias.png");
    Gltf g;
    // Both names lie inside the folder and differ in where their links lead. Image, texture and
    // material get the same number in each pass: 0 for the link to the outside, 1 for the one that
    // stays inside.
    for (const char* uri : {"linked.png", "alias.png"}) {
        const int image = g.push("images", {{"uri", uri}});
        const int texture = g.push("textures", {{"source", image}});
        g.push("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}}});
    }
    // The mesh uses material 0 alone, yet the checks below expect material 1 to have its image, so
    // textures are loaded for materials that no primitive uses.
    g.scene({g.node({{"mesh", g.mesh(g.positions(kTriangle), -1, 0)}})});
    auto model = load(g.write_gltf(dir / "model", "linked"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->materials.size(), 2u);
    EXPECT_EQ(model->materials[0].texture, -1) << "the link leads outside the model's folder";
    // The file's image 1 becomes entry 0 of model->images, as the refused image takes no place in
    // that list.
    ASSERT_EQ(model->materials[1].texture, 0) << "a link inside the folder is read";
    ASSERT_EQ(model->images.size(), 1u);
    // 200 is the value written to inside.png; outside.png holds 90, so this shows which of the two
    // was read.
    EXPECT_EQ(model->images[0].pixels[0], 200);
    EXPECT_EQ(model->loadNote, "1 texture not loaded (outside the model's folder)");
}
