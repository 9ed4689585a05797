#include "analysis/section_outline.h"

#include <string>

#include "analysis/section.h"
#include "analysis/section_cut.h"

std::vector<DigitizeFeature> section_outline_features() {
    const float e = section_plane_extent();
    const std::vector<std::vector<glm::vec3>> lines = chain_section_segments(section_cut_segments(), e * 1e-5f);
    const float close_tol = 4.0f * e * 1e-5f;
    std::vector<DigitizeFeature> out;
    out.reserve(lines.size());
    for (const std::vector<glm::vec3>& line : lines) {
        DigitizeFeature f;
        f.name = "SECTION_" + std::to_string(out.size() + 1);
        f.layer = "SECTION_CAD";
        f.pts = line;
        f.closed = line.size() >= 3 && glm::length(line.back() - line.front()) <= close_tol;
        if (f.closed) f.pts.pop_back();
        f.visible = true;
        out.push_back(std::move(f));
    }
    return out;
}
