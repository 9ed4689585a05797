// The scene package: the host's asset list and rewritten references, the
// guest's checks of what the host sent, its cache and the document it writes.

#include "collab/scene_package.h"

#include <filesystem>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/session.h"
#include "document/document.h"
#include "platform/paths.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The package functions read and write the global session, role and cloud list, so each test
// starts from a fresh session and clears what it leaves behind. The scene id is fixed to make the
// name of the guest's document predictable.
class ScenePackage : public ::testing::Test {
protected:
    void SetUp() override {
        session_role = SessionRecord{};
        collab_session = CollabSession{};
        collab_session.scene_file_id = "0123456789abcdef";
    }
    void TearDown() override {
        session_role = SessionRecord{};
        collab_session = CollabSession{};
        scene_clouds.clear();
    }
    // Leaving the session resets the role, so a test that expects several refusals calls this
    // before each one.
    void be_guest() {
        session_role.role = role_guest;
        collab_session.join_state = join_connecting;
    }
    static void write_bytes(const fs::path& p, size_t n) {
        fs::create_directories(p.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the full size is on
        // disk when the caller goes on.
        std::ofstream(p, std::ios::binary) << std::string(n, 'z');
    }
    TempDir dir{"scene_package"};
};

TEST_F(ScenePackage, TheAssetKeyIsFnv1aOfPathSizeAndTime) {
    // The hashed text is "/data/scan.ply|1234|-5". A literal result pins the format: any change to
    // it would give every cached file a new key.
    EXPECT_EQ(session_asset_key("/data/scan.ply", 1234, -5), "4522259430805305645");
    EXPECT_NE(session_asset_key("/data/scan.ply", 1234, -4), session_asset_key("/data/scan.ply", 1234, -5));
}

TEST_F(ScenePackage, OnlyRegularFilesBecomeNumberedAssets) {
    const fs::path file = dir.path / "scan.ply";
    write_bytes(file, 10);
    fs::create_directories(dir.path / "tiles");
    json assets = json::array();
    json a{{"absPath", file.string()}, {"path", "scan.ply"}};
    json folder{{"absPath", (dir.path / "tiles").string()}, {"path", "tiles"}};
    json gone{{"absPath", (dir.path / "gone.ply").string()}};
    json none{{"name", "primitive"}};
    // Pointers are used because the call rewrites the object in place, and the checks below read
    // the originals.
    for (json* o : {&a, &folder, &gone, &none}) add_session_asset(assets, *o);
    // The object has to be replaced first: after the first call its absPath is "asset:0", which
    // names no file and would be skipped.
    add_session_asset(assets, a = json{{"absPath", file.string()}});  // the same file named twice
    ASSERT_EQ(assets.size(), 2u);
    // The time is converted just as the key function does it, so the expected key can be built
    // here.
    const int64_t mtime = int64_t(fs::last_write_time(file).time_since_epoch().count());
    EXPECT_EQ(assets[0], json({{"id", 0}, {"key", session_asset_key(file.string(), 10, mtime)}, {"name", "scan.ply"}, {"size", 10}}));
    EXPECT_EQ(assets[1]["id"], 1);
    EXPECT_EQ(assets[1]["key"], assets[0]["key"]);
    EXPECT_EQ(a, json({{"absPath", "asset:1"}, {"path", "asset:1"}}));
    EXPECT_EQ(folder["path"], "tiles");  // a folder cannot go as one file: left as it was
    // Still only absPath: a file that does not exist is skipped without gaining a "path".
    EXPECT_EQ(gone.size(), 1u);
    EXPECT_EQ(collab_session.asset_paths, (std::vector<std::string>{file.string(), file.string()}));
}

// A glTF model's buffer and images named by relative uri go with it into
// one cache folder; what lies outside the model's folder, data uris and
// missing files do not.
TEST_F(ScenePackage, AGltfModelTakesTheFilesItNamesInsideItsFolder) {
    const fs::path model = dir.path / "site" / "plant.gltf";
    write_bytes(dir.path / "site" / "plant.bin", 24);
    write_bytes(dir.path / "site" / "tex" / "skin a.png", 8);
    write_bytes(dir.path / "outside.png", 8);
    // The link's name passes the check on names, since it lies in the model's folder; only
    // following it shows that it leads outside.
    fs::create_symlink(dir.path / "outside.png", dir.path / "site" / "link.png");
    // Of the eight uris two make an asset, which with the model gives three. "plant.bin" appears
    // both as a buffer and as an image and must count once, and "skin%20a.png" has to be decoded
    // to find the file.
    const json gltf{{"asset", {{"version", "2.0"}}},
                    {"buffers", json::array({{{"uri", "plant.bin"}, {"byteLength", 24}},
                                             {{"uri", "data:application/octet-stream;base64,AA=="}}})},
                    {"images", json::array({{{"uri", "tex/skin%20a.png"}}, {{"uri", "../outside.png"}},
                                            {{"uri", (dir.path / "outside.png").string()}}, {{"uri", "gone.png"}},
                                            {{"uri", "link.png"}},
                                            {{"uri", "plant.bin"}}})}};
    std::ofstream(model) << gltf.dump();
    json assets = json::array();
    json entry{{"absPath", model.string()}, {"path", "site/plant.gltf"}};
    add_session_asset(assets, entry);
    ASSERT_EQ(assets.size(), 3u) << assets;
    EXPECT_EQ(entry["absPath"], "asset:0");
    EXPECT_EQ(assets[0]["name"], "plant.gltf");
    EXPECT_EQ(assets[1]["name"], "plant.bin");
    EXPECT_EQ(assets[1]["size"], 24);
    EXPECT_EQ(assets[2]["name"], "tex/skin a.png");
    // An equal key means the same cache folder, and there the relative uris inside the model still
    // lead to its files.
    EXPECT_EQ(assets[1]["key"], assets[0]["key"]);
    EXPECT_EQ(assets[2]["key"], assets[0]["key"]);
    EXPECT_EQ(collab_session.asset_paths,
              (std::vector<std::string>{model.string(), (dir.path / "site" / "plant.bin").string(),
                                        (dir.path / "site" / "tex" / "skin a.png").string()}));
    // A changed buffer changes the folder's key, so a guest fetches it again.
    const std::string key = assets[0]["key"];
    // One byte more changes the size, so the key differs even if the file time is too coarse to
    // show a second write.
    write_bytes(dir.path / "site" / "plant.bin", 25);
    json again = json::array();
    // A new object is needed because the first call rewrote entry. asset_paths was not cleared
    // either, so numbering goes on at 3 and only the keys are compared.
    json entry2{{"absPath", model.string()}};
    add_session_asset(again, entry2);
    EXPECT_NE(again[0]["key"], key);
}

TEST_F(ScenePackage, AssetNamesThatLeaveTheCacheEndTheJoinBeforeAnythingIsWritten) {
    const fs::path data = app_data_dir();
    // The names cover a climb at the start and in the middle, single dots, empty parts at the
    // front, middle and end, a backslash, a drive-like colon and the empty name. The key is valid
    // throughout, so only the name can cause the refusal.
    for (const char* name : {"../x", "a/../b", "a/./b", "a//b", "/x", "a/", "a\\b", ".", "..", "", "c:d"}) {
        be_guest();
        SessionDownload d;
        d.name = name;
        d.key = "123";
        d.size = 4;
        receive_session_scene(json::object(), {}, {d});
        EXPECT_EQ(session_role.role, role_none) << name;
        EXPECT_EQ(collab_session.status_text, kDownloadFailed) << name;
    }
    // Here the name is valid and the key is at fault: it must be digits only, so "abc" is refused
    // although it would make a harmless folder name.
    for (const char* key : {"../k", "1/2", "", "abc"}) {
        be_guest();
        SessionDownload d;
        d.name = "x";
        d.key = key;
        receive_session_scene(json::object(), {}, {d});
        EXPECT_EQ(collab_session.status_text, kDownloadFailed) << key;
    }
    EXPECT_FALSE(fs::exists(data / "x"));
    EXPECT_FALSE(fs::exists(data / "session_cache" / "123"));
    // Joined to the cache folder, the key "../k" would have led to a folder beside session_cache.
    EXPECT_FALSE(fs::exists(data / "k"));
}

TEST_F(ScenePackage, AnEmptySceneIsWrittenAndLoadedWithoutAnyDownload) {
    const std::string empty_doc = (dir.path / "empty.korvan").string();
    // Saving the scene while it is empty gives a document in the program's own format, with no
    // file reference in it.
    ASSERT_TRUE(save_scene_file(empty_doc, true));
    be_guest();
    // With nothing to fetch, this one call passes through the download state, writes the document
    // and reaches loading, so no reply from a host is needed.
    receive_session_scene(json::parse(read_text_file(empty_doc)), {}, {});
    EXPECT_EQ(collab_session.join_state, join_loading);
    EXPECT_EQ(collab_session.download_id, -1);
    EXPECT_EQ(collab_session.status_text, "Loading the scene...");
    const std::string path = session_scene_path();
    EXPECT_EQ(fs::path(path).filename(), "session_0123456789abcdef.korvan");
    EXPECT_EQ(fs::path(path).parent_path().filename(), "session_cache");
    EXPECT_TRUE(json::parse(read_text_file(path)).is_object());
}

TEST_F(ScenePackage, ACachedFileOfTheRightSizeIsNotFetchedAgain) {
    be_guest();
    const fs::path cache = session_folder("session_cache");
    // The first file has the announced 5 bytes. The second has 3 where 9 are announced, as a
    // partial file would, and must be fetched again.
    write_bytes(cache / "77" / "kept.ply", 5);
    write_bytes(cache / "78" / "stale.ply", 3);
    SessionDownload kept, stale;
    kept.id = 0, kept.name = "kept.ply", kept.key = "77", kept.size = 5;
    stale.id = 1, stale.name = "stale.ply", stale.key = "78", stale.size = 9;
    receive_session_scene(json::object(), {}, {kept, stale});
    ASSERT_EQ(collab_session.downloads.size(), 2u);
    EXPECT_TRUE(collab_session.downloads[0].done);
    EXPECT_FALSE(collab_session.downloads[1].done);
    // The first request is already for id 1, because the cached file is stepped over. No data
    // arrives in this test, so the join stays in the download state.
    EXPECT_EQ(collab_session.download_id, 1);
    EXPECT_EQ(collab_session.join_state, join_downloading);
    EXPECT_EQ(collab_session.status_text, "Downloading stale.ply");
    EXPECT_EQ(collab_session.downloads[1].dest, (cache / "78" / "stale.ply").string());
}

TEST_F(ScenePackage, NoFileTheHostNamedSurvivesInTheGuestsDocument) {
    // The host's files really exist here, so a reference to them can only disappear because the
    // guest rewrote it, not because the file was not found.
    const fs::path host_scan = dir.path / "host" / "scan.ply", host_image = dir.path / "host" / "wall.png";
    write_bytes(host_scan, 8);
    write_bytes(host_image, 8);
    be_guest();
    const fs::path cache = session_folder("session_cache");
    // The one asset is already in the cache at its announced size, which lets the join run to the
    // written document without a connection.
    write_bytes(cache / "5" / "part.glb", 4);
    SessionDownload d;
    d.id = 0, d.name = "part.glb", d.key = "5", d.size = 4;
    // Each way a reference can arrive is here: a plain host path, a known asset, an unknown
    // number, a mesh with only "path", a media ref to a host file and a library ref. The texture
    // entries 5 and {"node": 1} have no "tex" and must pass through unchanged.
    const json doc = {
        {"clouds", json::array({{{"absPath", host_scan.string()}, {"path", "../host/scan.ply"}, {"name", "scan"}}})},
        {"meshes", json::array({{{"absPath", "asset:0"},
                                 {"path", "asset:0"},
                                 {"textures", json::array({5, {{"node", 1}},
                                                           {{"tex", {{"absPath", host_image.string()},
                                                                     {"path", "wall.png"},
                                                                     {"ref", host_image.string()}}}}})}},
                                {{"absPath", "asset:9"}, {"path", "asset:9"}},
                                {{"path", host_scan.string()}}})},
        {"environment", {{"sky", {{"ref", "media:clear"}}}}}};
    receive_session_scene(doc, {}, {d});
    ASSERT_EQ(collab_session.join_state, join_loading);
    const std::string text = read_text_file(session_scene_path());
    // The raw text is searched, so a host path left in any field is caught, not only in the fields
    // checked below.
    EXPECT_EQ(text.find(host_scan.string()), std::string::npos) << text;
    EXPECT_EQ(text.find(host_image.string()), std::string::npos) << text;
    const json written = json::parse(text);
    EXPECT_EQ(written["clouds"][0]["absPath"], "");
    EXPECT_EQ(written["clouds"][0]["path"], "not-sent/scan.ply");
    EXPECT_EQ(written["meshes"][0]["absPath"], (cache / "5" / "part.glb").string());
    EXPECT_EQ(written["meshes"][0]["path"], (cache / "5" / "part.glb").string());
    const json& tex = written["meshes"][0]["textures"][2]["tex"];
    EXPECT_EQ(tex["absPath"], "");
    // The ref names a host file, which is neither a library ref nor an entry of this machine's
    // library, so it is emptied.
    EXPECT_EQ(tex["ref"], "");
    EXPECT_EQ(written["meshes"][0]["textures"][0], 5);
    EXPECT_EQ(written["meshes"][1]["absPath"], "");  // an asset number no download has
    // This mesh had no absPath, so the readable name was taken from "path" instead.
    EXPECT_EQ(written["meshes"][2]["path"], "not-sent/scan.ply");
    // The whole object is compared, which also shows that no "path" or "absPath" was added to it.
    EXPECT_EQ(written["environment"]["sky"], json({{"ref", "media:clear"}}));  // the program's own media
}

TEST_F(ScenePackage, CloudFramesCarryLocalChangesIntoTheHostsFrame) {
    SceneCloud c;
    c.matrix = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    scene_clouds = {c};
    const glm::mat4 r = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    set_cloud_placements({r});
    // Nothing has moved since the frames were set, so the cloud's matrix and its inverse cancel
    // and only the host's matrix is left.
    EXPECT_EQ(cloud_world_matrix(0), r);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5)) * c.matrix;
    scene_clouds[0].matrix = moved;
    // The inverse is of the matrix the cloud had when the frames were set, not of the moved one.
    // Only the move of 5 in z remains, and the scale of 2 makes it 10 in the host's frame.
    const glm::mat4 expected = r * moved * glm::inverse(c.matrix);
    const glm::mat4 got = cloud_world_matrix(0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[i][j], expected[i][j], 1e-5f);
    // A cloud added after the frames were set: its own transform.
    scene_clouds.push_back(c);
    // Index 1 lies past both stored lists, so the host matrix and the base are taken as the
    // identity.
    EXPECT_EQ(cloud_world_matrix(1), edit_transform_matrix(c) * c.matrix);
}

}  // namespace
