#pragma once
// The section outline as polylines for the DXF export: the cut of the CAD
// models by the section as it is set (on or not), chained and numbered.
// Main thread (it reads the scene).

#include <cstdint>
#include <vector>

#include "analysis/digitize.h"  // DigitizeFeature

// One record per polyline of chain_section_segments (section_cut_segments,
// E x 1e-5), E = section_plane_extent: named "SECTION_1", "SECTION_2", ...,
// on layer "SECTION_CAD", visible. A polyline of at least three points whose
// last point lies within 4 E x 1e-5 of its first is closed and loses that
// last point; every other polyline is open with all its points. Scene
// units: the writer adds the scene's origin.
std::vector<DigitizeFeature> section_outline_features();
