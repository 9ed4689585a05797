#include "app/recent_files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/settings.h"

TEST(RecentFiles, NewestFirstWithoutRepeatsAndAtMostTen) {
    batch_mode = true;  // keep the user's settings file out of it
    recent_files.clear();
    for (int i = 0; i < 12; ++i) add_recent_file("/data/scan" + std::to_string(i) + ".ply");
    ASSERT_EQ(recent_files.size(), 10u);
    EXPECT_EQ(recent_files.front(), "/data/scan11.ply");
    EXPECT_EQ(recent_files.back(), "/data/scan2.ply");

    add_recent_file("/data/scan5.ply");  // an entry already there moves to the front
    EXPECT_EQ(recent_files.front(), "/data/scan5.ply");
    EXPECT_EQ(std::count(recent_files.begin(), recent_files.end(), "/data/scan5.ply"), 1);
    EXPECT_EQ(recent_files.size(), 10u);

    add_recent_file("relative.korvan");
    EXPECT_EQ(recent_files.front(), (std::filesystem::current_path() / "relative.korvan").string());
    recent_files.clear();
}
