#include "platform/settings.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_data_folder.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Points the data folder at a fresh folder for one test.
class SettingsFile : public testing::Test {
protected:
    void SetUp() override { path_ = settings_path(); }
    TempDataFolder data_{"settings_test_"};
    fs::path dir_ = data_.dir;
    std::string path_;
};

}  // namespace

TEST_F(SettingsFile, LivesBesideTheImportCacheInTheDataFolder) {
    EXPECT_EQ(path_, (dir_ / "KORVAN" / "settings.json").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "KORVAN" / "cache"));  // finding the path made the folder
    EXPECT_TRUE(load_setting("uiTheme").is_null());              // no file yet
}

TEST_F(SettingsFile, SavesAreWrittenByteForByte) {
    struct Case { const char* before; const char* key; nlohmann::json value; const char* after; };
    const Case cases[] = {
        // A top-level array is replaced by an object holding only the saved key.
        {"[1, 2, 3]\n", "uiTheme", 0, "{\n  \"uiTheme\": 0\n}\n"},
        // Keys in byte order; other keys and their values kept.
        {"{\"zoom\": 2.5, \"adaptive\": false}", "uiScale", 125,
         "{\n  \"adaptive\": false,\n  \"uiScale\": 125,\n  \"zoom\": 2.5\n}\n"},
        // Not JSON at all.
        {"uiTheme = 1", "startPage", false, "{\n  \"startPage\": false\n}\n"},
        // A value of another type is replaced; integers stay integers, non-ASCII stays as it is.
        {"{\"uiFont\": 3}", "uiFont", "Inter", "{\n  \"uiFont\": \"Inter\"\n}\n"},
        {"{}", "recent", nlohmann::json::array({"C:/Büro/a.korvan"}),
         "{\n  \"recent\": [\n    \"C:/Büro/a.korvan\"\n  ]\n}\n"},
        {"{\"uiFontSize\": 15}", "uiFontSize", 17.5, "{\n  \"uiFontSize\": 17.5\n}\n"},
    };
    for (const Case& c : cases) {
        write_file(path_, c.before);
        save_setting(c.key, c.value);
        EXPECT_EQ(read_file(path_), c.after) << c.before;
    }
    // A missing file is created.
    fs::remove(path_);
    fs::remove(path_ + ".damaged");
    save_setting("uiTheme", 1);
    EXPECT_EQ(read_file(path_), "{\n  \"uiTheme\": 1\n}\n");
    // Nothing is left behind beside it.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFile, TypedReadsTakeOnlyTheirTypeAndClamp) {
    write_file(path_, R"({"a": 125, "b": 125.0, "c": 7, "d": -3, "e": 40, "f": "big", "g": true,
                         "h": 1, "i": 18446744073709551615, "j": -9223372036854775808, "k": 3})");
    testing::internal::CaptureStdout();
    EXPECT_EQ(setting_int("a", 0, 0, 300), 125);
    EXPECT_EQ(setting_int("b", 0, 0, 300), 0);  // a decimal number is not an integer
    EXPECT_EQ(setting_int("c", 1, 0, 1), 1);
    EXPECT_EQ(setting_int("d", 1, 0, 1), 0);
    EXPECT_EQ(setting_int("i", 0, -1, 2), 2);   // huge values clamp instead of wrapping
    EXPECT_EQ(setting_int("j", 0, -1, 2), -1);
    EXPECT_EQ(setting_int("k", 15, 10, 28), 10);
    EXPECT_EQ(setting_float("e", 15.0f, 10.0f, 28.0f), 28.0f);
    EXPECT_EQ(setting_float("a", 15.0f, 10.0f, 28.0f), 28.0f);  // integers are numbers too
    EXPECT_EQ(setting_float("f", 15.0f, 10.0f, 28.0f), 15.0f);
    EXPECT_EQ(setting_bool("g", false), true);
    EXPECT_EQ(setting_bool("h", false), false);  // 1 is not a boolean
    EXPECT_EQ(setting_bool("missing", true), true);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
              "[settings] ignored \"b\": not an integer; the default stays\n"
              "[settings] ignored \"f\": not a number; the default stays\n"
              "[settings] ignored \"h\": not true or false; the default stays\n");
}

TEST_F(SettingsFile, AFileThatIsNotAnObjectIsSetAsideWholeAndSaysSo) {
    const std::string deep = "{\"uiTheme\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case { std::string text; const char* why; };
    const Case cases[] = {
        {"{\"uiTheme\": 0", "not valid JSON"},
        {"[0]", "not a JSON object"},
        {"// comment\n{\"uiTheme\": 0}", "not valid JSON"},
        {"", "not valid JSON"},
        {"\"text\"", "not a JSON object"},
        {deep, "JSON nested deeper than 256 levels"},
    };
    const std::string aside = path_ + ".damaged";
    for (const Case& c : cases) {
        write_file(path_, c.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(setting_int("uiTheme", 1, 0, 1), 1) << c.text.substr(0, 40);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[settings] " + path_ + ": " + c.why + "; set aside as " + aside), std::string::npos)
            << log.substr(0, 400);
        EXPECT_NE(log.find("[settings] ignored \"uiTheme\": " + path_ + " is not a JSON object"), std::string::npos)
            << c.text.substr(0, 40);
        // The text is kept whole beside it, and the next read meets no file.
        EXPECT_FALSE(fs::exists(path_));
        EXPECT_EQ(read_file(aside), c.text);
        EXPECT_TRUE(load_setting("uiTheme").is_null());
        // A save then starts a fresh file and leaves the damaged one alone.
        save_setting("uiTheme", 0);
        EXPECT_EQ(setting_int("uiTheme", 1, 0, 1), 0);
        EXPECT_EQ(read_file(aside), c.text);
        fs::remove(path_);
    }
}

TEST_F(SettingsFile, ACopySavingAnotherKeyKeepsThisCopysKey) {
    save_setting("uiTheme", 0);
    save_setting_to(path_, "graphics", 2);  // as a second copy of the program would
    EXPECT_EQ(load_setting("uiTheme"), 0);
    EXPECT_EQ(load_setting("graphics"), 2);
}

TEST_F(SettingsFile, AnUnwritableFolderLosesOnlyTheSave) {
    std::string blocked = (dir_ / "no-such-folder" / "settings.json").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(save_setting_to(blocked, "uiTheme", 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[settings] could not write " + blocked), std::string::npos);
}

TEST_F(SettingsFile, AKillDuringSavesLeavesTheOldFileOrTheNewOne) {
    // Values large enough that a write takes a while; each save is one of two
    // complete versions.
    const std::string a(200000, 'a'), b(300000, 'b');
    save_setting("blob", a);
    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) save_setting_to(path_, "blob", i % 2 ? a : b);
        }
        usleep(2000 + 1500 * round);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        nlohmann::json v = load_setting("blob");
        ASSERT_TRUE(v == a || v == b) << "round " << round << ": a broken settings file";
    }
}
