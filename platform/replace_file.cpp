#include "platform/replace_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

ReplaceStepHook replace_step_hook = nullptr;

namespace {

bool step_allowed(ReplaceStep step, const std::string& temp, const std::string& target) {
    return !replace_step_hook || replace_step_hook(step, temp, target);
}

// 16 hex digits no other writer (another korvan, another thread, an
// attacker guessing process ids) can foresee.
std::string random_suffix() {
    thread_local std::mt19937_64 gen{(uint64_t(std::random_device{}()) << 32) ^ std::random_device{}() ^
                                     (uint64_t(::getpid()) << 16)};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(gen()));
    return text;
}

void drop_temp(ReplacingFile& out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    out.finished = false;
    if (!out.temp.empty()) {
        std::error_code ec;
        std::filesystem::remove(out.temp, ec);  // removes a name we created, never what a link names
        out.temp.clear();
    }
}

// The rename is only durable once the folder's entry is on disk too. A
// failure here changes nothing about the outcome, so it is not reported.
void sync_folder_of(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

ReplacingFile::~ReplacingFile() { drop_temp(*this); }

bool open_replacing_file(ReplacingFile& out, const std::string& path, std::string& error, unsigned mode) {
    drop_temp(out);
    out.target = path;
    out.write_failed = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = path + "." + random_suffix() + ".tmp";
        if (!step_allowed(ReplaceStep::create, temp, path)) {
            error = "cannot create " + temp + ": " + std::strerror(EIO);
            return false;
        }
        // O_EXCL fails on any existing name, a dangling link included, and
        // O_NOFOLLOW makes sure no link is ever opened: whatever someone
        // put under this name stays exactly as it is.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
        if (fd < 0) {
            if (errno == EEXIST || errno == ELOOP) continue;
            const int reason = errno;
            std::filesystem::path folder = std::filesystem::path(path).parent_path();
            std::error_code ec;
            if (reason == ENOENT && !folder.empty() && !std::filesystem::is_directory(folder, ec)) {
                // The message a user can act on: which folder is missing.
                error = "cannot write " + path + ": the folder " + folder.string() + " does not exist";
                return false;
            }
            error = "cannot create " + temp + ": " + std::strerror(reason);
            return false;
        }
        out.temp = temp;
        out.file = ::fdopen(fd, "wb");
        if (!out.file) {
            error = "cannot create " + temp + ": " + std::strerror(errno);
            ::close(fd);
            drop_temp(out);
            return false;
        }
        return true;
    }
    error = "cannot create a temporary file beside " + path + ": every name tried was taken";
    return false;
}

bool write_replacing_file(ReplacingFile& out, const void* data, size_t n) {
    if (!out.file || out.write_failed) return false;
    if (n && std::fwrite(data, 1, n, out.file) != n) out.write_failed = true;
    return !out.write_failed;
}

bool patch_replacing_file(ReplacingFile& out, uint64_t offset, const void* data, size_t n) {
    if (!out.file || out.write_failed) return false;
    // The stream's buffer goes out first, so the range is on the file; pwrite
    // leaves the stream's position at the end.
    if (std::fflush(out.file) != 0) {
        out.write_failed = true;
        return false;
    }
    const int fd = fileno(out.file);
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            out.write_failed = true;
            return false;
        }
        bytes += done;
        offset += uint64_t(done);
        n -= size_t(done);
    }
    return true;
}

bool finish_replacing_file(ReplacingFile& out, std::string& error) {
    if (out.finished) return true;
    if (!out.file) {
        error = "nothing was written; " + out.target + " was left as it was";
        return false;
    }
    int saved_errno = 0;
    // The data must be on disk before the rename makes it the file: a crash
    // right after the rename must not leave an empty file under the name.
    bool ok = !out.write_failed && std::fflush(out.file) == 0 && !std::ferror(out.file) &&
              ::fsync(fileno(out.file)) == 0;
    if (!ok) saved_errno = errno;
    const bool closed = std::fclose(out.file) == 0;
    if (ok && !closed) saved_errno = errno;
    out.file = nullptr;
    if (!ok || !closed) {
        error = "write error on " + out.temp + ": " + std::strerror(saved_errno ? saved_errno : EIO) + "; " +
                out.target + " was left as it was";
        drop_temp(out);
        return false;
    }
    out.finished = true;
    return true;
}

bool commit_replacing_file(ReplacingFile& out, std::string& error) {
    if (!finish_replacing_file(out, error)) return false;
    if (!step_allowed(ReplaceStep::rename, out.temp, out.target)) {
        error = "cannot replace " + out.target + ": " + std::strerror(EIO) + "; it was left as it was";
        drop_temp(out);
        return false;
    }
    // One rename: the name holds the old file up to this instant and the new
    // one from it on. A link at the target is replaced, never followed.
    if (::rename(out.temp.c_str(), out.target.c_str()) != 0) {
        error = "cannot replace " + out.target + ": " + std::strerror(errno) + "; it was left as it was";
        drop_temp(out);
        return false;
    }
    out.temp.clear();
    out.finished = false;
    sync_folder_of(out.target);
    return true;
}
