#pragma once
// Starts a program of ours for a process test and collects what it wrote.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ChildResult {
    int exit_code = -1;     // -1 when it was killed or did not exit normally
    bool timed_out = false;
    std::string out;        // standard output
    std::string err;        // standard error
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
    ~ChildProcess();  // kills a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Reads its output until it exits or the time runs out (then kills it).
    ChildResult wait(double timeout_seconds);

private:
    int pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
};

// Runs to the end (or the time-out) in one call.
ChildResult run_child(const std::vector<std::string>& argv, const EnvChanges& env = {},
                      double timeout_seconds = 60.0);

std::string read_text_file(const std::string& path);
