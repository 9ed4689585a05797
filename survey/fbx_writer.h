#pragma once
// Binary FBX (version 7400) of the textured splat mesh: one geometry, one
// model "SplatMesh", one material "SplatMaterial" whose diffuse colour is a
// texture, and the texture's video clip naming the PNG beside the file.
// Vertex positions are stored in double with the georeferenced origin added,
// so the file carries real-world coordinates.
//
// The records are written as they are made, straight into a temporary file
// that is renamed over the target when complete: each record's header goes
// out with its end offset, property count and property length still zero
// and is patched once the record is closed, and the big arrays are converted
// a chunk at a time. Beside the mesh itself the writer holds one write
// buffer of 1 MiB and a few small chunks, whatever the mesh's size (no tree
// of records, no second copy of the file, no converted arrays).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "survey/texture_bake.h"

// What makes two files of the same mesh differ: the local time of writing
// (CreationTimeStamp and CreationTime) and the 16 random bytes of FileId.
struct FbxStamp {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::array<uint8_t, 16> file_id{};
};

// The local time now and 16 bytes from a Mersenne Twister seeded from the
// operating system's random source.
FbxStamp fbx_stamp_now();

// The whole file for the mesh in memory (no checks here): header, records
// and footer, the same bytes write_fbx puts in the file.
std::vector<uint8_t> fbx_file_bytes(const TexturedMesh& mesh, const std::string& texture_name, const double origin[3],
                                    const FbxStamp& stamp);

// The bytes that end the file when `length` bytes precede them (the footer
// mark included): 4 zero bytes, zero padding to the next multiple of 16
// (16 bytes when the length is one already, never 0), the version and 120
// zero bytes, then the closing 16-byte mark.
std::vector<uint8_t> fbx_footer_tail(uint64_t length);

// False without touching the path for a mesh without positions or indices,
// a normal count other than the position count, an index past the last
// position, or any non-finite position, normal, uv or origin component;
// false when the file cannot be created or written (the target is then left
// as it was). texture_name is stored as given. With `staged`, the file is
// left finished but uncommitted in *staged for the caller to commit.
bool write_fbx(const std::string& path, const TexturedMesh& mesh, const std::string& texture_name,
               const double origin[3], ReplacingFile* staged = nullptr);

// The same with the stamp given and the write buffer's size in bytes (at
// least 1), so a test can compare whole files and make every patch land on
// bytes already in the file.
bool write_fbx(const std::string& path, const TexturedMesh& mesh, const std::string& texture_name,
               const double origin[3], const FbxStamp& stamp, ReplacingFile* staged, size_t buffer_bytes);
