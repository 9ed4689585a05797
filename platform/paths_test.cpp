#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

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
