#pragma once
// One converter run (vardo or ostvane) as a child process: its standard
// output carries JSON event lines that two reader threads of ours follow, so
// the import job can show the stage and fraction, and tell why it failed.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ConverterProcess {
    int pid = -1;  // -1 before a successful start
    int stdout_pipe = -1;
    int stderr_pipe = -1;
    std::thread stdout_thread;  // read_converter_events
    std::thread stderr_thread;  // drain_converter_stderr
    std::atomic<bool> stdout_done{false};
    std::atomic<bool> stderr_done{false};
    std::atomic<bool> killed{false};  // we ended it ourselves
    bool reaped = false;              // the child's id has been waited for

    std::mutex mutex;  // guards the four fields below
    std::string stage;
    float fraction = 0.0f;
    std::string error_message;  // of the last "error" event
    std::string stderr_text;    // the last 4096 bytes of standard error

    int32_t exit_code = -1;  // -1 until fetched

    ConverterProcess() = default;
    ConverterProcess(const ConverterProcess&) = delete;
    ConverterProcess& operator=(const ConverterProcess&) = delete;
    // Kills a child that still runs (or whose pipes are still open), joins
    // both readers and closes what is left, so no child outlives its record.
    ~ConverterProcess();
};

// Starts program with the arguments, no shell, in the program's own folder;
// both reader threads run on success. False with `error` set otherwise.
bool start_converter_process(ConverterProcess& process, const std::string& program,
                             const std::vector<std::string>& args, std::string& error);

// One word as a Windows command line would need it quoted. Only for showing
// a run in the log: the child gets its argument vector as it is.
std::string build_command_line(const std::string& word);
// The program and the arguments, each quoted as above, joined by spaces.
std::string converter_command_text(const std::string& program, const std::vector<std::string>& args);

// True once the child has ended and both pipes are read to the end; the
// first such call fetches the exit code.
bool converter_exited(ConverterProcess& process);
int32_t converter_exit_code(const ConverterProcess& process);

// The last error event's message, else the last line of standard error
// (may be empty).
std::string converter_error_text(ConverterProcess& process);
std::string converter_stage(ConverterProcess& process);
float converter_fraction(ConverterProcess& process);

// Ends a child that still runs (sets killed, exit code 1); for one that has
// ended and been read through only fetches the exit code.
void kill_converter(ConverterProcess& process);

// Applies one standard-output line to the process's state. A line that is
// not a JSON object, or whose members have the wrong types, is logged and
// changes nothing: the child's output is never trusted.
void apply_converter_event_line(ConverterProcess& process, const std::string& line);
