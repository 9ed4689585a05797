#pragma once
// What kind of file an import is: it decides which reader reads it and
// whether a converter turns it into a cache entry first. The values are
// fixed, 0 to 6.

#include <cstdint>

enum class ImportKind : int32_t {
    Unsupported = 0,    // not a file korvan imports
    SplatPly = 1,       // a ".ply" whose header names splat properties
    PointPly = 2,       // any other ".ply"
    PointText = 3,      // ".pts", ".xyz", ".txt", ".csv"
    ConvertedScan = 4,  // ".e57", ".las", ".laz": vardo converts it into a tile folder
    Gltf = 5,           // ".glb", ".gltf"
    ConvertedCad = 6,   // ".fbx", ".obj", ".stl", ".step", ".stp", ".holvanic": ostvane converts it to glTF
};
