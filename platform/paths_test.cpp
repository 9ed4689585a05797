#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
// Sets or clears one variable for the scope of a test.
struct EnvScope {
    std::string name;
    bool had;
    std::string old;
    EnvScope(const char* n, const char* value) : name(n), had(env_is_set(n)), old(env_text(n)) {
        if (value) setenv(n, value, 1); else unsetenv(n);
    }
    ~EnvScope() { if (had) setenv(name.c_str(), old.c_str(), 1); else unsetenv(name.c_str()); }
};
}  // namespace

TEST(Paths, DataFolderFollowsTheEnvironment) {
    struct Case { const char* local; const char* xdg; const char* home; const char* expected; };
    const Case cases[] = {
        {"/tmp/a", "/tmp/x", "/home/u", "/tmp/a/KORVAN"},
        {"", "/tmp/x", "/home/u", "/tmp/x/KORVAN"},  // empty counts as unset
        {nullptr, "/tmp/x", "/home/u", "/tmp/x/KORVAN"},
        {nullptr, "", "/home/u", "/home/u/.local/share/KORVAN"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/KORVAN"},
    };
    for (const Case& c : cases) {
        EnvScope a("LOCALAPPDATA", c.local), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(app_data_dir(), c.expected);
    }
}

TEST(Paths, ProgramFolderHoldsThisExecutable) {
    std::filesystem::path dir = program_dir();
    EXPECT_TRUE(std::filesystem::exists(dir / "platform_tests"));
}

TEST(Paths, ALegacyDataFolderWithACacheIsTakenOver) {
    struct Case {
        const char* name;
        bool ours_exists;
        bool legacy_has_cache;
        bool moved;
    };
    const Case cases[] = {
        {"legacy folder with a cache, none of ours", false, true, true},
        {"our folder already there", true, true, false},
        {"legacy folder without a cache", false, false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path ours = dir.path / "KORVAN";
        if (c.legacy_has_cache) dir.write("Tarnwick/cache/0123456789abcdef.tiles/manifest.json", "{}");
        else dir.write("Tarnwick/notes.txt", "x");
        if (c.ours_exists) dir.write("KORVAN/settings.json", "{}");
        adopt_legacy_data_folder(ours.string());
        EXPECT_EQ(fs::exists(ours / "cache" / "0123456789abcdef.tiles" / "manifest.json"), c.moved) << c.name;
        EXPECT_EQ(fs::exists(dir.path / "Tarnwick"), !c.moved) << c.name;
        if (c.ours_exists) {
            EXPECT_TRUE(fs::exists(ours / "settings.json")) << c.name;
        }
    }
    // Nothing to take over: nothing happens.
    TempDir empty;
    adopt_legacy_data_folder((empty.path / "KORVAN").string());
    EXPECT_FALSE(fs::exists(empty.path / "KORVAN"));
}
