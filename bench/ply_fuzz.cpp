// libFuzzer target for the PLY header parser, the whole PLY reader (header
// and body in every format) and the point text reader: every input goes
// through all three. Anything but a crash, a sanitizer report or a hang is
// fine: bad input must come back as an error. Built and run by
// bench/ply_fuzz.sh (clang only, not part of ctest).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "import/ply_file.h"
#include "import/point_text.h"
#include "import/splat_ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    PlyFile header;
    std::string error;
    const size_t end = ply_header_end(bytes);
    if (parse_ply_header(bytes.substr(0, end ? end : bytes.size()), header, error)) scan_splat_header(header);

    if (size > 0) {
        // fmemopen wants a writable buffer it may keep a pointer to.
        std::string copy(bytes);
        if (std::FILE* f = fmemopen(copy.data(), copy.size(), "rb")) {
            try {
                PlyFile ply = read_ply(f, copy.size(), "fuzz input");
                for (const PlyElement& e : ply.elements)
                    for (const PlyProperty& p : e.properties)
                        if (!p.is_list) (void)ply_property_values<double>(e, p.name);
            } catch (const PlyError&) {
            }
            std::fclose(f);
        }
        for (uint64_t budget : {uint64_t(0), uint64_t(3)}) {
            if (std::FILE* f = fmemopen(copy.data(), copy.size(), "rb")) {
                PointSet points;
                read_text_points(f, copy.size(), budget, points);
                std::fclose(f);
            }
        }
    }
    return 0;
}
