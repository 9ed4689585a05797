#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool spawn_with_pipes(const std::string& program, const std::vector<std::string>& args,
                      const std::string& work_dir, PipedChild& child, std::string& error) {
    child = PipedChild{};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = "could not create a pipe (error " + std::to_string(errno) + ")";
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        error = "could not create a pipe (error " + std::to_string(errno) + ")";
        close_fd(out[0]);
        close_fd(out[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the child keeps exactly
    // these two and none of our other descriptors.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Its own process group, so that ending it also ends whatever it started
    // (vardo runs an indexer of its own for COPC output).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = 0;
    if (!work_dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());

    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Our copies of the writing ends go at once, so the pipes end when the
    // child ends.
    close_fd(out[1]);
    close_fd(err[1]);
    if (rc != 0) {
        close_fd(out[0]);
        close_fd(err[0]);
        error = "could not start " + program + " (error " + std::to_string(rc) + ")";
        return false;
    }
    child.pid = static_cast<int>(pid);
    child.out_fd = out[0];
    child.err_fd = err[0];
    return true;
}

bool try_reap_child(int pid, int& exit_code) {
    if (pid <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    exit_code = r < 0 ? -1 : exit_code_of(status);
    return true;
}

int wait_child(int pid) {
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_code_of(status);
}

void kill_child(int pid) {
    // Never 0 or negative ids from the caller: those would address other
    // groups. The child leads its own group, so -pid is exactly its group,
    // and it stays so while the unreaped child or anything it started lives.
    if (pid <= 0) return;
    kill(-static_cast<pid_t>(pid), SIGKILL);
}

long read_pipe(int fd, char* buf, unsigned long n) {
    for (;;) {
        ssize_t r = read(fd, buf, n);
        if (r >= 0) return static_cast<long>(r);
        if (errno != EINTR) return -1;
    }
}
