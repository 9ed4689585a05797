#pragma once
// A scene document holding one of every kind of thing a document keeps,
// with the files it refers to, for round-trip tests: a scan (100 splats), a
// cloud a point edit left (25 splats, hidden), a CAD model
// with part edits, a hidden, a locked and a regrouped part, each primitive,
// measurements of every mode (some anchored), the section, saved views,
// presentation options, explodes, callouts, joints, a spline with a use,
// a procedure, review issues with pins and comments and a signed session,
// sounds, cameras and the monitor wall, lighting and sky, the calibration,
// the georeference with its control points, the gravity plane, Known
// Distance pairs, digitized features, the clash options and results,
// training results and the parts list. Values are given in short forms; korvan's first save
// writes them in full. Header-only.

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/splat_grid.h"

// Writes scan.ply and plant.gltf into dir and returns the document (not
// written). shapes_first lists the primitives before the model file.
inline nlohmann::json write_full_scene(const std::filesystem::path& dir, bool shapes_first = false) {
    using nlohmann::json;
    save_ply((dir / "scan.ply").string(), splat_grid(10, 0.2f, glm::vec3(0.2f, 0.6f, 1.0f)), PointMask{},
             glm::dvec3(0.0));
    // A point edit's result: a cloud file the document's own save wrote.
    std::filesystem::create_directories(dir / "site_data");
    save_ply((dir / "site_data" / "kept.ply").string(), splat_grid(5, 0.2f, glm::vec3(0.9f, 0.5f, 0.1f)), PointMask{},
             glm::dvec3(0.0));
    write_cube_parts_gltf(dir.string(), "plant", {{"LID", 0, 0, 0}, {"BASE", 2, 0, 0}, {"BOLT", 4, 0, 0}});
    json doc = json::parse(R"({
  "format": "korvan-scene", "version": 2,
  "folders": [{"name": "Site", "parent": -1}],
  "clouds": [{"path": "scan.ply", "name": "scan", "folder": 0},
             {"path": "site_data/kept.ply", "name": "kept", "sidecar": true, "visible": false}],
  "calibrationScale": 0.5,
  "origin": [500000.0, 4000000.0, 100.0],
  "georeference": {"coordSystem": 2, "georeferenced": true, "utmNorth": true, "utmZone": 32,
    "geoAlign": {"controlPoints": [
        {"enabled": true, "entered": [500010.0, 4000020.0, 101.5], "model": [1.0, 2.0, 0.5],
         "projected": [500010.0, 4000020.0, 101.5], "weight": 2.0},
        {"enabled": true, "entered": [500030.0, 4000020.0, 101.0], "model": [3.0, 2.0, 0.25],
         "projected": [500030.0, 4000020.0, 101.0], "weight": 1.0},
        {"enabled": true, "entered": [500030.0, 4000040.0, 100.0], "model": [3.0, 4.0, 0.0],
         "projected": [500030.0, 4000040.0, 100.0], "weight": 1.0}],
      "heightWeight": 0.5, "levelSolve": false, "origin": [500000.0, 4000000.0, 100.0],
      "rms": 0.0625, "rms3d": 0.125, "rmsH": 0.09375, "rmsXY": 0.03125,
      "rotation": [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0], "scale": 10.0, "translation": [0.0, 0.0, 0.0]}},
  "digitize": [{"closed": false, "layer": "Boundary", "name": "Fence", "pts": [[0, 0, 0], [1, 0, 0], [1, 1, 0]]},
               {"closed": true, "layer": "Kerb", "name": "Island", "visible": false,
                "pts": [[0, 0, 0], [0.5, 0, 0], [0.5, 0.5, 0]]}],
  "camera": {"target": [1.0, 1.0, 0.0], "dir": [0.0, 0.6, -0.8], "up": [0.0, 0.8, 0.6], "dist": 12.0},
  "measurements": [
    {"mode": 0, "label": "Span", "uid": 101, "pts": [[0, 0, 0], [2, 0, 0]], "value": 2,
     "anchors": [{"kind": 2, "object": "Plant", "inst": 0, "local": [0, 0, 0]},
                 {"kind": 2, "object": "Plant", "inst": 1, "local": [0, 0, 0]}], "recompute": 1},
    {"mode": 1, "uid": 102, "pts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "value": 90},
    {"mode": 2, "uid": 103, "pts": [[0, 0, 0], [1, 0, 0], [1, 1, 0]], "value": 0.5},
    {"mode": 3, "uid": 104, "pts": [[1, 0, 0], [0, 1, 0], [-1, 0, 0]], "radius": 1, "center": [0, 0, 0]},
    {"mode": 4, "uid": 105, "pts": [[0, 0, 0], [1, 1, 1]], "value": 1},
    {"mode": 5, "uid": 106, "pts": [[0, 0, 0], [0, 0, 1]], "radius": 0.5, "axis": [0, 0, 1]},
    {"mode": 6, "uid": 107, "pts": [[0, 0, 0], [0, 0.1, 0]], "value": 0.1},
    {"mode": 7, "uid": 108, "pts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "normal": [0, 0, 1],
     "anchors": [{"kind": 1, "object": "scan", "local": [0, 0, 0]}, {"kind": 1, "object": "scan", "local": [1, 0, 0]},
                 {"kind": 1, "object": "scan", "local": [0, 1, 0]}], "recompute": 0}],
  "measurementRefs": {"angleA": 1, "angleB": -1, "volumePlane": 7},
  "views": [{"name": "Front", "uid": 12, "camera": {"dist": 3}}, {"name": "Top", "uid": 13}],
  "viewRestore": {"camera": true, "section": false, "selection": true, "visibility": true},
  "presentation": {"autoSec": 5, "fullscreen": false, "measurements": true, "pins": true},
  "section": {"on": true, "d": 0.5},
  "explodes": [{"uid": 31, "name": "Opened", "model": "Plant", "spread": 1.5}],
  "callouts": [{"uid": 41, "text": "Lid", "offset": [0, 0, 1]},
               {"uid": 42, "model": "Plant", "node": 1, "number": 1, "offset": [40, -30]}],
  "partsList": {"shown": false},
  "joints": [{"uid": 51, "type": 1, "nodeName": "LID", "limited": true}],
  "splines": [{"uid": 61, "name": "Route", "pts": [[0, 0, 0], [0, 2, 0], [2, 2, 0]], "uses": [{"uid": 62}]}],
  "procedures": [{"uid": 71, "name": "Open the lid", "steps": [{"uid": 72, "title": "Lift", "text": "Lift the lid"}]}],
  "trainingResults": [{"trainee": "J. Doe", "procedure": "Open the lid", "date": "2026-12-20 09:30", "seconds": 42.5,
                       "mistakes": 1, "stepsDone": 1, "completed": true,
                       "steps": [{"title": "Lift", "seconds": 42.5, "mistakes": 1}]}],
  "gravityPlane": {"loaded": true, "fileName": "seabed.json", "normal": [0.0, 0.25, 1.0], "planePoint": [1.0, 1.0, 0.0],
                   "heightOffset": 0.25, "source": "photogrammetry",
                   "cameraCentres": [[0.0, 0.0, 3.0], [1.0, 0.0, 3.0]], "showCameraPoses": true},
  "knownDistances": [{"a": [0.0, 0.0, 0.0], "b": [2.0, 0.0, 0.0], "realLength": 1.5},
                     {"a": [0.0, 1.0, 0.0], "hasB": false, "enabled": false}],
  "issues": [
    {"number": 1, "title": "Dent", "anchor": {"kind": 2, "object": "Tank", "inst": 0, "local": [0, 0, 0.5]},
     "comments": [{"body": "seen twice", "author": "A. Ng"}]},
    {"number": 2, "title": "Rust", "anchor": {"kind": 1, "object": "scan", "local": [1, 1, 0]}}],
  "nextIssueNumber": 4,
  "reviewSession": {"title": "Site walk", "approvers": [{"name": "A. Ng"}],
    "signatures": [{"approver": "A. Ng", "decision": 1, "signedAt": "2026-12-01T10:00:00Z"}]},
  "environment": {"sky": "proc:blue", "rotation": 30.0, "brightness": 1.25},
  "lighting": {"preset": 2, "visibility": 60.0, "spots": [{"on": true}]},
  "cameras": [{"uid": 7, "name": "Gate", "pos": [1, 2, 3], "target": [0, 0, 0]}],
  "pip": [{"camUid": 7, "on": true}],
  "sounds": [{"uid": 9, "ref": "hum", "pos": [0, 0, 1]}],
  "clash": {"clearance": 0.05, "ignoreFasteners": true, "ignoredPairs": [["b", "a"]], "tolerance": 0.002}
})");
    json model = json::parse(R"({"path": "plant.gltf", "name": "Plant", "trsPos": [0.0, 0.0, 2.0], "nodeCount": 3,
        "nodes": [{"index": 0, "name": "LID", "hidden": false, "pos": [0, 0, 0.5], "rot": [0, 0, 10], "scale": [1, 1, 1]},
                  {"index": 1, "name": "BASE", "hidden": true, "pos": [0, 0, 0], "rot": [0, 0, 0], "scale": [1, 1, 1]}],
        "hierarchy": {"children": [[], [], [], [0, 1]], "groups": ["Assembly"], "locked": [2],
                      "names": {"2": "Bolt M8"}, "partial": false, "roots": [3, 2]}})");
    json shapes = json::array();
    for (const char* kind : {"box", "cylinder", "sphere", "cone"}) {
        const std::string name = std::string(kind) == "cylinder" ? "Tank" : std::string("Shape ") + kind;
        shapes.push_back(json{{"name", name},
                              {"primitive", {{"kind", kind}, {"params", {0.5, 1.0, 0.0}}, {"sides", 24}}},
                              {"trsPos", {double(shapes.size()) * 2.0, -3.0, 0.0}},
                              {"nodeCount", 1},
                              {"nodes", json::array()}});
    }
    json meshes = json::array();
    if (!shapes_first) meshes.push_back(model);
    for (const json& s : shapes) meshes.push_back(s);
    if (shapes_first) meshes.push_back(model);
    doc["meshes"] = meshes;
    // The model's lid and base overlap, and its lid comes near the tank;
    // models by their place in "meshes".
    const int plant = shapes_first ? 4 : 0, tank = shapes_first ? 1 : 2;
    doc["clashResults"] = json{{"shown", true}, {"mode", 0}, {"clearance", 0.05}, {"tolerance", 0.002}, {"ignored", 1},
        {"hits", json::array({json{{"meshA", plant}, {"nodeA", 0}, {"meshB", plant}, {"nodeB", 1}, {"hard", true},
                                   {"point", {0.0, 0.0, 2.25}}},
                              json{{"meshA", plant}, {"nodeA", 0}, {"meshB", tank}, {"nodeB", 0}, {"gap", 0.04},
                                   {"point", {1.0, -1.5, 2.0}}}})}};
    return doc;
}

// A section of a saved document without what names files by place, which
// differs between copies of one scene by design (a guest's cache, the
// folder of an autosave).
inline nlohmann::json without_file_places(nlohmann::json v) {
    if (v.is_object()) {
        v.erase("absPath");
        v.erase("path");
        for (auto& [key, value] : v.items()) value = without_file_places(value);
    } else if (v.is_array()) {
        for (auto& e : v) e = without_file_places(e);
    }
    return v;
}
