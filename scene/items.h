#pragma once
// The scene's smaller items besides layers and models: callouts, explodes,
// joints, measurements with their anchors, placed cameras, sound sources,
// spotlights and splines. Plain values: copies copy every string, list and
// map. Items refer to models by name or index and to parts by node index,
// never by pointer.
// Main thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

// A numbered label with a leader line on a CAD part.
struct Callout {
    int32_t uid = 0;
    std::string model;                // CAD model name
    std::string text;                 // empty: show the part's (or model's) name
    int32_t node = -1;
    int32_t number = 0;               // balloon number, 0 none
    glm::vec2 offset{70.0f, -50.0f};  // label from its point, screen pixels (y down)
    bool visible = true;
};

// One explode of a model or a part's subtree.
struct ExplodeState {
    int32_t uid = 0;
    std::string name;
    std::string model;
    int32_t node = -1;  // -1: the whole model
    int32_t mode = 0;
    float spread = 1.0f;
    int32_t dir = 0;
    int32_t depth = 0;
    bool lines = true;
    std::vector<int32_t> nodes;
    bool pinned = false;
    std::map<int32_t, glm::vec3> offsets;  // per part index
    float applied = 0.0f;
};

// A kinematic joint of a CAD part: type 0 hinge, 1 slider, 2 fixed. The
// defaults are those a joint read from a document starts from.
struct Joint {
    int32_t uid = 0;
    std::string name = "Joint";
    std::string model;
    std::string nodeName;  // the part's name when the joint was made
    int32_t node = -1;
    int32_t type = 0;
    glm::vec3 axis{0.0f, 0.0f, 1.0f};
    glm::vec3 origin{0.0f};
    bool limited = true;
    float lo = -90.0f;
    float hi = 90.0f;
    float home = 0.0f;
    glm::mat4 rest{1.0f};
};

// What lies under a measured point, so that the point follows its item:
// kind 0 none, 1 point-cloud layer, 2 CAD model (inst = its mesh instance).
struct MeasAnchor {
    uint32_t kind = 0;
    int32_t object = -1;
    int32_t inst = -1;
    glm::vec3 local{0.0f};  // in the item's own frame
};
static_assert(sizeof(MeasAnchor) == 24, "MeasAnchor is 24 bytes");

// One stored measurement.
struct MeasResult {
    uint32_t mode = 0;
    std::vector<glm::vec3> pts;
    float value = 0.0f;
    float value2 = 0.0f;
    glm::vec3 center{0.0f};
    float radius = 0.0f;
    glm::vec3 normal{0.0f};
    glm::vec3 axis{0.0f};
    std::string label;
    std::vector<MeasAnchor> anchors;
    uint32_t uid = 0;
    int32_t recompute = 0;  // "recompute": 0 the points stay put, else the Measure panel's follow mode (1 or 2)
};

// A camera placed in the scene, optionally riding on a CAD part.
struct SceneCamera {
    uint32_t uid = 0;
    std::string name = "Camera";
    glm::vec3 pos{0.0f};
    glm::vec3 target{0.0f, 1.0f, 0.0f};
    glm::vec3 up{0.0f, 0.0f, 1.0f};
    float fovY = 60.0f;
    bool showScan = true;
    int32_t attachMesh = -1;
    int32_t attachNode = -1;
    glm::vec3 localPos{0.0f};
    glm::vec3 localFwd{0.0f, 1.0f, 0.0f};
    glm::vec3 localUp{0.0f, 0.0f, 1.0f};
    float aimDist = 1.0f;
};

// A sound source.
struct SceneSound {
    uint32_t uid = 0;
    std::string name = "Sound";
    std::string ref;  // clip id in the media library
    bool on = true;
    bool loop = true;
    bool spatial = true;
    float volume = 1.0f;
    float radius = 10.0f;
    glm::vec3 pos{0.0f};
    int32_t attachMesh = -1;
    int32_t attachNode = -1;
    glm::vec3 localPos{0.0f};
};

// One use of a spline: kind 0 animate, 1 ride, 2 pipe, 3 repeat. The object
// of animate, ride and repeat uses is named, and found by name every time.
struct SplineUse {
    int32_t id = 0;            // a generated model carries it as splineUseId
    int32_t kind = 0;
    std::string object;        // name of the CAD model moved or copied
    int32_t node = -1;         // hierarchy node of that model; -1 the whole model
    float duration = 10.0f;    // animate: seconds for one pass
    int32_t loop = 1;          // animate: 0 once, 1 loop, 2 ping-pong
    bool face = true;          // animate, ride: turn the object along the path
    bool present = true;       // animate: play from the start when presenting
    bool playing = false;      // not saved
    double time = 0.0;         // animate: seconds played, not saved
    glm::mat3 rest{1.0f};      // animate, ride: rotation and scale when picked
    int32_t faceAxis = 0;      // object axis along the path: 0 +X, 1 -X, 2 +Y, 3 -Y
    bool sit = false;          // put the object's bottom on the path
    float bottom = 0.0f;       // pivot height above the lowest point when picked
    float lift = 0.0f;         // extra height above the path
    float ride = 0.0f;         // ride: fraction 0..1 of the path length
    float lastRide = -1.0f;    // ride value last applied, not saved
    float radius = 0.1f;       // pipe: tube radius
    float elbow = 0.3f;        // pipe: elbow radius of straight splines
    int32_t sides = 16;        // pipe: sides of the tube
    glm::vec3 color{0.72f, 0.74f, 0.78f};  // pipe
    int32_t forward = 0;       // repeat: object axis along the path: 0 +X, 1 -X, 2 +Y, 3 -Y
    float spacing = 0.0f;      // repeat: 0 or less: the object's length
    int32_t count = 0;         // repeat: 0 or less: as many as fit
    bool bend = false;         // repeat: bend each copy to the curve
    float start = 0.0f;        // repeat: arc length of the first copy
    float zOffset = 0.0f;      // repeat: height of the copies above the path
    bool visible = true;       // pipe, repeat: the generated model
    float opacity = 1.0f;
    int32_t folder = -1;
    uint64_t cachedHash = 0;   // inputs of the last build; 0 forces a rebuild (not saved)
    std::string status;        // pipe, repeat: result of the last build (not saved)
};

// One sample of a sampled spline path: position, unit tangent, arc length
// from the first sample.
struct PathSample {
    glm::vec3 pos{0.0f};
    glm::vec3 tangent{1.0f, 0.0f, 0.0f};
    float s = 0.0f;
};
static_assert(sizeof(PathSample) == 7 * sizeof(float), "a path sample is 7 floats");

// A spline sampled into a dense polyline. A closed path ends with a sample
// at its start, so length is the whole loop.
struct SplinePath {
    std::vector<PathSample> samples;
    float length = 0.0f;
    bool closed = false;
};

// The path can carry and lay out objects: at least 2 samples and a length
// above 1e-6.
inline bool path_is_usable(const SplinePath& path) { return path.samples.size() >= 2 && path.length > 1e-6f; }

struct SceneSpline {
    int32_t uid = 0;
    std::string name;
    int32_t type = 0;  // 0 smooth, 1 straight, 2 circle or arc
    bool closed = false;
    std::vector<glm::vec3> pts;
    float corner = 0.0f;
    float radius = 1.0f;
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
    float startDeg = 0.0f;
    float sweepDeg = 360.0f;
    bool drape = false;
    float drapeOffset = 0.0f;
    bool visible = true;
    std::vector<SplineUse> uses;
    // Cache of the sampled path and the key of the inputs it was built
    // from; not saved.
    SplinePath path;
    uint64_t pathHash = 0;  // 0 forces a resample
};

// One spotlight of the lighting (at most four are lit); undo snapshots the list.
struct SpotLight {
    uint32_t uid = 0;
    bool on = true;
    bool shadows = true;
    glm::vec3 pos{0.0f};
    glm::vec3 aim{0.0f};      // the point it shines at
    float angle = 28.0f;      // cone half-angle, degrees
    float soft = 0.5f;        // 0..1
    float intensity = 1.0f;
    glm::vec3 color{1.0f, 0.93f, 0.8f};
};

// A world point picked for the measurement in progress, with what lay under it.
struct PickAnchorRecord {
    glm::vec3 point{0.0f};
    MeasAnchor anchor;
};

extern std::vector<Callout> callouts;
extern std::vector<ExplodeState> explodes;
extern std::vector<Joint> joints;
extern std::vector<MeasResult> measurements;
extern std::vector<SceneCamera> scene_cameras;
extern std::vector<SceneSound> scene_sounds;
extern std::vector<SceneSpline> splines;
extern std::vector<SpotLight> spotlights;
extern std::vector<PickAnchorRecord> pick_anchor_log;  // newest last

// The explode whose animation runs, an index into explodes; -1 when none
// runs. Part editing starts and steps the animation; restoring the explodes
// (undo) stops it.
extern int32_t explode_animation_index;
// The angle readout's two measurement indices (document keys "angleA" and
// "angleB"), -1 none. Restoring the measurements (undo) clears them.
extern int32_t angle_readout_a;
extern int32_t angle_readout_b;
// The plane measurement the volume tool takes as its fitted base plane, an
// index into measurements (document key "volumePlane"), -1 none. Deleting
// measurements keeps it in step: the one it names sets it to -1, one before
// it lowers it by one.
extern int32_t volume_plane_ref;
