// libFuzzer target for the glTF path: each input is written as one .gltf or
// .glb file (by its first bytes) into a private folder and imported. Built
// only with -DKORVAN_FUZZ=ON and clang; scripts/fuzz_gltf.sh runs it.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "import/gltf_import.h"

namespace {
std::string folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/korvan-gltf-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool glb = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    const std::string path = folder() + (glb ? "/input.glb" : "/input.gltf");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string error;
    std::atomic<float> progress{0.0f};
    auto model = import_gltf(path, error, &progress);
    // A model always comes with an empty error and a failure always with a text.
    if (model ? !error.empty() : error.empty()) __builtin_trap();
    return 0;
}
