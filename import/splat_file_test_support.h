#pragma once
// Helpers of the splat and point file tests: whole-file reads and writes and
// small splat sets with every field varied.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "scene/splat.h"

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class T>
void append_raw(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// n splats with distinct, exactly representable values; SH blocks of the
// given degree (0: none) hold distinct halves.
inline SplatSet sample_splats(size_t n, int32_t degree) {
    SplatSet s;
    s.shDegree = degree;
    for (size_t i = 0; i < n; ++i) {
        SplatRecord r;
        const float f = float(i);
        r.position = glm::vec3(f * 0.5f - 3.0f, 1.25f + f, -2.0f * f);
        const glm::vec4 q = glm::normalize(glm::vec4(0.1f + f, -0.2f, 0.3f * f, 0.9f));
        r.rotation = q;
        r.scale = glm::vec3(0.01f * (f + 1.0f), 0.5f, 2.0f + f);
        r.opacity = 0.05f + 0.9f * float(i % 10) / 10.0f;
        r.color = glm::vec3(-1.5f + f * 0.125f, 0.25f, 3.0f - f);
        s.splats.push_back(r);
        if (degree > 0) {
            SplatSH b;
            const int m = (degree + 1) * (degree + 1) - 1;
            for (int k = 0; k < 3 * m; ++k) b.half[k] = uint16_t(0x3000 + (i * 7 + size_t(k) * 13) % 0x0FFF);
            s.sh.push_back(b);
        }
    }
    return s;
}
