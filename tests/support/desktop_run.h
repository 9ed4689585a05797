#pragma once
// korvan as started from the desktop: no terminal and its output going
// nowhere, so it logs to its log file and is not a batch run (it takes the
// single-instance lock, autosaves and offers recovery). The process is
// killed when the object goes, unless wait() saw it end.
//
// Its standard error goes to a file of its own rather than nowhere: when
// the run ends with a failure, wait() prints it into the test's output, so
// a sanitizer's report (or the leak checker's own exit-time crash) is seen.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

// Polls done every 100 ms until it holds or the time is up; its last answer.
inline bool wait_until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class DesktopRun {
public:
    DesktopRun(const std::vector<std::string>& argv, const EnvChanges& env) {
        char path[] = "/tmp/korvan-stderr-XXXXXX";
        int err_fd = mkstemp(path);
        if (err_fd >= 0) stderr_path_ = path;
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : env) {
                if (value) setenv(name.c_str(), value->c_str(), 1);
                else unsetenv(name.c_str());
            }
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(err_fd >= 0 ? err_fd : null_fd, STDERR_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (err_fd >= 0) close(err_fd);
    }
    ~DesktopRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!stderr_path_.empty()) std::remove(stderr_path_.c_str());
    }
    DesktopRun(const DesktopRun&) = delete;
    DesktopRun& operator=(const DesktopRun&) = delete;

    int pid() const { return pid_; }
    // Whether it still runs. It is not reaped here, so wait() still sees its end.
    bool running() const {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    // The exit code, or -1 after a signal or the time-out.
    int wait(double seconds) {
        int status = 0;
        bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended) return -1;
        pid_ = -1;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code != 0) print_stderr(code);
        return code;
    }
    // Ends it as a crash would: no clean exit, its lock and autosaves stay.
    void kill_hard() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    void print_stderr(int code) const {
        if (stderr_path_.empty()) return;
        std::string text = read_text_file(stderr_path_);
        std::cerr << "korvan ended with " << (code < 0 ? std::string("a signal") : std::to_string(code))
                  << "; its standard error:\n" << text << (text.empty() || text.back() == '\n' ? "" : "\n");
    }

    int pid_ = -1;
    std::string stderr_path_;
};
