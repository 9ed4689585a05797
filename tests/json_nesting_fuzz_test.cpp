// Every JSON reader of korvan fed text nested 100,000 deep, in several
// shapes: each refuses it (or reads nothing from it) with the file named,
// instead of overflowing the stack on the tree. Built and run under the
// sanitizers too, where far less depth already crashes an unguarded tree.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collab/collab.h"
#include "collab/messages.h"
#include "collab/session.h"
#include "document/document.h"
#include "document/scene_reader.h"
#include "import/gltf_import.h"
#include "media/audio_clips.h"
#include "media/media_library.h"
#include "platform/json_read.h"
#include "platform/settings.h"
#include "platform/status_message.h"
#include "tests/support/temp_data_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 100000;

// Deeply nested texts, each wrapped by `wrap` (which places the deep value
// where the reader would look at it): plain arrays, objects, a mix with
// strings holding brackets and escapes between the levels, and an unclosed
// one.
std::vector<std::string> deep_values() {
    std::vector<std::string> out;
    out.push_back(std::string(kDepth, '[') + std::string(kDepth, ']'));
    std::string objects;
    for (int i = 0; i < kDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(kDepth, '}');
    out.push_back(objects);
    std::mt19937 random(70);
    std::string mixed, closers;
    for (int i = 0; i < kDepth; ++i) {
        if (random() % 2) {
            mixed += "[\"]\\\"[\",";
            closers += ']';
        } else {
            mixed += "{\"}\\\\\":";
            closers += '}';
        }
    }
    mixed += "0" + std::string(closers.rbegin(), closers.rend());
    out.push_back(mixed);
    out.push_back(std::string(kDepth, '['));  // never closed
    return out;
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct DeepJson : ::testing::Test {
    TempDataFolder data{"json_nesting_"};
    fs::path dir = data.dir;
    std::vector<std::string> values = deep_values();
};

}  // namespace

TEST_F(DeepJson, TheReaderRefusesEveryShapeBeforeBuildingATree) {
    for (const std::string& v : values) {
        nlohmann::json out = 1;
        std::string error;
        EXPECT_FALSE(read_json_text(v, "deep.json", out, error));
        EXPECT_EQ(error, "deep.json: JSON nested deeper than 256 levels");
        EXPECT_TRUE(out.is_null());
    }
}

TEST_F(DeepJson, ADocumentIsRefusedNamingTheFile) {
    for (size_t i = 0; i < values.size(); ++i) {
        const fs::path file = dir / ("deep" + std::to_string(i) + ".korvan");
        write_text(file, "{\"format\":\"korvan-scene\",\"version\":1,\"views\":" + values[i] + "}");
        refused_documents.clear();
        load_scene_file(file.string());
        ASSERT_EQ(refused_documents.size(), 1u) << i;
        EXPECT_NE(refused_documents[0].reason.find(file.filename().string() + ": JSON nested deeper than 256 levels"),
                  std::string::npos)
            << refused_documents[0].reason;
    }
}

TEST_F(DeepJson, DamagedSettingsAreSetAsideAndReadAsDefaults) {
    const std::string path = settings_path();
    for (const std::string& v : values) {
        write_text(path, "{\"uiTheme\":" + v + "}");
        EXPECT_EQ(setting_int("uiTheme", 1, 0, 1), 1);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::exists(path + ".damaged"));
        EXPECT_TRUE(load_setting("uiTheme").is_null());  // the next start meets defaults
    }
}

TEST_F(DeepJson, BothLibraryFilesReadAsEmpty) {
    const fs::path builtin = dir / "builtin", user = dir / "user";
    fs::create_directories(builtin);
    for (const std::string& v : values) {
        write_text(user / "library.json", "{\"skies\":" + v + ",\"textures\":" + v + "}");
        MediaLibrary library;
        scan_media_library(library, builtin.string(), user.string());
        EXPECT_TRUE(library.skies.empty());
        EXPECT_TRUE(library.textures.empty());

        write_text(user / "audio" / "library.json", "{\"clips\":" + v + "}");
        const std::vector<AudioClip> clips = load_clip_library({(builtin / "audio").string(), (user / "audio").string()});
        EXPECT_TRUE(clips.empty());
    }
}

TEST_F(DeepJson, AGltfFileIsNotRead) {
    for (size_t i = 0; i < values.size(); ++i) {
        const fs::path file = dir / ("deep" + std::to_string(i) + ".gltf");
        write_text(file, "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + values[i] + "}");
        std::string error;
        EXPECT_EQ(import_gltf(file.string(), error, nullptr), nullptr);
        EXPECT_EQ(error, file.filename().string() + ": JSON nested deeper than 256 levels");
    }
}

TEST_F(DeepJson, ASessionMessageIsDroppedAndTheSessionGoesOn) {
    for (int role : {role_host, role_guest}) {
        for (const std::string& v : values) {
            session_role = SessionRecord{};
            session_role.role = role;
            EXPECT_NO_THROW(handle_session_message({2, "{\"t\":\"pose\",\"pose\":" + v + "}"}));
            EXPECT_NO_THROW(handle_session_message({2, "{\"t\":\"hello\",\"code\":" + v + "}"}));
            EXPECT_EQ(session_role.role, role);
        }
    }
    session_role = SessionRecord{};
}
