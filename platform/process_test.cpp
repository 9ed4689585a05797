#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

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

TEST(Process, TellsRunningProcessesFromEndedOnes) {
    EXPECT_TRUE(process_is_alive(current_process_id()));
    EXPECT_EQ(current_process_id(), static_cast<int>(getpid()));
    // Process 1 runs as another user in most containers: EPERM still means alive.
    EXPECT_TRUE(process_is_alive(1));
    EXPECT_FALSE(process_is_alive(0));
    EXPECT_FALSE(process_is_alive(-1));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(process_is_alive(static_cast<int>(child)));  // ended and reaped
}

TEST(Process, KnowsItsOwnProgramFile) {
    const std::string self = own_executable_path();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '/');
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "platform_tests");
}

TEST(Process, CapturesStandardOutputByteForByte) {
    std::string out;
    EXPECT_EQ(run_and_capture({"printf", "%s\\n", "Ørsted;$(x) 測量"}, out), 0);
    EXPECT_EQ(out, "Ørsted;$(x) 測量\n");
    EXPECT_EQ(run_and_capture({"sh", "-c", "printf partial; exit 3"}, out), 3);
    EXPECT_EQ(out, "partial");
    EXPECT_EQ(run_and_capture({"korvan-no-such-program"}, out), -1);
    EXPECT_EQ(out, "");
}

TEST(Process, DetachedProgramsRunWithoutBeingWaitedFor) {
    const TempDir dir("korvan-spawn-");
    const std::string marker = dir.file("done");
    ASSERT_TRUE(spawn_detached({"touch", marker}));
    for (int i = 0; i < 100 && access(marker.c_str(), F_OK) != 0; ++i) usleep(20000);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    EXPECT_FALSE(spawn_detached({"korvan-no-such-program"}));
    EXPECT_FALSE(spawn_detached({}));
}
