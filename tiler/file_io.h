#pragma once
// Buffered binary files whose every write, read and close is checked.
// A full disk must end a run with an error, never with truncated tiles, so
// OutFile remembers the first failure and close() reports it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tiler {

// The narrow form of a path, as messages show it.
std::string narrow(const std::filesystem::path& p);

class OutFile {
public:
    OutFile() = default;
    ~OutFile();  // closes without reporting: callers that care call close()
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Creates or truncates the file. False with error() set on failure.
    // buffer_size 0 sends every write straight to the file, for callers that
    // gather their records into large writes themselves.
    bool open(const std::filesystem::path& path, size_t buffer_size = kDefaultBuffer);
    static constexpr size_t kDefaultBuffer = 32 * 1024;
    // Appends n bytes; false once any write has failed (the data is then lost).
    bool write(const void* data, size_t n);
    // Flushes and closes; false when this or any earlier write failed.
    bool close();
    // Has the system start writing the file to disk each time `every` more
    // bytes have gone out (0, the default: never), for a large file that is
    // to be renamed over another: its blocks are then given out as it
    // grows, where the file system would otherwise give them all out in
    // the rename.
    void write_behind(uint64_t every) { behind_every_ = every; }

    bool is_open() const { return fd_ >= 0; }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool flush();
    bool write_all(const unsigned char* data, size_t size);
    void fail(const char* what, int err);

    int fd_ = -1;
    std::filesystem::path path_;
    // Left uninitialised: every byte is written before it is sent.
    std::unique_ptr<unsigned char[]> buf_;
    size_t size_ = 0, used_ = 0;
    // Bytes sent to the file, and how many of them the system was asked to
    // write to disk.
    uint64_t sent_ = 0, sent_behind_ = 0, behind_every_ = 0;
    std::string error_;
};

class InFile {
public:
    InFile() = default;
    ~InFile();
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    // Opens a regular file for reading; false for directories and missing files.
    bool open(const std::filesystem::path& path);
    // Reads exactly n bytes; false at the end of the file or on a read error.
    bool read(void* data, size_t n);
    // Reads up to n bytes and returns how many arrived (0 at the end).
    size_t read_some(void* data, size_t n);
    // Positions the next read at an absolute byte offset.
    bool seek(uint64_t offset);
    uint64_t size() const { return size_; }
    void close();
    bool is_open() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

private:
    bool fill();

    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<unsigned char> buf_;
    size_t pos_ = 0, end_ = 0;
    std::string error_;
};

// A file read by position, from several threads at once.
class ReadAtFile {
public:
    ReadAtFile() = default;
    ~ReadAtFile();
    ReadAtFile(const ReadAtFile&) = delete;
    ReadAtFile& operator=(const ReadAtFile&) = delete;
    bool open(const std::filesystem::path& path);
    // Reads exactly n bytes from offset on; false when fewer arrive.
    bool read_at(uint64_t offset, void* data, size_t n) const;
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// A whole file mapped for reading, shared by several threads. Its pages
// enter this process's memory a range at a time (load) and leave it again
// (release), so that reading a large file keeps little of it resident.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // False when the file cannot be opened or mapped (an empty file maps to nothing).
    bool open(const std::filesystem::path& path);
    void close();
    const unsigned char* data() const { return data_; }
    // The size at open; only what load() vouched for may be read.
    uint64_t size() const { return size_; }
    // Whether the file still holds bytes offset .. offset + n - 1 (it may
    // have shrunk since it was mapped): only then may they be read.
    bool holds(uint64_t offset, uint64_t n) const;
    // Maps those bytes in one go, sparing a fault every few pages; callers
    // may load parts of a range from several threads at once.
    void load(uint64_t offset, uint64_t n) const;
    // Drops a range from this process's memory; the system keeps it cached.
    void release(uint64_t offset, uint64_t n) const;
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
    std::filesystem::path path_;
};

// Rewrites the first `count` records of `record_size` bytes of an existing
// file in place, a block at a time: edit(records, n) changes n records.
// False with `error` set when the file cannot be read or written back.
bool edit_records(const std::filesystem::path& path, size_t record_size, uint64_t count,
                  const std::function<void(unsigned char*, size_t)>& edit, std::string& error);

}  // namespace tiler
