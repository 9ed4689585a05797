#pragma once
// The georeference in its scene-document form (the key "georeference"): the
// coordinate system of typed coordinates with its UTM zone and hemisphere,
// whether Geo Align was applied, and the applied fit with the control points
// it was solved from.
//
// {"georeferenced": bool, "coordSystem": 0..6, "utmZone": 0..60,
//  "utmNorth": bool,
//  "geoAlign": {"scale", "rotation" (9 numbers, column by column),
//               "translation" [3], "rms", "origin" [3 doubles],
//               "heightWeight", "levelSolve", "rms3d", "rmsXY", "rmsH",
//               "controlPoints": [{"model" [3], "entered" [3],
//                                  "projected" [3], "weight", "enabled"}]}}
// "geoAlign" is left out while no fit was applied.

#include <nlohmann/json.hpp>

nlohmann::json georeference_to_json();

// Replaces the georeference whole; null (a document without the key) gives
// the state of a new scene. A wrongly typed or out-of-range member raises
// JsonMemberError naming it ("geoAlign.controlPoints[1].weight: ..."), with
// nothing changed.
void georeference_from_json(const nlohmann::json& value);
