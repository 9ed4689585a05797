#include "survey/dxf_writer.h"

#include <cstdio>
#include <set>

#include "platform/replace_file.h"

namespace {

void item(std::string& out, int code, const std::string& value) {
    out += std::to_string(code);
    out += "\r\n";
    out += value;
    out += "\r\n";
}

std::string coordinate(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

}  // namespace

std::string dxf_layer_name(const std::string& layer) {
    std::string out;
    for (char ch : layer) {
        const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                          ch == '$' || ch == '-' || ch == '_';
        if (keep) out += ch;
        else if (ch == ' ') out += '_';
    }
    return out.empty() ? "0" : out;
}

std::string dxf_polylines_text(const std::vector<DigitizeFeature>& polylines, const glm::dvec3& origin) {
    std::set<std::string> layers;
    for (const DigitizeFeature& p : polylines)
        if (p.pts.size() >= 2) layers.insert(dxf_layer_name(p.layer));
    if (layers.empty()) return {};
    std::string out;
    item(out, 0, "SECTION");
    item(out, 2, "HEADER");
    item(out, 9, "$ACADVER");
    item(out, 1, "AC1009");
    item(out, 0, "ENDSEC");
    item(out, 0, "SECTION");
    item(out, 2, "TABLES");
    item(out, 0, "TABLE");
    item(out, 2, "LAYER");
    item(out, 70, std::to_string(layers.size()));
    for (const std::string& name : layers) {
        item(out, 0, "LAYER");
        item(out, 2, name);
        item(out, 70, "0");
        item(out, 62, "7");
        item(out, 6, "CONTINUOUS");
    }
    item(out, 0, "ENDTAB");
    item(out, 0, "ENDSEC");
    item(out, 0, "SECTION");
    item(out, 2, "ENTITIES");
    for (const DigitizeFeature& p : polylines) {
        if (p.pts.size() < 2) continue;
        const std::string layer = dxf_layer_name(p.layer);
        item(out, 0, "POLYLINE");
        item(out, 8, layer);
        item(out, 66, "1");
        item(out, 70, p.closed ? "9" : "8");
        for (const glm::vec3& v : p.pts) {
            item(out, 0, "VERTEX");
            item(out, 8, layer);
            item(out, 10, coordinate(double(v.x) + origin.x));
            item(out, 20, coordinate(double(v.y) + origin.y));
            item(out, 30, coordinate(double(v.z) + origin.z));
            item(out, 70, "32");
        }
        item(out, 0, "SEQEND");
        item(out, 8, layer);
    }
    item(out, 0, "ENDSEC");
    item(out, 0, "EOF");
    return out;
}

bool write_dxf_polylines(const std::string& path, const std::vector<DigitizeFeature>& polylines,
                         const glm::dvec3& origin, std::string* error) {
    const std::string text = dxf_polylines_text(polylines, origin);
    std::string why;
    if (text.empty()) {
        why = "no polyline has two points";
    } else {
        ReplacingFile out;
        if (open_replacing_file(out, path, why)) {
            write_replacing_file(out, text.data(), text.size());
            if (commit_replacing_file(out, why)) return true;
        }
    }
    if (error) *error = why;
    return false;
}
