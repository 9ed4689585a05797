/*
 * Runs a program with its output caught in two pipes, so a test gets its exit code and both
 * streams. The constructor forks and execs, wait() drains the pipes and reaps the child, and the
 * destructor cleans up whatever wait() left. A pid_ above zero means a child still to be reaped; a
 * descriptor of -1 means there is nothing to close.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : env) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path. It returns only on failure, and
        // _exit then skips the atexit handlers and stdio buffers copied from the test.
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held these write ends, the pipes would never reach end of file.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

ChildResult ChildProcess::wait(double timeout_seconds) {
    ChildResult r;
    if (pid_ <= 0) return r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    std::string* sinks[2] = {&r.out, &r.err};
    int* fds[2] = {&out_fd_, &err_fd_};
    // Both pipes are drained together: reading one to its end first could leave the child blocked
    // on the other, full one.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(pid_, SIGKILL);
            break;
        }
        pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (*fds[i] >= 0) {
                p[n] = {*fds[i], POLLIN, 0};
                which[n++] = i;
            }
        if (poll(p, n, static_cast<int>(left.count())) <= 0) continue;
        for (int k = 0; k < n; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(p[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[which[k]]->append(buf, static_cast<size_t>(got));
            } else {
                close(*fds[which[k]]);
                *fds[which[k]] = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // The pid may be reused once reaped, so the destructor must not signal it.
    pid_ = -1;
    // exit(3) gives 3, a failed exec 127, a signal -1.
    r.exit_code = (!r.timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

ChildResult run_child(const std::vector<std::string>& argv, const EnvChanges& env, double timeout_seconds) {
    ChildProcess child(argv, env);
    return child.wait(timeout_seconds);
}

std::string read_text_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
