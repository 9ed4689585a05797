#pragma once
// A child process whose standard output and standard error come back to us
// through pipes: the converters run this way. An argument vector, never a
// shell line; every descriptor we open is close-on-exec, so a child sees
// only its own three standard streams.

#include <string>
#include <vector>

struct PipedChild {
    int pid = -1;      // -1 before a successful start
    int out_fd = -1;   // reading end of the child's standard output
    int err_fd = -1;   // reading end of the child's standard error
};

// Starts program (a path, not looked up on PATH) with argv[0] = program and
// then the arguments, in the folder work_dir (empty: ours), as the leader of
// a process group of its own. Standard input is ours. False with `error` ("could not start <program> (error <errno>)")
// when it did not start; nothing is left open then.
bool spawn_with_pipes(const std::string& program, const std::vector<std::string>& args,
                      const std::string& work_dir, PipedChild& child, std::string& error);

// Reaps the child without waiting: true once it has ended, with its exit
// code (128 + signal number when a signal ended it). Call again after true
// and it stays true with the same code only if the caller keeps the code:
// the id is gone after the first true.
bool try_reap_child(int pid, int& exit_code);

// Waits until the child has ended and reaps it; its exit code as above, or
// -1 when the id was not ours to wait for.
int wait_child(int pid);

// Ends the child and everything in its process group at once (SIGKILL);
// the child must still be reaped.
void kill_child(int pid);

// Reads up to n bytes, retrying on EINTR: the byte count, 0 at the end of
// the pipe, -1 on an error.
long read_pipe(int fd, char* buf, unsigned long n);

void close_fd(int& fd);
