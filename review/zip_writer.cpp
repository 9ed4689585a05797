/*
 * Builds a whole ZIP file as a byte vector and saves it by replacing the target. The add functions
 * only queue copies of names and data; zip_archive_bytes then checks the sizes with zip_fits,
 * writes each entry's header, name and data while noting its CRC and offset, and repeats these two
 * in the directory that follows. The end record closes the archive with the directory's size and
 * offset. zip_write opens the replacing file only once the bytes are complete, so an archive past
 * the limits touches nothing on disk.
 */
#include "review/zip_writer.h"

#include <array>

#include "platform/replace_file.h"

namespace {

constexpr uint16_t kVersion = 20;
constexpr uint16_t kDosDate = 0x0021;  // 1 January 1980
constexpr uint16_t kUtf8Name = 1u << 11;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr size_t kMax16 = 0xFFFF;

// Entry n is what eight single-bit steps make of the byte n, so zip_crc32 can take a byte at a
// time. For n = 128, seven shifts leave 1 and the eighth step gives 0xEDB88320.
const std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}();

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Low half first, as put16 puts the low byte first: 0x04034B50 comes out as 50 4B 03 04 on any
// machine.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

uint16_t name_flags(const std::string& name) {
    // Unsigned, because a signed char would hold such bytes as negative numbers and never reach
    // 0x80.
    for (unsigned char c : name)
        if (c >= 0x80) return kUtf8Name;
    return 0;
}

}  // namespace

void zip_add_entry(ZipWriter& zip, const std::string& name, const std::vector<uint8_t>& data) {
    zip.entries.push_back(ZipEntry{name, data});
}

void zip_add_string_entry(ZipWriter& zip, const std::string& name, std::string_view text) {
    zip.entries.push_back(ZipEntry{name, std::vector<uint8_t>(text.begin(), text.end())});
}

// With size 0 the two inversions cancel to 0 and data is not read.
uint32_t zip_crc32(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool zip_fits(const std::vector<ZipEntrySize>& sizes, std::string& error) {
    if (sizes.size() > kMax16) {
        error = "the archive would hold " + std::to_string(sizes.size()) +
                " entries; a ZIP archive without ZIP64 holds at most 65535";
        return false;
    }
    // Every local header offset, every size, the directory's size and offset
    // must be 32-bit numbers.
    uint64_t locals = 0, directory = 0;
    for (const ZipEntrySize& e : sizes) {
        if (e.name > kMax16) {
            error = "an entry name is " + std::to_string(e.name) + " bytes long; at most 65535 fit";
            return false;
        }
        // At this point locals is the offset of this entry's header. Stopping here also keeps the
        // 64-bit sums far from wrapping.
        if (e.data > kMax32 || locals > kMax32) {
            error = "the archive would pass 4 GiB; a ZIP archive without ZIP64 cannot hold it";
            return false;
        }
        locals += 30 + uint64_t(e.name) + e.data;
        directory += 46 + uint64_t(e.name);
    }
    // Now locals is where the directory starts, which the loop has not tested since adding the
    // last entry.
    if (locals > kMax32 || directory > kMax32) {
        error = "the archive would pass 4 GiB; a ZIP archive without ZIP64 cannot hold it";
        return false;
    }
    return true;
}

bool zip_archive_bytes(const ZipWriter& zip, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    std::vector<ZipEntrySize> sizes;
    sizes.reserve(zip.entries.size());
    uint64_t locals = 0, directory = 0;
    for (const ZipEntry& e : zip.entries) {
        sizes.push_back(ZipEntrySize{e.name.size(), e.data.size()});
        locals += 30 + e.name.size() + e.data.size();
        directory += 46 + e.name.size();
    }
    // Must come before the writing: the casts below would silently cut larger numbers.
    if (!zip_fits(sizes, error)) return false;
    out.reserve(size_t(locals + directory + 22));
    std::vector<uint32_t> crcs, offsets;
    for (const ZipEntry& e : zip.entries) {
        const uint32_t crc = zip_crc32(e.data.data(), e.data.size());
        crcs.push_back(crc);
        // Taken before the signature goes in, since the directory must point at the header's first
        // byte.
        offsets.push_back(uint32_t(out.size()));
        put32(out, 0x04034B50);
        put16(out, kVersion);
        put16(out, name_flags(e.name));
        put16(out, 0);  // stored
        put16(out, 0);  // 00:00:00
        put16(out, kDosDate);
        put32(out, crc);
        // Stored data has the same size packed and unpacked, hence the same number twice.
        put32(out, uint32_t(e.data.size()));
        put32(out, uint32_t(e.data.size()));
        put16(out, uint32_t(e.name.size()));
        put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    const uint32_t directory_offset = uint32_t(out.size());
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const ZipEntry& e = zip.entries[i];
        put32(out, 0x02014B50);
        put16(out, kVersion);  // made by: MS-DOS host
        put16(out, kVersion);
        put16(out, name_flags(e.name));
        put16(out, 0);
        put16(out, 0);
        put16(out, kDosDate);
        put32(out, crcs[i]);
        put32(out, uint32_t(e.data.size()));
        put32(out, uint32_t(e.data.size()));
        put16(out, uint32_t(e.name.size()));
        put16(out, 0);  // extra
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, offsets[i]);
        out.insert(out.end(), e.name.begin(), e.name.end());
    }
    const uint32_t count = uint32_t(zip.entries.size());
    // Measured before the end record is appended, which would otherwise be counted in.
    const uint32_t directory_size = uint32_t(out.size()) - directory_offset;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, directory_size);
    put32(out, directory_offset);
    put16(out, 0);
    return true;
}

bool zip_write(const ZipWriter& zip, const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!zip_archive_bytes(zip, bytes, error)) return false;
    ReplacingFile out;
    if (!open_replacing_file(out, path, error)) return false;
    write_replacing_file(out, bytes.data(), bytes.size());
    return commit_replacing_file(out, error);
}

bool zip_write(const ZipWriter& zip, const std::string& path) {
    std::string error;
    return zip_write(zip, path, error);
}
