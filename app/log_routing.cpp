#include "app/log_routing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/console.h"
#include "platform/paths.h"

std::string log_file_path;

namespace fs = std::filesystem;

void rotate_logs(const std::string& logs_dir) {
    for (int n = 4; n >= 1; --n) {
        fs::path from = fs::path(logs_dir) / (n == 1 ? "korvan.log" : "korvan." + std::to_string(n - 1) + ".log");
        fs::path to = fs::path(logs_dir) / ("korvan." + std::to_string(n) + ".log");
        std::error_code ec;
        fs::rename(from, to, ec);  // a missing log is fine
    }
}

bool route_output(bool batch) {
    StdoutKind kind = stdout_kind();
    bool redirected = kind == StdoutKind::Redirected;
    bool forced = env_is_set("KORVAN_FORCE_LOG");
    if (!forced && kind == StdoutKind::Console) return redirected;
    if (batch && !forced) return redirected;

    fs::path logs = fs::path(app_data_dir()) / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    rotate_logs(logs.string());
    log_file_path = (logs / "korvan.log").string();
    // Open first and switch the streams only on success, so a log that
    // cannot be written leaves the output where it was.
    int fd = open(log_file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);  // errors land in the same file, in the order written
        close(fd);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        std::clearerr(stdout);
        std::clearerr(stderr);
    }
    return redirected;
}
