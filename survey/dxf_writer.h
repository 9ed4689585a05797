#pragma once
// 3D polylines as an ASCII DXF file of release 12 ("AC1009"): the header
// with the version, one LAYER table entry per distinct cleaned layer name in
// byte order, and per polyline of at least two points one 3D POLYLINE
// (flag 9 closed, 8 open) with a VERTEX (flag 32) per point and a SEQEND.
// Every item is a group-code line and a value line, each ended by CR LF;
// coordinates are "%.6f" of the point plus the origin, so a georeferenced
// scene gets real-world coordinates. A closed polyline repeats no vertex.
// The digitize panel, the section outline and the splines hand their
// polylines here. The file is written under a temporary name and renamed
// over the target only when complete.

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/digitize.h"  // DigitizeFeature

// Letters, digits, '$', '-' and '_' pass through, a space becomes '_',
// every other byte is dropped; an empty result becomes "0".
std::string dxf_layer_name(const std::string& layer);

// The whole file's text; empty when no polyline has two points.
std::string dxf_polylines_text(const std::vector<DigitizeFeature>& polylines, const glm::dvec3& origin);

// False, with no file created, when no polyline has two points; false with
// error when the file could not be written (an earlier file stays as it was).
bool write_dxf_polylines(const std::string& path, const std::vector<DigitizeFeature>& polylines,
                         const glm::dvec3& origin, std::string* error = nullptr);
