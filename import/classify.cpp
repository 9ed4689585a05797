// Which reader a file goes to, decided by its extension (and, for PLY, by
// its header), before anything is queued.

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "import/import.h"

namespace {

std::string lower_extension(const std::string& path) {
    // The path library's rule: from the last dot of the last component; a
    // name whose only dot is its first character has no extension.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool is_splat_ply(const std::string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return false;
    // A header line is short; read at most 511 characters of each so a binary
    // file without line ends is not pulled into memory whole.
    char buffer[512];
    for (int n = 0; n < 400; ++n) {
        in.getline(buffer, sizeof buffer);
        if (in.bad() || (in.eof() && in.gcount() == 0)) break;
        if (in.fail()) in.clear();  // a longer line goes on as the next piece, within the 400
        const std::string line(buffer);
        if (line.find(" f_dc_0") != std::string::npos || line.find(" opacity") != std::string::npos ||
            line.find(" scale_0") != std::string::npos)
            return true;
        if (line.find("end_header") != std::string::npos) break;
    }
    return false;
}

ImportKind classify_import_file(const std::string& path) {
    const std::string ext = lower_extension(path);
    if (ext == ".ply") return is_splat_ply(path) ? ImportKind::SplatPly : ImportKind::PointPly;
    for (const char* e : {".pts", ".xyz", ".txt", ".csv"})
        if (ext == e) return ImportKind::PointText;
    for (const char* e : {".e57", ".las", ".laz"})
        if (ext == e) return ImportKind::ConvertedScan;
    if (ext == ".glb" || ext == ".gltf") return ImportKind::Gltf;
    for (const char* e : {".fbx", ".obj", ".stl", ".step", ".stp", ".holvanic"})
        if (ext == e) return ImportKind::ConvertedCad;
    return ImportKind::Unsupported;
}
