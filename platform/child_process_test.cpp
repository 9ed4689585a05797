/*
 * Exercises the child process functions against real programs: a shell, sleep, and a path that
 * does not exist. A test that starts a child drains its output with read_all, reaps it with
 * wait_child and closes both reading ends, since the spawn call leaves reaping and closing to its
 * caller.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace {

// Stops when read_pipe gives 0 or -1, so a read error ends the text just as the pipe's end does.
// It blocks while a process still holds the writing end open.
std::string read_all(int fd) {
    std::string text;
    char buf[512];
    long n;
    while ((n = read_pipe(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

TEST(ChildProcess, SeparatesOutputAndErrorAndKeepsArgumentsWhole) {
    PipedChild child;
    std::string error;
    // After -c and its script, "sh" becomes $0 and the last three words become "$@". printf
    // repeats its format for each, giving "a b|c;d|$HOME|"; an unexpanded $HOME shows that no
    // shell parsed the arguments.
    ASSERT_TRUE(spawn_with_pipes("/bin/sh", {"-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b",
                                             "c;d", "$HOME"},
                                 "/", child, error))
        << error;
    EXPECT_EQ(read_all(child.out_fd), "a b|c;d|$HOME|");
    EXPECT_EQ(read_all(child.err_fd), "oops\n");
    EXPECT_EQ(wait_child(child.pid), 3);
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    EXPECT_EQ(child.out_fd, -1);
}

TEST(ChildProcess, RunsInTheFolderAskedFor) {
    PipedChild child;
    std::string error;
    ASSERT_TRUE(spawn_with_pipes("/bin/sh", {"-c", "pwd"}, "/tmp", child, error)) << error;
    EXPECT_EQ(read_all(child.out_fd), "/tmp\n");
    EXPECT_EQ(wait_child(child.pid), 0);
    close_fd(child.out_fd);
    close_fd(child.err_fd);
}

TEST(ChildProcess, AMissingProgramIsReportedAndLeavesNothingOpen) {
    PipedChild child;
    std::string error;
    EXPECT_FALSE(spawn_with_pipes("/nonexistent/korvan-no-such-program", {}, "", child, error));
    // Only the start of the message is compared, so the error number may vary.
    EXPECT_EQ(error.rfind("could not start /nonexistent/korvan-no-such-program (error ", 0), 0u) << error;
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.out_fd, -1);
    EXPECT_EQ(child.err_fd, -1);
}

TEST(ChildProcess, KilledChildIsReapedWithTheSignal) {
    PipedChild child;
    std::string error;
    ASSERT_TRUE(spawn_with_pipes("/bin/sleep", {"30"}, "", child, error)) << error;
    int code = 0;
    EXPECT_FALSE(try_reap_child(child.pid, code));  // still running
    kill_child(child.pid);
    EXPECT_EQ(read_all(child.out_fd), "");  // the pipe ends with the child
    // SIGKILL is signal 9, so the code is 128 + 9 = 137.
    EXPECT_EQ(wait_child(child.pid), 128 + 9);
    close_fd(child.out_fd);
    close_fd(child.err_fd);
}

TEST(ChildProcess, KillingEndsWhatTheChildStartedToo) {
    PipedChild child;
    std::string error;
    // The grandchild holds the output pipe open: only a group kill ends it.
    ASSERT_TRUE(spawn_with_pipes("/bin/sh", {"-c", "sleep 30 & wait"}, "", child, error)) << error;
    kill_child(child.pid);
    EXPECT_EQ(read_all(child.out_fd), "");  // returns only once the grandchild is gone
    wait_child(child.pid);
    close_fd(child.out_fd);
    close_fd(child.err_fd);
}
