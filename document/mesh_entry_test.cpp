/*
 * Checks that a model survives the trip through its document entry, and what is reported or kept
 * when the entry and the model no longer fit. Models come either from a small glTF file written to
 * a temporary folder and imported, or from make_model with a hand-made tree. A test typically
 * edits or builds an entry, lays it over a fresh model and compares the model, the text of a
 * second save and the messages. The messages and the folder list are globals shared with the code
 * under test, so the fixture empties them around each test.
 */
#include "document/mesh_entry.h"

#include "document/media_refs.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "document/json_forms.h"
#include "document/media_refs.h"
#include "document/scene_reader.h"
#include "import/gltf_import.h"
#include "import/import_handover.h"
#include "scene/folders.h"
#include "scene/hierarchy.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Several tests compare load_messages with an exact list, and the reader appends to it, so
// anything left by an earlier test would make them fail.
struct MeshEntry : SceneTest {
    const TempDir folder{"korvan_mesh_entry_"};
    void SetUp() override {
        SceneTest::SetUp();
        load_messages.clear();
        scene_folders.clear();
    }
    void TearDown() override {
        load_messages.clear();
        scene_folders.clear();
        SceneTest::TearDown();
    }
    // Used as the document's folder when saving and loading. The glTF file is written to the same
    // folder, so its reference comes out as a bare file name.
    std::string doc_folder() const { return folder.path.string(); }
};

// A glTF file of one unit cube mesh placed by three nodes: "Frame" at the
// origin holding "Pump" (moved along +x) and "Valve" (moved and turned).
std::string write_plant_gltf(const fs::path& dir) {
    // Eight corners of three floats take 96 bytes and the 36 indices 144, so the buffer below is
    // 240 bytes long and the index view starts at offset 96. The sizes are taken from the arrays
    // and follow them if they change.
    const float p[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const uint32_t idx[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                              2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
    std::ofstream bin(dir / "plant.bin", std::ios::binary);
    bin.write(reinterpret_cast<const char*>(p), sizeof p);
    bin.write(reinterpret_cast<const char*>(idx), sizeof idx);
    // Closed explicitly so that the bytes are on disk before the importer opens the file.
    bin.close();
    // The three nodes share mesh 0, which gives three instances from one geometry. Frame carries
    // the mesh as well as its two children. Valve's quaternion is (0, sin 22.5°, 0, cos 22.5°), a
    // turn of 45 degrees about y, so the matrix comparison covers an imported rotation and not
    // just offsets.
    const json doc = {
        {"asset", {{"version", "2.0"}}},
        {"buffers", {{{"uri", "plant.bin"}, {"byteLength", sizeof p + sizeof idx}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", sizeof p}},
          {{"buffer", 0}, {"byteOffset", sizeof p}, {"byteLength", sizeof idx}}}},
        {"accessors",
         {{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
           {"min", {0, 0, 0}}, {"max", {1, 1, 1}}},
          {{"bufferView", 1}, {"componentType", 5125}, {"count", 36}, {"type", "SCALAR"}}}},
        {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
        {"nodes",
         {{{"name", "Frame"}, {"mesh", 0}, {"children", {1, 2}}},
          {{"name", "Pump"}, {"mesh", 0}, {"translation", {2, 0, 0}}},
          {{"name", "Valve"}, {"mesh", 0}, {"translation", {0, 0, 3}}, {"rotation", {0, 0.3826834, 0, 0.9238795}}}}},
        {"scenes", {{{"nodes", {0}}}}},
        {"scene", 0}};
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(dir / "plant.gltf") << doc.dump();
    return (dir / "plant.gltf").string();
}

// The model record an import of the file gives, without its GPU layer.
SceneMesh imported_model(const std::string& path) {
    // Every call imports the file anew, so the saved model and the reopened one share no edits.
    std::string error;
    SceneMesh m;
    m.model = import_gltf(path, error, nullptr);
    EXPECT_TRUE(m.model) << error;
    m.source = path;
    m.name = "plant";
    // The per-node records have to exist before update_model_nodes can derive the instance
    // matrices from them.
    init_model_node_records(m);
    update_model_nodes(m);
    return m;
}

// Gives one matrix per mesh instance: the instance's own placement from the file, then the effect
// of the part edits, then the model's transform. Comparing these shows whether the parts stand in
// the same place, however the edits are stored.
std::vector<glm::mat4> instance_world(const SceneMesh& m) {
    std::vector<glm::mat4> out;
    for (size_t k = 0; k < m.model->nodes.size(); ++k)
        out.push_back(model_world_matrix(m) * m.instanceMatrix[k] * m.model->nodes[k].matrix);
    return out;
}

// These lists are indexed by tree node, so one of another length would leave a node without a
// record or a record without a node.
void expect_lists_match_tree(const SceneMesh& m) {
    const size_t n = m.hierarchy.size();
    EXPECT_EQ(m.nodeEdits.size(), n);
    EXPECT_EQ(m.nodeHidden.size(), n);
    EXPECT_EQ(m.nodeLocked.size(), n);
    EXPECT_EQ(m.nodeHasGeometry.size(), n);
    EXPECT_EQ(m.nodePivot.size(), n);
    EXPECT_EQ(m.nodeTextures.size(), n);
}

// Four parts: 0 holds 1 and 2, 3 is a second root.
SceneMesh four_parts() {
    // The first list gives each node's parent, with -1 for a root; the second says which nodes
    // carry geometry. Here every node does, so node and instance counts are both four.
    SceneMesh m = make_model({-1, 0, 0, -1}, {true, true, true, true});
    m.name = "Pump";
    return m;
}

// Leaves out rotation, scale, pivot and the hidden flag, so the reader's defaults apply to them.
// The position is taken as JSON so that a test can pass a malformed vector.
json node_entry(size_t index, const std::string& name, json pos) {
    return json{{"index", index}, {"name", name}, {"pos", std::move(pos)}};
}

}  // namespace

// Compares the trip in two ways: the second save must repeat the first, and the parts must stand,
// hide and be textured as before. The first check alone would miss a value that the writer drops
// both times.
TEST_F(MeshEntry, AnEditedGltfModelSavesOpensAndSavesTheSame) {
    const std::string path = write_plant_gltf(folder.path);
    SceneMesh m = imported_model(path);
    ASSERT_EQ(m.hierarchy.size(), 3u);
    m.name = "Plant";
    m.trsPos = glm::vec3(1.0f, -2.0f, 0.5f);
    m.trsEuler = glm::vec3(0.0f, 0.0f, 90.0f);
    m.trsScale = 2.0f;
    m.pivot = glm::vec3(0.25f, 0.0f, 0.0f);
    m.bboxOverrideOn = true;
    m.bboxLo = glm::vec3(-1.0f);
    m.bboxHi = glm::vec3(4.0f);
    m.opacity = 0.5f;
    // The regrouped tree: the pump inside a group, a copy of the valve.
    const int32_t group = group_node(m, 1);
    // The group and the copy are new tree nodes, so the saved tree differs from the imported one
    // and the entry needs a "hierarchy". Their indices are kept because the edits below address
    // parts by index.
    const int32_t copy = duplicate_part(m, 2);
    m.hierarchy[0].name = "Main frame";
    m.nodeLocked[size_t(group)] = 1;
    // Moved, turned and hidden parts.
    m.nodeEdits[1].pos = glm::vec3(0.0f, 1.0f, 0.0f);
    m.nodeEdits[2].euler = glm::vec3(0.0f, 0.0f, 30.0f);
    m.nodeEdits[size_t(copy)].pos = glm::vec3(3.0f, 0.0f, 0.0f);
    m.nodeEdits[size_t(copy)].scale = glm::vec3(1.0f, 2.0f, 1.0f);
    m.nodeHidden[size_t(copy)] = 1;
    // A model-wide texture and one on the new group, turned, tiled and tinted.
    m.modelTexture.ref = "media:steel";
    TextureMapping brick;
    brick.ref = "media:brick";
    brick.tile = 0.5f;
    brick.rotation = 45.0f;
    brick.tint = glm::vec3(1.0f, 0.5f, 0.25f);
    m.nodeTextures[size_t(group)] = brick;
    // The edits above were written straight into the records, so the matrices compared later have
    // to be brought up to date first.
    update_model_nodes(m);

    const json first = scene_mesh_to_json(m, doc_folder());
    ASSERT_TRUE(first.contains("hierarchy"));
    // One mapping is for the whole model and one for the group.
    ASSERT_EQ(first["textures"].size(), 2u);
    // Still three: the group and the copy don't count as imported nodes. Had they been counted,
    // reopening the same file would look like a changed part count.
    EXPECT_EQ(first["nodeCount"], 3);
    EXPECT_EQ(first["path"], "plant.gltf");

    SceneMesh opened = imported_model(path);
    scene_mesh_from_json(opened, first, doc_folder());
    EXPECT_TRUE(load_messages.empty()) << ::testing::PrintToString(load_messages);
    const json second = scene_mesh_to_json(opened, doc_folder());
    // Comparing the text is stricter than comparing the JSON values, for which 1 and 1.0 are
    // equal.
    EXPECT_EQ(second.dump(), first.dump());

    // The matrices are compared with a tolerance, since the product of several float matrices
    // needn't come out identical to the last bit.
    const std::vector<glm::mat4> want = instance_world(m), got = instance_world(opened);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[k][c][r], want[k][c][r], 1e-5f) << "instance " << k;
    EXPECT_EQ(opened.instanceHidden, m.instanceHidden);
    EXPECT_EQ(opened.instanceTexture, m.instanceTexture) << "each part wears the texture it wore";
    EXPECT_EQ(opened.nodeTextures[size_t(group)].tint, brick.tint);
    EXPECT_TRUE(opened.bboxOverrideOn);
    EXPECT_EQ(opened.bboxHi, glm::vec3(4.0f));
    expect_lists_match_tree(opened);
}

TEST_F(MeshEntry, FolderIsClampedIntoTheFolderList) {
    struct Case {
        json folder;
        size_t folders;
        int32_t want;
    };
    // With three folders the valid indices are 0 to 2, so 7 becomes 2 and 1 stays. A negative
    // index becomes -1, meaning no folder, and so does 1 when the list is empty. The null case
    // stands for an entry without the key.
    for (const Case& c : {Case{7, 3, 2}, Case{-5, 3, -1}, Case{1, 0, -1}, Case{1, 3, 1}, Case{json(), 3, -1}}) {
        SCOPED_TRACE(c.folder.dump() + " with " + std::to_string(c.folders));
        // The list has to be filled before the load, because the index is clamped against the
        // folders that exist at that moment.
        scene_folders.assign(c.folders, SceneFolder{"F", -1});
        SceneMesh m = four_parts();
        // A matching count with an empty node list keeps the part handling out of the way.
        json e = {{"nodeCount", 4}, {"nodes", json::array()}};
        if (!c.folder.is_null()) e["folder"] = c.folder;
        scene_mesh_from_json(m, e, doc_folder());
        EXPECT_EQ(m.folder, c.want);
    }
}

TEST_F(MeshEntry, NodeEntriesApplyToTheSavedParts) {
    // Part 3's name no longer matches; an index past the tree and a short
    // "pos" are taken silently; a part the saved tree added is applied
    // without a name check.
    SceneMesh m = four_parts();
    // Describes five nodes for a model of four: 0 holds 1 and 2, and 3 holds the added group 4.
    // Valid indices therefore run from 0 to 4, and the entries for 5 and 99 fall outside.
    const json tree = json::parse(R"({"children": [[1, 2], [], [], [4], []], "groups": ["Added"], "roots": [0, 3]})");
    const json e = {{"nodeCount", 4},
                    {"hierarchy", tree},
                    {"nodes",
                     {node_entry(1, "part 1", {1, 2, 3}), node_entry(2, "part 2", {1, 2}),
                      node_entry(3, "old name", {0, 0, 7}), node_entry(4, "anything", {0, 5, 0}),
                      node_entry(5, "part 5", {9, 9, 9}), node_entry(99, "", {9, 9, 9})}}};
    scene_mesh_from_json(m, e, doc_folder());
    ASSERT_EQ(m.hierarchy.size(), 5u);
    EXPECT_EQ(m.nodeEdits[1].pos, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(m.nodeEdits[2].pos, glm::vec3(0.0f)) << "a vector needs exactly three numbers";
    EXPECT_EQ(m.nodeEdits[3].pos, glm::vec3(0.0f, 0.0f, 7.0f)) << "applied despite the other name";
    EXPECT_EQ(m.nodeEdits[4].pos, glm::vec3(0.0f, 5.0f, 0.0f));
    // The one mismatch is part 3. Node 4 is also named differently, but it lies past the four
    // imported nodes and isn't checked.
    EXPECT_EQ(load_messages, (std::vector<std::string>{"Pump: 1 part name(s) differ from the saved scene"}));
    // Column 3, row 0 is the x offset of instance 1, which is the 1 from the saved position {1, 2,
    // 3}.
    EXPECT_NEAR(m.instanceMatrix[1][3][0], 1.0f, 1e-6f) << "node matrices follow the edits";
    expect_lists_match_tree(m);
}

// The older form is recognised by the absence of "nodes", and its count is that of the instances:
// two here, although the tree has three nodes.
TEST_F(MeshEntry, OlderPartEntriesIndexInstances) {
    // Instance k belongs to tree node k + 1 here: node 0 is a plain group.
    SceneMesh m = make_model({-1, 0, 0}, {false, true, true});
    m.name = "Old";
    // Older entries are checked against the instance names, not those of the tree.
    m.model->nodes[0].name = "part 1";
    m.model->nodes[1].name = "part 2";
    const json e = {{"partCount", 2},
                    {"parts", {node_entry(1, "part 2", {0, 0, 1}), node_entry(0, "renamed", {0, 1, 0})}}};
    // Entry 1 goes to instance 1 and so to node 2, entry 0 to instance 0 and so to node 1. Used
    // directly as node indices, they would have moved nodes 1 and 0. The entries come in reverse
    // order to show that "index" decides, not the position in the list.
    scene_mesh_from_json(m, e, doc_folder());
    EXPECT_EQ(m.nodeEdits[2].pos, glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(m.nodeEdits[1].pos, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(m.nodeEdits[0].pos, glm::vec3(0.0f));
    EXPECT_EQ(load_messages, (std::vector<std::string>{"Old: 1 part name(s) differ from the saved scene"}));
}

TEST_F(MeshEntry, AChangedPartCountIsReportedAndItsPartsAreKeptByTheNextSave) {
    // Six nodes, five imported and the group "G" at index 5, so neither the tree nor the entry for
    // node 5 fits a model of four parts.
    const json tree = json::parse(R"({"children": [[1], [], [], [], [], []], "groups": ["G"], "roots": [0, 5]})");
    const json nodes = json::array({node_entry(1, "part 1", {1, 0, 0}), node_entry(5, "G", {0, 2, 0})});
    // The textures in their written form: a model-wide steel mapping.
    SceneMesh textured = four_parts();
    textured.modelTexture.ref = "media:steel";
    // texture_maps_to_json takes the folder by pointer, so it needs a named string and not the
    // temporary that doc_folder() returns.
    const std::string folder_text = doc_folder();
    const json textures = texture_maps_to_json(textured, &folder_text);
    ASSERT_EQ(textures.size(), 1u);
    // Neither count equals the model's four, so both forms take the path that keeps the part keys,
    // one counted by nodes and one by instances.
    const std::vector<json> saved_forms = {
        {{"nodeCount", 5}, {"nodes", nodes}, {"hierarchy", tree}},  // a file that had five parts
        {{"partCount", 7}, {"parts", nodes}},                       // an older document's form
    };
    for (const json& part_keys : saved_forms) {
        SCOPED_TRACE(part_keys.dump());
        load_messages.clear();
        SceneMesh m = four_parts();
        json e = part_keys;
        e["name"] = "Pump";
        e["trsPos"] = {1, 1, 1};
        e["textures"] = textures;
        scene_mesh_from_json(m, e, doc_folder());
        EXPECT_EQ(load_messages, (std::vector<std::string>{"Pump: part count changed, part edits skipped"}));
        EXPECT_EQ(m.hierarchy.size(), 4u) << "no hierarchy applied";
        EXPECT_EQ(m.nodeEdits[1].pos, glm::vec3(0.0f)) << "no node entry applied";
        // The mismatch concerns the part keys alone; model-wide values are still applied.
        EXPECT_EQ(m.trsPos, glm::vec3(1.0f));
        expect_lists_match_tree(m);

        json back = scene_mesh_to_json(m, doc_folder());
        EXPECT_EQ(back["textures"], textures) << "the textures are still taken";
        for (const char* key : {"hierarchy", "nodeCount", "nodes", "partCount", "parts"}) {
            // Absence matters as much as presence. If a "nodeCount" of 4 and an empty "nodes" were
            // added to the older form, the next load would read the entry as matching and ignore
            // the kept "parts".
            EXPECT_EQ(back.contains(key), part_keys.contains(key)) << key;
            if (part_keys.contains(key)) {
                EXPECT_EQ(back[key], part_keys[key]) << key;
            }
        }
        // Saved again after opening that save: still the same.
        SceneMesh reopened = four_parts();
        scene_mesh_from_json(reopened, back, doc_folder());
        // The second model has to keep the keys from its own load, so this shows that they survive
        // any number of open and save rounds without an edit.
        EXPECT_EQ(scene_mesh_to_json(reopened, doc_folder()), back);

        // Once the user edits a part, the model's own parts are written.
        m.nodeEdits[2].pos = glm::vec3(0.0f, 0.0f, 1.0f);
        // The changed position gives another fingerprint, so the writer drops the kept keys and
        // describes the four parts the model has. Its tree is still the imported one, hence no
        // "hierarchy", and just part 2 has an edit to list.
        back = scene_mesh_to_json(m, doc_folder());
        EXPECT_EQ(back["nodeCount"], 4);
        EXPECT_FALSE(back.contains("hierarchy"));
        EXPECT_FALSE(back.contains("parts"));
        ASSERT_EQ(back["nodes"].size(), 1u);
        EXPECT_EQ(back["nodes"][0]["index"], 2);
    }
}

// With no "nodes" the reader looks for "partCount", finds none and takes 0, which differs from the
// model's four instances. There are no part lists in the entry either, so no text is kept and the
// next save writes the current parts.
TEST_F(MeshEntry, AnEntryWithoutPartKeysCountsAsChanged) {
    SceneMesh m = four_parts();
    scene_mesh_from_json(m, json{{"textures", json::array()}}, doc_folder());
    EXPECT_EQ(load_messages, (std::vector<std::string>{"Pump: part count changed, part edits skipped"}));
    const json back = scene_mesh_to_json(m, doc_folder());
    EXPECT_EQ(back["nodeCount"], 4) << "nothing was saved to keep";
    EXPECT_EQ(back["nodes"], json::array());
}

// The tree is refused because it lists root 0 twice and has no child lists for the four parts. The
// model must then keep its own tree, against which the node entries are still valid.
TEST_F(MeshEntry, ARejectedHierarchyIsReportedAndTheNodeEditsStillApply) {
    SceneMesh m = four_parts();
    const json e = {{"nodeCount", 4},
                    {"hierarchy", {{"children", json::array()}, {"roots", {0, 0}}}},
                    {"nodes", {node_entry(2, "part 2", {0, 3, 0})}}};
    scene_mesh_from_json(m, e, doc_folder());
    EXPECT_EQ(load_messages, (std::vector<std::string>{"Pump: hierarchy could not be restored"}));
    EXPECT_EQ(m.nodeEdits[2].pos, glm::vec3(0.0f, 3.0f, 0.0f));
    EXPECT_EQ(m.hierarchy.size(), 4u);
}

TEST_F(MeshEntry, OptionalKeysAreWrittenOnlyWhenSetAndReadBackAsDefaults) {
    SceneMesh m = four_parts();
    m.nodeHidden[1] = 1;                                 // hidden with an identity edit: written
    m.nodeEdits[2].pivotOffset = glm::vec3(0.0f, 1.0f, 0.0f);  // only the pivot moved: written
    m.hierarchy[3].name = "Renamed";
    json e = scene_mesh_to_json(m, doc_folder());
    EXPECT_FALSE(e.contains("pivot"));
    EXPECT_FALSE(e.contains("bboxOverride"));
    // Renaming part 3 adds no entry here: the new name belongs to the tree and is saved under
    // "hierarchy", keyed by the node's index.
    ASSERT_EQ(e["nodes"].size(), 2u);
    // The whole object is compared, so this also shows that a part without a pivot offset gets no
    // "pivot" key.
    EXPECT_EQ(e["nodes"][0], json::parse(R"({"hidden": true, "index": 1, "name": "part 1", "pos": [0.0, 0.0, 0.0],
                                             "rot": [0.0, 0.0, 0.0], "scale": [1.0, 1.0, 1.0]})"));
    EXPECT_EQ(e["nodes"][1]["pivot"], json::parse("[0.0, 1.0, 0.0]"));
    EXPECT_EQ(e["hierarchy"]["names"], json::parse(R"({"3": "Renamed"})"));

    // Read over a model with a pivot and an override of its own: the keys
    // the entry lacks switch them off, and the stored box stays.
    SceneMesh other = four_parts();
    other.pivot = glm::vec3(1.0f);
    other.bboxOverrideOn = true;
    other.bboxHi = glm::vec3(3.0f);
    // The target starts with values of its own on purpose. On a fresh model an ignored key and a
    // key reset to its default would look the same.
    scene_mesh_from_json(other, e, doc_folder());
    EXPECT_EQ(other.pivot, glm::vec3(0.0f));
    EXPECT_FALSE(other.bboxOverrideOn);
    EXPECT_EQ(other.bboxHi, glm::vec3(3.0f));
    EXPECT_EQ(other.hierarchy[3].name, "Renamed");
    EXPECT_EQ(other.nodeHidden[1], 1);
    EXPECT_EQ(other.nodeEdits[2].pivotOffset, glm::vec3(0.0f, 1.0f, 0.0f));

    json box = e;
    // Gives just one corner: the override is switched on, "hi" is taken and the missing "lo" reads
    // as zero.
    box["bboxOverride"] = json::parse(R"({"hi": [1, 2, 3]})");
    scene_mesh_from_json(other, box, doc_folder());
    EXPECT_TRUE(other.bboxOverrideOn);
    EXPECT_EQ(other.bboxLo, glm::vec3(0.0f));
    EXPECT_EQ(other.bboxHi, glm::vec3(1.0f, 2.0f, 3.0f));
}

// Each case pairs a damaged entry with the start of the message it must raise, which includes the
// path to the bad value. In the case with both "partCount" and "parts", the error expected is the
// one for the list, so true passes as a count.
TEST_F(MeshEntry, WronglyTypedValuesRaiseBeforeTheModelChanges) {
    const std::vector<std::pair<json, std::string>> cases = {
        {json::parse(R"({"name": 5})"), "name: expected text, found a number"},
        {json::parse(R"({"bboxOverride": [0, 1]})"), "bboxOverride: expected an object"},
        {json::parse(R"({"bboxOverride": {"lo": [0, "1", 2]}})"), "bboxOverride.lo[1]: expected a number"},
        {json::parse(R"({"nodeCount": "4"})"), "nodeCount: expected a number, found text"},
        {json::parse(R"({"partCount": true, "parts": 3})"), "parts: expected an array"},
        {json::parse(R"({"nodes": [{"index": 1}, 7]})"), "nodes[1]: expected an object"},
        {json::parse(R"({"nodes": [{"index": "1"}]})"), "nodes[0].index: expected a number, found text"},
        {json::parse(R"({"nodes": [{"index": 1, "name": 3}]})"), "nodes[0].name: expected text"},
        {json::parse(R"({"parts": [{"scale": [1, null, 1]}]})"), "parts[0].scale[1]: expected a number"},
    };
    for (const auto& [entry, where] : cases) {
        SCOPED_TRACE(entry.dump());
        SceneMesh m = four_parts();
        json e = entry;
        e["trsPos"] = {1, 2, 3};  // read before the bad key would be, if it were read in order
        // Written out with try and catch because the message is examined too. A load that raises
        // nothing is recorded as a failure, and the checks after the block still run.
        try {
            scene_mesh_from_json(m, e, doc_folder());
            ADD_FAILURE() << "no error raised";
        } catch (const DocumentValueError& err) {
            // rfind with position 0 can match only at the very start, so this tests for a prefix
            // and leaves the rest of the wording free.
            EXPECT_EQ(std::string(err.what()).rfind(where, 0), 0u) << err.what();
        }
        // Position, name and messages must be as before the call, which holds because the whole
        // entry is checked before the first assignment.
        EXPECT_EQ(m.trsPos, glm::vec3(0.0f));
        EXPECT_EQ(m.name, "Pump");
        EXPECT_TRUE(load_messages.empty());
    }
}

TEST_F(MeshEntry, PerNodeListsKeepTheTreesLength) {
    // Whatever an entry holds, every per-node list ends as long as the tree,
    // also over a record whose lists were out of step to begin with.
    const json tree = json::parse(R"({"children": [[1, 2], [], [], [4], [5], []], "groups": ["A", {"inst": 3}],
                                      "roots": [0, 3]})");
    // The first case grows the tree from four nodes to six, adding a group and a further use of
    // instance 3, and its node entry addresses the last of them. The other cases leave the tree at
    // four, through a count that doesn't match or through the older form.
    const std::vector<json> entries = {
        json{{"nodeCount", 4}, {"hierarchy", tree}, {"nodes", {node_entry(5, "B", {1, 1, 1})}}},
        json{{"nodeCount", 4}, {"hierarchy", nullptr}},
        json{{"nodeCount", 4}, {"hierarchy", {{"roots", {7}}}}},
        json{{"nodeCount", 9}, {"hierarchy", tree}},
        json{{"partCount", 4}, {"parts", {node_entry(3, "x", {1, 1, 1})}}},
    };
    for (const json& e : entries) {
        SCOPED_TRACE(e.dump());
        SceneMesh m = four_parts();
        // One list is made too short and one too long for the four nodes, so the reader has to
        // both extend and cut. It does so before it compares the counts, which is why the lengths
        // also come right when no part edit is applied.
        m.nodeTextures.resize(2);
        m.nodeLocked.resize(6, 1);
        scene_mesh_from_json(m, e, doc_folder());
        expect_lists_match_tree(m);
    }
}
