#pragma once
// Binary FBX (version 7400) of the textured splat mesh: one geometry, one
// model "SplatMesh", one material "SplatMaterial" whose diffuse colour is a
// texture, and the texture's video clip naming the PNG beside the file.
// Vertex positions are stored in double with the georeferenced origin added,
// so the file carries real-world coordinates. The file is built as a tree of
// FbxNode records, serialised into one buffer and written in one piece under
// a temporary name that is renamed over the target when complete.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "survey/texture_bake.h"

struct FbxNode {
    std::string name;  // stored with a one-byte length
    std::vector<uint8_t> props;
    uint64_t prop_count = 0;
    std::vector<FbxNode> children;

    FbxNode& child(const std::string& child_name);
    FbxNode& i32(int32_t v);
    FbxNode& i64(int64_t v);
    FbxNode& f64(double v);
    FbxNode& str(const std::string& s);  // 'S'
    FbxNode& raw(const std::vector<uint8_t>& bytes);  // 'R'
    FbxNode& f64_array(const std::vector<double>& values);
    FbxNode& i32_array(const std::vector<int32_t>& values);
};

// The whole file for the mesh (no checks here): header, the node tree and
// the footer.
std::vector<uint8_t> fbx_file_bytes(const TexturedMesh& mesh, const std::string& texture_name, const double origin[3]);

// The end of the footer: 4 zero bytes, zero padding to the next multiple
// of 16 (16 bytes when the length is one already, never 0), the version and
// 120 zero bytes, then the closing 16-byte mark.
void append_fbx_footer_tail(std::vector<uint8_t>& out);

// False without touching the path for a mesh without positions or indices,
// or any non-finite position, normal, uv or origin component; false when the
// file cannot be created or written (the target is then left as it was).
// texture_name is stored as given. With `staged`, the file is left finished
// but uncommitted in *staged for the caller to commit.
bool write_fbx(const std::string& path, const TexturedMesh& mesh, const std::string& texture_name,
               const double origin[3], ReplacingFile* staged = nullptr);
