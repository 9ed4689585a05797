#include "tiler/file_io.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tiler {

namespace {
// Small, because a node has up to ten files open on every core; large
// blocks bypass the buffer anyway.
constexpr size_t kBufferSize = 32 * 1024;
}  // namespace

std::string narrow(const std::filesystem::path& p) { return p.string(); }

OutFile::~OutFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutFile::open(const std::filesystem::path& path, size_t buffer_size) {
    path_ = path;
    error_.clear();
    used_ = 0;
    sent_ = sent_behind_ = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail("cannot create", errno);
        return false;
    }
    if (buffer_size != size_) {
        buf_.reset(buffer_size > 0 ? new unsigned char[buffer_size] : nullptr);
        size_ = buffer_size;
    }
    return true;
}

void OutFile::fail(const char* what, int err) {
    if (!error_.empty()) return;  // the first failure is the one worth reporting
    error_ = std::string(what) + " '" + narrow(path_) + "': " + std::strerror(err);
}

bool OutFile::flush() {
    const bool ok = write_all(buf_.get(), used_);
    used_ = 0;
    return ok;
}

bool OutFile::write_all(const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", errno);
            return false;
        }
        if (n == 0) {  // a short write that makes no progress is a full disk in disguise
            fail("cannot write", ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    sent_ += size;
    if (behind_every_ > 0 && sent_ - sent_behind_ >= behind_every_) {
        // Only a hint: a file whose writing cannot start now is written later.
        (void)::sync_file_range(fd_, static_cast<off64_t>(sent_behind_), static_cast<off64_t>(sent_ - sent_behind_),
                                SYNC_FILE_RANGE_WRITE);
        sent_behind_ = sent_;
    }
    return true;
}

bool OutFile::write(const void* data, size_t n) {
    if (fd_ < 0 || !error_.empty()) {
        if (error_.empty()) fail("cannot write", EBADF);
        return false;
    }
    auto* p = static_cast<const unsigned char*>(data);
    if (n >= size_) {  // a whole block goes straight out, without a copy
        return flush() && write_all(p, n);
    }
    while (n > 0) {
        if (used_ == size_ && !flush()) return false;
        size_t take = std::min(n, size_ - used_);
        std::memcpy(buf_.get() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
    }
    return true;
}

bool OutFile::close() {
    if (fd_ < 0) return error_.empty();
    if (error_.empty()) flush();
    if (::close(fd_) != 0) fail("cannot close", errno);
    fd_ = -1;
    buf_.reset();
    size_ = 0;
    return error_.empty();
}

InFile::~InFile() { close(); }

bool InFile::open(const std::filesystem::path& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = "not a regular file";
        close();
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    buf_.resize(kBufferSize);
    pos_ = end_ = 0;
    return true;
}

void InFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pos_ = end_ = 0;
    buf_.clear();
    buf_.shrink_to_fit();
}

bool InFile::fill() {
    pos_ = end_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = std::strerror(errno);
            return false;
        }
        end_ = static_cast<size_t>(n);
        return n > 0;
    }
}

size_t InFile::read_some(void* data, size_t n) {
    if (fd_ < 0) return 0;
    auto* p = static_cast<unsigned char*>(data);
    size_t got = 0;
    while (got < n) {
        if (pos_ == end_ && n - got >= buf_.size()) {
            // What is left fills at least a whole buffer: read it in place,
            // sparing the copy that matters when a node loads its records.
            ssize_t r = ::read(fd_, p + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error_ = std::strerror(errno);
                break;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
            continue;
        }
        if (pos_ == end_ && !fill()) break;
        size_t take = std::min(n - got, end_ - pos_);
        std::memcpy(p + got, buf_.data() + pos_, take);
        pos_ += take;
        got += take;
    }
    return got;
}

bool InFile::read(void* data, size_t n) { return read_some(data, n) == n; }

bool InFile::seek(uint64_t offset) {
    if (fd_ < 0) return false;
    pos_ = end_ = 0;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

ReadAtFile::~ReadAtFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ReadAtFile::open(const std::filesystem::path& path) {
    if (fd_ >= 0) ::close(fd_);
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

bool ReadAtFile::read_at(uint64_t offset, void* data, size_t n) const {
    auto* p = static_cast<unsigned char*>(data);
    for (size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

MappedFile::~MappedFile() { close(); }

void MappedFile::close() {
    if (data_) ::munmap(data_, static_cast<size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

bool MappedFile::open(const std::filesystem::path& path) {
    close();
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ == 0) return true;
    void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        size_ = 0;
        return false;
    }
    data_ = static_cast<unsigned char*>(p);
    return true;
}

namespace {
// The page-aligned span that holds bytes offset .. offset + n - 1.
std::pair<uint64_t, uint64_t> page_span(uint64_t offset, uint64_t n) {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t from = offset & ~(page - 1);
    return {from, offset + n - from};
}
}  // namespace

bool MappedFile::holds(uint64_t offset, uint64_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    // Reading a page past the end of a file that shrank would end the process
    // with a bus error: look at its size now.
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= offset + n;
}

void MappedFile::load(uint64_t offset, uint64_t n) const {
    if (n == 0 || offset >= size_) return;
#ifdef MADV_POPULATE_READ
    // An older kernel without it maps the pages as they are read.
    const auto [from, len] = page_span(offset, std::min(n, size_ - offset));
    ::madvise(data_ + from, static_cast<size_t>(len), MADV_POPULATE_READ);
#endif
}

void MappedFile::release(uint64_t offset, uint64_t n) const {
    if (n == 0 || offset >= size_) return;
    const auto [from, len] = page_span(offset, std::min(n, size_ - offset));
    ::madvise(data_ + from, static_cast<size_t>(len), MADV_DONTNEED);
}

bool edit_records(const std::filesystem::path& path, size_t record_size, uint64_t count,
                  const std::function<void(unsigned char*, size_t)>& edit, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot reopen '" + narrow(path) + "': " + std::strerror(errno);
        return false;
    }
    auto failed = [&](const char* what, int err) {
        error = std::string(what) + " '" + narrow(path) + "': " + std::strerror(err);
        ::close(fd);
        return false;
    };
    constexpr size_t kRecords = 1 << 16;
    std::vector<unsigned char> buf(std::min<uint64_t>(count, kRecords) * record_size);
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kRecords, count - done));
        const size_t bytes = n * record_size;
        const off_t at = static_cast<off_t>(done * record_size);
        for (size_t got = 0; got < bytes;) {
            const ssize_t r = ::pread(fd, buf.data() + got, bytes - got, at + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return failed("cannot read", errno);
            if (r == 0) return failed("cannot read", EIO);  // shorter than it should be
            got += static_cast<size_t>(r);
        }
        edit(buf.data(), n);
        for (size_t put = 0; put < bytes;) {
            const ssize_t w = ::pwrite(fd, buf.data() + put, bytes - put, at + static_cast<off_t>(put));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return failed("cannot write", w < 0 ? errno : ENOSPC);
            put += static_cast<size_t>(w);
        }
        done += n;
    }
    if (::close(fd) != 0) {
        error = "cannot close '" + narrow(path) + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tiler
