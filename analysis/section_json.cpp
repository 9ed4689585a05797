#include "analysis/section_json.h"

#include "platform/json_members.h"

using nlohmann::json;
namespace jm = json_members;

json section_box_to_json(const SectionState& s) {
    return json{{"boxCentre", jm::vec3_json(s.boxCentre)},
                {"boxEuler", jm::vec3_json(s.boxEuler)},
                {"boxSize", jm::vec3_json(s.boxSize)},
                {"capColour", jm::vec3_json(s.capColour)},
                {"caps", s.caps},
                {"d", double(s.offset)},
                {"mode", s.mode},
                {"normal", jm::vec3_json(s.normal)},
                {"on", s.on},
                {"outline", s.outline},
                {"p0", jm::vec3_json(s.planePoint)},
                {"scan", s.scan},
                {"sliceBand", double(s.sliceBand)}};
}

SectionState section_box_from_json(const json& value) {
    const SectionState d;
    SectionState s;
    s.on = jm::boolean(value, "on", d.on);
    s.mode = jm::integer<int32_t>(value, "mode", d.mode);
    s.normal = jm::vec3(value, "normal", d.normal, false);
    s.offset = jm::number(value, "d", d.offset);
    s.planePoint = jm::vec3(value, "p0", d.planePoint, false);
    s.boxCentre = jm::vec3(value, "boxCentre", d.boxCentre, false);
    s.boxSize = jm::vec3(value, "boxSize", d.boxSize, false);
    s.boxEuler = jm::vec3(value, "boxEuler", d.boxEuler, false);
    s.caps = jm::boolean(value, "caps", d.caps);
    s.outline = jm::boolean(value, "outline", d.outline);
    s.capColour = jm::vec3(value, "capColour", d.capColour, false);
    s.scan = jm::integer<int32_t>(value, "scan", d.scan);
    s.sliceBand = jm::number(value, "sliceBand", d.sliceBand);
    const double len = glm::length(glm::dvec3(s.normal));
    s.normal = len < 1e-6 ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(glm::dvec3(s.normal) / len);
    return s;
}
