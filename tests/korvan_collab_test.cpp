// A collaboration session between two korvan processes, in a network
// namespace of this test's own under the test display: a host with a scan
// and a model, a guest that joins, downloads and saves what it received, and
// a guest with the wrong code. Needs the right to make a network namespace
// (root); skipped without it.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_run.h"
#include "tests/support/editing_fixture_gltf.h"
#include "tests/support/full_scene_document.h"
#include "tests/support/own_network.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool in_own_network = false;

struct OwnNetwork : ::testing::Environment {
    void SetUp() override { in_own_network = enter_own_network(); }
};
[[maybe_unused]] ::testing::Environment* const own_network = ::testing::AddGlobalTestEnvironment(new OwnNetwork);

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A run of korvan that only makes the test's document is judged by the
// document it saved. Under the sanitizers the leak checker's own exit-time
// crash ("Tracer caught signal") now and then ends such a run with 1 after
// the save; any other ending fails the test.
// Its lines are on its output or, with the log forced, in its log file.
testing::AssertionResult fixture_saved(const ChildResult& made, const fs::path& data) {
    const std::string said =
        made.out + made.err + read_text_file((data / "KORVAN" / "logs" / "korvan.log").string());
    if ((made.exit_code == 0 || contains(said, "Tracer caught signal")) && contains(said, "[scene] --save-scene wrote "))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "exit " << made.exit_code << "\n" << said;
}

// A written glTF file and its buffer as one GLB file beside them, so that
// the model is one file; doc may change the glTF's JSON first.
std::string glb_of_fixture(const fs::path& dir, const std::string& gltf, const std::string& stem,
                           const std::function<void(json&)>& change = {}) {
    json doc = json::parse(read_text_file(gltf));
    if (change) change(doc);
    std::string bin = read_text_file((dir / (stem + ".bin")).string());
    doc["buffers"][0].erase("uri");
    std::string text = doc.dump();
    while (text.size() % 4) text.push_back(' ');
    while (bin.size() % 4) bin.push_back('\0');
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
    };
    std::string glb = "glTF";
    u32(glb, 2);
    u32(glb, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    u32(glb, uint32_t(text.size()));
    glb += "JSON" + text;
    u32(glb, uint32_t(bin.size()));
    glb += std::string("BIN\0", 4) + bin;
    const fs::path path = dir / (stem + ".glb");
    std::ofstream(path, std::ios::binary) << glb;
    fs::remove(gltf);
    fs::remove(dir / (stem + ".bin"));
    return path.string();
}

// The flat fixture model as one GLB file.
std::string write_fixture_glb(const fs::path& dir) {
    return glb_of_fixture(dir, write_flat_fixture_gltf(dir.string(), "block"), "block");
}

// Waits until the log file holds the line; its text so far.
std::string wait_for_log(const fs::path& log, const std::string& line, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        text = fs::exists(log) ? read_text_file(log.string()) : std::string();
        if (contains(text, line)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return text;
}

// A host serving the document site, and a guest that joins, saves what it
// received and ends; the host is stopped then. The guest's run, its saved
// copy (not an object when it saved none) and the host's log.
struct GuestCopy {
    ChildResult guest;
    json received;
    std::string host_log;
};

GuestCopy copy_received_by_guest(const std::string& site, const fs::path& host_data, const fs::path& guest_data) {
    GuestCopy c;
    ChildProcess host({KORVAN_EXE, "--lan-loopback", "--host-session", "Review", "--session-code", "ABCD",
                       "--quit-after", "90", site},
                      {{"LOCALAPPDATA", host_data.string()}, {"KORVAN_FORCE_LOG", "1"}});
    const fs::path log = host_data / "KORVAN" / "logs" / "korvan.log";
    const std::string hosting = "[collab] hosting \"Review\" port 47800\n";
    if (contains(wait_for_log(log, hosting, 60.0), hosting)) {
        const std::string copy = (guest_data / "received.korvan").string();
        c.guest = run_child({KORVAN_EXE, "--lan-loopback", "--join", "127.0.0.1", "--session-code", "ABCD", "--name",
                             "G", "--save-scene", copy},
                            {{"LOCALAPPDATA", guest_data.string()}}, 90.0);
        EXPECT_EQ(c.guest.exit_code, 0) << c.guest.out << c.guest.err;
        c.received = json::parse(fs::exists(copy) ? read_text_file(copy) : std::string(), nullptr, false);
    } else {
        ADD_FAILURE() << "the host never served the session";
    }
    ::kill(host.pid(), SIGTERM);
    host.wait(20.0);
    c.host_log = read_text_file(log.string());
    return c;
}

// The entries of a list without the members that name files, which differ
// between the copies by design.
json without_paths(json list) {
    if (list.is_object()) list = json::array({list});
    for (json& e : list) {
        e.erase("absPath");
        e.erase("path");
    }
    return list;
}

TEST(KorvanCollab, AGuestJoinsDownloadsTheSceneAndGoesLive) {
    if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir site_dir("collab_site"), host_data("collab_host"), guest_data("collab_guest"), wrong_data("collab_wrong");
    const std::string scan = (site_dir.path / "scan.ply").string();
    ASSERT_EQ(save_ply(scan, splat_grid(6, 0.2f, glm::vec3(0.8f, 0.3f, 0.1f)), PointMask{}, glm::dvec3(0.0)), 36);
    const std::string model = write_fixture_glb(site_dir.path);
    const std::string site = (site_dir.path / "site.korvan").string();
    const EnvChanges host_env{{"LOCALAPPDATA", host_data.path.string()}};
    ChildResult made = run_child({KORVAN_EXE, scan, model, "--save-scene", site}, host_env, 60.0);
    ASSERT_TRUE(fixture_saved(made, host_data.path));

    // The host logs to its log file, which the test reads while it runs.
    EnvChanges logged_env = host_env;
    logged_env.push_back({"KORVAN_FORCE_LOG", "1"});
    ChildProcess host({KORVAN_EXE, "--lan-loopback", "--host-session", "Review", "--session-code", "ABCD",
                       "--quit-after", "90", site},
                      logged_env);
    const fs::path host_log = host_data.path / "KORVAN" / "logs" / "korvan.log";
    const std::string hosting = "[collab] hosting \"Review\" port 47800\n";
    ASSERT_TRUE(contains(wait_for_log(host_log, hosting, 60.0), hosting)) << read_text_file(host_log.string());

    const std::string copy = (guest_data.path / "received.korvan").string();
    ChildResult guest = run_child({KORVAN_EXE, "--lan-loopback", "--join", "127.0.0.1", "--session-code", "ABCD",
                                   "--name", "G", "--save-scene", copy},
                                  {{"LOCALAPPDATA", guest_data.path.string()}}, 90.0);
    EXPECT_EQ(guest.exit_code, 0) << guest.out << guest.err;
    EXPECT_TRUE(contains(guest.out, "[collab] live in \"Review\" as G (id 2)\n")) << guest.out;
    ChildResult wrong = run_child({KORVAN_EXE, "--lan-loopback", "--join", "127.0.0.1", "--session-code", "WXYZ",
                                   "--name", "W", "--save-scene", (wrong_data.path / "w.korvan").string()},
                                  {{"LOCALAPPDATA", wrong_data.path.string()}}, 90.0);
    EXPECT_TRUE(contains(wrong.out, "[collab] Could not join: wrong session code\n")) << wrong.out;

    wait_for_log(host_log, "[collab] G left", 10.0);
    ::kill(host.pid(), SIGTERM);
    ChildResult hosted = host.wait(20.0);
    hosted.out += read_text_file(host_log.string());
    EXPECT_TRUE(contains(hosted.out, "[collab] G joined (2 assets)\n")) << hosted.out;
    EXPECT_TRUE(contains(hosted.out, "[collab] G is live\n")) << hosted.out;
    EXPECT_FALSE(contains(hosted.out, "[collab] W joined")) << hosted.out;
    for (const ChildResult* r : std::initializer_list<const ChildResult*>{&hosted, &guest, &wrong}) {
        EXPECT_FALSE(contains(r->out, "ABCD")) << r->out;
        EXPECT_FALSE(contains(r->err, "ABCD")) << r->err;
    }

    // The guest's copy holds the host's clouds and models, placed alike.
    const json original = json::parse(read_text_file(site), nullptr, false);
    const json received = json::parse(read_text_file(copy), nullptr, false);
    ASSERT_TRUE(original.is_object());
    ASSERT_TRUE(received.is_object()) << "the guest saved no scene";
    ASSERT_EQ(received["clouds"].size(), 1u);
    ASSERT_EQ(received["meshes"].size(), 1u);
    EXPECT_EQ(without_paths(received["clouds"]), without_paths(original["clouds"]));
    EXPECT_EQ(without_paths(received["meshes"]), without_paths(original["meshes"]));
    // Its files came from the host into the guest's cache.
    const std::string cache = (guest_data.path / "KORVAN" / "session_cache").string();
    EXPECT_TRUE(received["clouds"][0]["absPath"].get<std::string>().starts_with(cache)) << received["clouds"];
    EXPECT_TRUE(received["meshes"][0]["absPath"].get<std::string>().starts_with(cache)) << received["meshes"];
    for (const auto& e : fs::recursive_directory_iterator(guest_data.path))
        EXPECT_FALSE(contains(e.path().string(), "ABCD")) << e.path();
    for (const auto& e : fs::recursive_directory_iterator(host_data.path))
        EXPECT_FALSE(contains(e.path().string(), "ABCD")) << e.path();
}

// The editing fixture as one GLB file, three parts renamed to the names the
// test edits look for.
std::string write_test_edit_model(const fs::path& dir) {
    return glb_of_fixture(dir, write_editing_fixture_gltf(dir.string(), "plant"), "plant", [](json& doc) {
        const std::map<std::string, std::string> renamed{
            {"Rotor", "SHAFT"}, {"Base_Plate", "PUMP BASE"}, {"Stator", "HOUSE BEARING"}};
        for (json& node : doc["nodes"]) {
            const auto found = renamed.find(node.value("name", ""));
            if (found != renamed.end()) node["name"] = found->second;
        }
    });
}

TEST(KorvanCollab, AGuestsEditsReachTheHostsSavedScene) {
    if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir site_dir("collab_edit_site"), host_data("collab_edit_host"), guest_data("collab_edit_guest");
    const std::string scan = (site_dir.path / "scan.ply").string();
    ASSERT_EQ(save_ply(scan, splat_grid(6, 0.2f, glm::vec3(0.8f, 0.3f, 0.1f)), PointMask{}, glm::dvec3(0.0)), 36);
    const std::string model = write_test_edit_model(site_dir.path);
    const std::string site = (site_dir.path / "site.korvan").string();
    const EnvChanges host_env{{"LOCALAPPDATA", host_data.path.string()}, {"KORVAN_FORCE_LOG", "1"}};
    ChildResult made = run_child({KORVAN_EXE, scan, model, "--save-scene", site}, host_env, 60.0);
    ASSERT_TRUE(fixture_saved(made, host_data.path));

    // The host runs as a desktop copy does. The guest makes its edits 3 s
    // after it is in sync and leaves once they are out; the host has them
    // all when it logs the guest's leaving, since a connection's messages
    // arrive in order. Stopped then, the host keeps them in its autosave.
    ChildProcess host({KORVAN_EXE, "--lan-loopback", "--host-session", "Review", "--session-code", "ABCD", site},
                      host_env);
    const fs::path host_log = host_data.path / "KORVAN" / "logs" / "korvan.log";
    const std::string hosting = "[collab] hosting \"Review\" port 47800\n";
    ASSERT_TRUE(contains(wait_for_log(host_log, hosting, 60.0), hosting)) << read_text_file(host_log.string());
    // Meanwhile a stranger who never sends the code connects, and connects
    // again each time the host closes it, for 15 s: it reads nothing.
    std::string stranger_read;
    int stranger_handshakes = 0;
    std::thread stranger([&] {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
            const ChildResult r =
                run_child({"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:47800", "-quiet", "-ign_eof"}, {}, 20.0);
            stranger_read += r.out;
            if (contains(r.err, "depth=0")) ++stranger_handshakes;
        }
    });
    ChildResult guest = run_child({KORVAN_EXE, "--lan-loopback", "--join", "127.0.0.1", "--session-code", "ABCD",
                                   "--name", "G", "--collab-test-edits"},
                                  {{"LOCALAPPDATA", guest_data.path.string()}, {"KORVAN_FORCE_LOG", "1"}}, 120.0);
    guest.out += read_text_file((guest_data.path / "KORVAN" / "logs" / "korvan.log").string());
    stranger.join();
    EXPECT_EQ(stranger_read, "") << "a connection without the code heard the session";
    EXPECT_GE(stranger_handshakes, 2) << "the stranger never got through the handshake";
    EXPECT_EQ(guest.exit_code, 0) << guest.out << guest.err;
    EXPECT_TRUE(contains(guest.out, "[collab] in sync (")) << guest.out;
    EXPECT_TRUE(contains(guest.out, "[collab] test edits made\n")) << guest.out;
    EXPECT_FALSE(contains(guest.out, "[collab] dropped")) << guest.out;
    const std::string left = "[collab] G left\n";
    EXPECT_TRUE(contains(wait_for_log(host_log, left, 60.0), left)) << read_text_file(host_log.string());
    kill(host.pid(), SIGTERM);
    ChildResult hosted = host.wait(60.0);
    hosted.out += read_text_file(host_log.string());
    EXPECT_EQ(hosted.exit_code, 0) << hosted.out << hosted.err;
    EXPECT_FALSE(contains(hosted.out, "[collab] dropped")) << hosted.out;

    std::string saved;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(host_data.path / "KORVAN" / "autosave", ec))
        if (e.path().extension() == ".korvan") saved = e.path().string();
    const json doc = json::parse(fs::exists(saved) ? read_text_file(saved) : std::string(), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "the host kept no autosave\n" << hosted.out;
    ASSERT_EQ(doc["meshes"].size(), 1u);
    std::map<std::string, json> parts;
    for (const json& n : doc["meshes"][0]["nodes"]) parts[n.value("name", "")] = n;
    ASSERT_EQ(parts.count("SHAFT"), 1u) << doc["meshes"][0]["nodes"];
    EXPECT_EQ(parts["SHAFT"]["pos"], json::parse("[0.0,0.0,2.5]"));
    EXPECT_EQ(parts["SHAFT"]["rot"], json::parse("[0.0,0.0,30.0]"));
    ASSERT_EQ(parts.count("PUMP BASE"), 1u) << doc["meshes"][0]["nodes"];
    EXPECT_EQ(parts["PUMP BASE"]["hidden"], true);
    ASSERT_EQ(doc["measurements"].size(), 1u) << doc["measurements"];
    EXPECT_NEAR(doc["measurements"][0].value("value", 0.0), 5.0, 1e-4);
    ASSERT_EQ(doc["views"].size(), 1u) << doc["views"];
    EXPECT_EQ(doc["views"][0]["name"], "From the host");
    EXPECT_EQ(doc["section"]["on"], true);
    EXPECT_EQ(doc["section"]["normal"], json::parse("[1.0,0.0,0.0]"));
    EXPECT_NEAR(doc["section"].value("d", 0.0), 13.7, 1e-4);
    EXPECT_TRUE(contains(doc.dump(), "\"Host issue\"")) << doc.dump();
}

}  // namespace

namespace {

// The shapes made in korvan and a model placed above the scan reach the
// guest with the scene it receives.
TEST(KorvanCollab, AGuestReceivesTheShapesAndTheModelsPlacement) {
    if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir site_dir("collab_shape_site"), host_data("collab_shape_host"), guest_data("collab_shape_guest");
    const std::string scan = (site_dir.path / "scan.ply").string();
    ASSERT_EQ(save_ply(scan, splat_grid(6, 0.2f, glm::vec3(0.8f, 0.3f, 0.1f)), PointMask{}, glm::dvec3(0.0)), 36);
    const std::string model = write_fixture_glb(site_dir.path);
    const std::string made_site = (site_dir.path / "made.korvan").string();
    const EnvChanges host_env{{"LOCALAPPDATA", host_data.path.string()}, {"KORVAN_FORCE_LOG", "1"}};
    ChildResult made = run_child({KORVAN_EXE, scan, model, "--save-scene", made_site}, host_env, 60.0);
    ASSERT_TRUE(fixture_saved(made, host_data.path));
    json doc = json::parse(read_text_file(made_site));
    doc["meshes"][0]["trsPos"] = {0.0, 0.0, 2.0};
    doc["meshes"].push_back(json::parse(R"({"name": "Tank", "nodeCount": 1, "nodes": [], "trsPos": [1.0, 0.0, 0.0],
        "primitive": {"kind": "cylinder", "params": [0.5, 1.0, 0.0], "sides": 24}})"));
    const std::string site = (site_dir.path / "site.korvan").string();
    std::ofstream(site) << doc.dump(2);

    const GuestCopy c = copy_received_by_guest(site, host_data.path, guest_data.path);
    const ChildResult& guest = c.guest;
    const json& received = c.received;

    ASSERT_TRUE(received.is_object()) << "the guest saved no scene\n" << guest.out << c.host_log;
    EXPECT_FALSE(contains(guest.out, "added nothing")) << guest.out;
    ASSERT_EQ(received["meshes"].size(), 2u) << received["meshes"];
    EXPECT_EQ(without_paths(received["meshes"][0]), without_paths(doc["meshes"][0]));
    EXPECT_EQ(received["meshes"][1]["name"], "Tank");
    EXPECT_EQ(received["meshes"][1]["primitive"], doc["meshes"][1]["primitive"]);
    EXPECT_EQ(received["meshes"][1]["trsPos"], json::parse("[1.0, 0.0, 0.0]"));
}

// A .gltf model whose buffer lies beside it and whose texture lies in a
// folder below it reaches the guest whole: every file the model names by a
// relative uri inside its folder goes with it; one named outside that folder
// does not, and the guest joins all the same.
TEST(KorvanCollab, AGuestReceivesAGltfModelWithItsBufferAndTexture) {
    if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir site_dir("collab_gltf_site"), host_data("collab_gltf_host"), guest_data("collab_gltf_guest");
    const fs::path model_dir = site_dir.path / "model";
    fs::create_directories(model_dir / "tex");
    const std::string gltf = write_cube_parts_gltf(model_dir.string(), "plant", {{"LID", 0, 0, 0}, {"BASE", 2, 0, 0}});
    static const char png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
        "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\xfc\xcf\xc0\xf0\x1f\x00\x05\x05"
        "\x02\x00\x5f\xc8\xf1\xd2\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    std::ofstream(model_dir / "tex" / "rust skin.png", std::ios::binary).write(png, sizeof png - 1);
    std::ofstream(site_dir.path / "outside.png", std::ios::binary).write(png, sizeof png - 1);
    json g = json::parse(read_text_file(gltf));
    g["images"] = json::array({{{"uri", "tex/rust%20skin.png"}}, {{"uri", "../outside.png"}}});
    g["textures"] = json::array({{{"source", 0}}, {{"source", 1}}});
    g["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}},
                                  {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 1}}}}}}});
    g["meshes"][0]["primitives"][0]["material"] = 0;
    g["meshes"].push_back(g["meshes"][0]);
    g["meshes"][1]["primitives"][0]["material"] = 1;
    g["nodes"][1]["mesh"] = 1;
    std::ofstream(gltf) << g.dump();
    const std::string site = (site_dir.path / "site.korvan").string();
    const EnvChanges host_env{{"LOCALAPPDATA", host_data.path.string()}, {"KORVAN_FORCE_LOG", "1"}};
    ChildResult made = run_child({KORVAN_EXE, gltf, "--save-scene", site}, host_env, 60.0);
    ASSERT_TRUE(fixture_saved(made, host_data.path));
    const json original = json::parse(read_text_file(site), nullptr, false);
    ASSERT_TRUE(original.is_object());

    const GuestCopy c = copy_received_by_guest(site, host_data.path, guest_data.path);
    const ChildResult& guest = c.guest;
    const json& received = c.received;
    EXPECT_TRUE(contains(c.host_log, "[collab] not sent with plant.gltf: ../outside.png"))
        << c.host_log;

    ASSERT_TRUE(received.is_object()) << "the guest saved no scene\n" << guest.out << c.host_log;
    EXPECT_FALSE(contains(guest.out, "problem")) << guest.out;
    // Only the texture outside the model's folder is left out, as the host
    // left it out.
    EXPECT_TRUE(contains(guest.out, "; 1 texture not loaded (outside the model's folder) from: ")) << guest.out;
    EXPECT_FALSE(contains(guest.out, "missing or unreadable")) << guest.out;
    EXPECT_FALSE(contains(guest.out, "rust%20skin.png")) << guest.out;
    ASSERT_EQ(received["meshes"].size(), 1u) << received["meshes"];
    EXPECT_EQ(without_paths(received["meshes"][0]), without_paths(original["meshes"][0]));
    // The three files of the model lie together in one folder of the guest's
    // cache, the texture in its folder below; nothing from outside the
    // model's folder came.
    const fs::path received_model = received["meshes"][0].value("absPath", "");
    EXPECT_EQ(received_model.filename(), "plant.gltf");
    EXPECT_TRUE(fs::is_regular_file(received_model.parent_path() / "plant.bin")) << received_model;
    EXPECT_TRUE(fs::is_regular_file(received_model.parent_path() / "tex" / "rust skin.png")) << received_model;
    for (const auto& e : fs::recursive_directory_iterator(guest_data.path))
        EXPECT_NE(e.path().filename(), "outside.png") << e.path();
}

}  // namespace

namespace {

// The whole scene hosted: the guest's received scene, saved, holds every
// section as the host's own save wrote it.
TEST(KorvanCollab, AGuestReceivesEverySectionOfTheWholeScene) {
    if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir site_dir("collab_full_site"), host_data("collab_full_host"), guest_data("collab_full_guest");
    // The model is a .gltf beside its .bin, as the fixture writes it.
    json doc = write_full_scene(site_dir.path);
    const std::string written = (site_dir.path / "written.korvan").string();
    std::ofstream(written) << doc.dump(2);
    const std::string site = (site_dir.path / "site.korvan").string();
    const EnvChanges host_env{{"LOCALAPPDATA", host_data.path.string()}, {"KORVAN_FORCE_LOG", "1"}};
    ChildResult made = run_child({KORVAN_EXE, written, "--save-scene", site}, host_env, 90.0);
    ASSERT_TRUE(fixture_saved(made, host_data.path));
    const json original = json::parse(read_text_file(site), nullptr, false);
    ASSERT_TRUE(original.is_object());

    const GuestCopy c = copy_received_by_guest(site, host_data.path, guest_data.path);
    const ChildResult& guest = c.guest;
    const json& received = c.received;

    ASSERT_TRUE(received.is_object()) << "the guest saved no scene\n" << guest.out << c.host_log;
    EXPECT_FALSE(contains(guest.out, "problem")) << guest.out;
    for (auto it = original.begin(); it != original.end(); ++it)
        EXPECT_EQ(without_file_places(received[it.key()]), without_file_places(it.value())) << it.key();
    // The scene's training result joined the guest's own results.
    const std::string results = read_text_file((guest_data.path / "KORVAN" / "training_results.json").string());
    EXPECT_TRUE(contains(results, "J. Doe")) << results;
}

}  // namespace

// A host started without --session-code makes a code and says it once on
// its own output, where a script can read it and hand it to the guests; the
// log file never holds it.
TEST(KorvanCollab, AHostWithoutACodeTellsTheCodeItMadeOnceAndNeverInTheLog) {
    if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir site_dir("collab_code_site"), host_data("collab_code_host"), guest_data("collab_code_guest");
    const std::string model = write_fixture_glb(site_dir.path);
    // The host's output goes into a file the test reads while it runs.
    const fs::path host_out = site_dir.path / "host.out";
    ChildProcess host({"/bin/sh", "-c",
                       "exec \"$0\" --lan-loopback --host-session Review --quit-after 60 \"$1\" > \"$2\"",
                       KORVAN_EXE, model, host_out.string()},
                      {{"LOCALAPPDATA", host_data.path.string()}});
    const std::regex told(R"(\[collab\] session code ([A-Z0-9]+) \(not written to the log\))");
    std::smatch m;
    std::string out;
    ASSERT_TRUE(wait_until([&] {
        out = fs::exists(host_out) ? read_text_file(host_out.string()) : std::string();
        return std::regex_search(out, m, told);
    }, 60.0)) << out;
    const std::string code = m[1];

    const std::string copy = (guest_data.path / "received.korvan").string();
    ChildResult guest = run_child({KORVAN_EXE, "--lan-loopback", "--join", "127.0.0.1", "--session-code", code,
                                   "--name", "G", "--save-scene", copy},
                                  {{"LOCALAPPDATA", guest_data.path.string()}}, 90.0);
    EXPECT_EQ(guest.exit_code, 0) << guest.out << guest.err;
    EXPECT_TRUE(contains(guest.out, "[collab] live in \"Review\" as G (id 2)\n")) << guest.out;

    ::kill(host.pid(), SIGTERM);
    host.wait(20.0);
    out = read_text_file(host_out.string());
    size_t times = 0;
    for (size_t at = out.find(code); at != std::string::npos; at = out.find(code, at + 1)) ++times;
    EXPECT_EQ(times, 1u) << out;

    // With the output routed into the log file, the code stays out of it.
    TempDir logged_data("collab_code_logged");
    ChildResult logged = run_child({KORVAN_EXE, "--lan-loopback", "--host-session", "Review", "--quit-after", "6", model},
                                   {{"LOCALAPPDATA", logged_data.path.string()}, {"KORVAN_FORCE_LOG", "1"}}, 60.0);
    const std::string log = read_text_file((logged_data.path / "KORVAN" / "logs" / "korvan.log").string());
    EXPECT_TRUE(contains(log, "[collab] hosting \"Review\" port ")) << log;
    EXPECT_FALSE(contains(log, "session code")) << log;
    EXPECT_FALSE(contains(logged.out + logged.err, "session code")) << logged.out << logged.err;
}
