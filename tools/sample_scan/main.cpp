// make_sample_scan <output.ply>: writes the backdrop's sample scan.

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/sample_scan/sample_scan.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_scan <output.ply>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    std::string error;
    if (!write_sample_scan(out.string(), make_sample_scan(), error)) {
        std::fprintf(stderr, "make_sample_scan: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
