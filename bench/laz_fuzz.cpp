// libFuzzer target for the LAZ decoder: the input is taken as a whole LAZ
// file (header, VLRs, chunk table, chunks) and decoded; a SourceError is
// the expected outcome for bad input, anything else (a crash, a sanitizer
// report, a hang) is a bug. Built and run by bench/laz_fuzz.sh, not by ctest.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tiler/laz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vardo_laz_fuzz_" + std::to_string(::getpid()) + ".laz");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        tiler::LazReader r;
        if (r.open(path)) {
            std::vector<uint8_t> out;
            // Bounded work per input: a few chunks of modest size.
            for (size_t i = 0; i < r.chunks().size() && i < 4; ++i)
                if (r.chunks()[i].points <= 200000) r.decode(i, i + 1, out);
        }
    } catch (const tiler::SourceError&) {
    }
    return 0;
}
