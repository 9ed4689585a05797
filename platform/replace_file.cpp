#include "platform/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> temp_counter{0};

void drop_temp(ReplacingFile& out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temp.empty()) {
        std::error_code ec;
        std::filesystem::remove(out.temp, ec);
        out.temp.clear();
    }
}

}  // namespace

ReplacingFile::~ReplacingFile() { drop_temp(*this); }

bool open_replacing_file(ReplacingFile& out, const std::string& path, std::string& error) {
    drop_temp(out);
    out.target = path;
    out.write_failed = false;
    // Exclusive creation under a name of our own: a user's file that happens
    // to be called "<name>.tmp" is never overwritten.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(temp_counter++) + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = "cannot create " + temp + ": " + std::strerror(errno);
            return false;
        }
        out.file = ::fdopen(fd, "wb");
        if (!out.file) {
            error = "cannot create " + temp + ": " + std::strerror(errno);
            ::close(fd);
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
        out.temp = temp;
        return true;
    }
    error = "cannot create a temporary file beside " + path;
    return false;
}

bool write_replacing_file(ReplacingFile& out, const void* data, size_t n) {
    if (!out.file || out.write_failed) return false;
    if (n && std::fwrite(data, 1, n, out.file) != n) out.write_failed = true;
    return !out.write_failed;
}

bool commit_replacing_file(ReplacingFile& out, std::string& error) {
    if (!out.file) {
        error = "nothing was written; " + out.target + " was left as it was";
        return false;
    }
    int saved_errno = 0;
    // The data must be on disk before the rename makes it the file: a crash
    // right after the rename must not leave an empty file under the name.
    bool ok = !out.write_failed && std::fflush(out.file) == 0 && !std::ferror(out.file) &&
              fsync(fileno(out.file)) == 0;
    if (!ok) saved_errno = errno;
    const bool closed = std::fclose(out.file) == 0;
    if (ok && !closed) saved_errno = errno;
    out.file = nullptr;
    ok = ok && closed;
    if (!ok) {
        error = "write error on " + out.temp + ": " + std::strerror(saved_errno ? saved_errno : EIO) + "; " +
                out.target + " was left as it was";
        drop_temp(out);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(out.temp, out.target, ec);
    if (ec) {
        error = "cannot replace " + out.target + ": " + ec.message() + "; it was left as it was";
        drop_temp(out);
        return false;
    }
    out.temp.clear();
    return true;
}
