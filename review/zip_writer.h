#pragma once
// A ZIP archive of stored (uncompressed) entries, assembled in memory and
// written in one pass: the BCF file and the sealed review archive.
//
//   ZipWriter zip;
//   zip_add_string_entry(zip, "bcf.version", text);
//   if (!zip_write(zip, path, error)) ...;
//
// Entries keep the order they were added in (duplicates too); names are
// written byte for byte, "/" separating folders, no folder entries. Times are
// fixed (1 January 1980, 00:00), so the same entries always give the same
// bytes. A name holding a byte above 0x7F is marked as UTF-8 (flag bit 11);
// an all-ASCII archive has every flag 0. No ZIP64: an archive whose sizes or
// offsets pass 32 bits, with more than 65,535 entries or a name longer than
// 65,535 bytes is refused before anything is written. The file is saved
// through platform/replace_file.h, so a failed write leaves an existing file
// as it was.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZipEntry {
    std::string name;
    std::vector<uint8_t> data;
};

struct ZipWriter {
    std::vector<ZipEntry> entries;
};

void zip_add_entry(ZipWriter& zip, const std::string& name, const std::vector<uint8_t>& data);
void zip_add_string_entry(ZipWriter& zip, const std::string& name, std::string_view text);

// CRC-32 of the ZIP format (reflected 0xEDB88320, start and end 0xFFFFFFFF).
uint32_t zip_crc32(const uint8_t* data, size_t size);

// Whether entries of these name and data sizes, in this order, fit an
// archive without ZIP64; false with the reason in error.
struct ZipEntrySize {
    uint64_t name = 0, data = 0;
};
bool zip_fits(const std::vector<ZipEntrySize>& sizes, std::string& error);

// The archive's bytes; false (the reason in error) when it passes a limit
// of the format.
bool zip_archive_bytes(const ZipWriter& zip, std::vector<uint8_t>& out, std::string& error);

// Writes the archive at path; false with the reason in error when it passes
// a limit or cannot be saved. The writer is left unchanged.
bool zip_write(const ZipWriter& zip, const std::string& path, std::string& error);
bool zip_write(const ZipWriter& zip, const std::string& path);
