#include "platform/process.h"

#include <gtest/gtest.h>

TEST(Process, RunsAnArgumentVectorAndReportsItsExitCode) {
    EXPECT_EQ(run_and_wait({"true"}), 0);
    EXPECT_EQ(run_and_wait({"false"}), 1);
    EXPECT_EQ(run_and_wait({"sh", "-c", "exit 7"}), 7);
    // The arguments reach the program as they are: no shell sees them.
    EXPECT_EQ(run_and_wait({"test", "a;b", "=", "a;b"}), 0);
}

TEST(Process, MissingProgramsAreNotStarted) {
    EXPECT_EQ(find_program("korvan-no-such-program"), "");
    EXPECT_EQ(run_and_wait({"korvan-no-such-program"}), -1);
    EXPECT_EQ(run_and_wait({}), -1);
    EXPECT_NE(find_program("sh"), "");
}
