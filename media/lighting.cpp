/*
 * Turns the user's lighting settings and spotlight list into what the renderer draws with, and
 * moves the same state to and from JSON. The globals `lighting` and `spotlights` are the shared
 * state: presets, spotlight edits and JSON loading change them in place, while
 * lighting_inputs_from copies them into a separate record and leaves them alone. Spotlight edits
 * and loading also keep `selected_light`, an index into the list, in step. The presets and edits
 * set scene_modified, but loading from JSON does not. The sun formula is pure arithmetic and runs
 * only while useTime is on.
 */
#include "media/lighting.h"

#include <algorithm>
#include <cmath>

#include "media/media.h"
#include "platform/status_message.h"
#include "platform/uid.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/selection.h"

using nlohmann::json;

// The fields set here are inherited from LightingValues, so they cannot go in a member initialiser
// list and are assigned in the body. JSON reading starts from this constructor too, so a changed
// value also changes what a document without that key loads as.
LightingSettings::LightingSettings() {
    sun = false;
    elevation = 42.0f;
    azimuth = 135.0f;
    sunIntensity = 1.0f;
    ambient = 0.35f;
    sunColor = {1.0f, 0.95f, 0.86f};
    shadows = false;
    softness = 1.6f;
    ground = false;
    groundStrength = 0.55f;
    ao = false;
    aoStrength = 0.9f;
    aoSize = 1.0f;
    visibility = 0.0f;
    fogColor = {0.74f, 0.76f, 0.79f};
    wetness = 0.0f;
}

LightingSettings lighting;

LightingInputs lighting_inputs_from(const LightingSettings& s, const std::vector<SpotLight>& lights) {
    LightingInputs in;
    // Copies just the LightingValues part of the settings. The label, date and place fields stay
    // behind, and the spot array is filled below.
    static_cast<LightingValues&>(in) = s;
    // Has to follow the copy, which would otherwise overwrite the computed angles. Only `in` is
    // written, so the stored elevation and azimuth return when useTime is switched off.
    if (s.useTime) sun_direction_at(s.latitude, s.day, s.hour, s.north, in.elevation, in.azimuth);
    for (const SpotLight& l : lights) {
        if (!l.on) continue;
        // Tested after the on check, so a light that is off takes no slot. With the second of six
        // lights off, the first, third, fourth and fifth are lit.
        if (in.spot_count >= kMaxSpotLights) break;  // the rest are not lit
        in.spots[in.spot_count++] = l;
    }
    return in;
}

// [SECTION] JSON form

namespace {

json vec_to_json(const glm::vec3& v) { return json::array({double(v.x), double(v.y), double(v.z)}); }

void read_number(const json& o, const char* key, float& out) {
    auto it = o.find(key);
    if (it != o.end() && it->is_number()) out = it->get<float>();
}
// A number does not count as a boolean here: "sun": 1 leaves `out` as it was.
void read_bool(const json& o, const char* key, bool& out) {
    auto it = o.find(key);
    if (it != o.end() && it->is_boolean()) out = it->get<bool>();
}
// Goes through double, so a fractional number is accepted and cut towards zero: 40.9 reads as 40.
void read_int(const json& o, const char* key, int32_t& out) {
    auto it = o.find(key);
    if (it != o.end() && it->is_number()) out = int32_t(it->get<double>());
}
// Only an array of exactly three numbers replaces the vector.
void read_vec(const json& o, const char* key, glm::vec3& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_array() || it->size() != 3) return;
    // The three elements are checked before the write below, so a bad third one cannot leave the
    // vector half replaced.
    for (const json& e : *it)
        if (!e.is_number()) return;
    out = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
}

// Floats are widened to double, which is exact, so reading the text back and narrowing gives the
// same float.
json spot_to_json(const SpotLight& l) {
    return json{{"aim", vec_to_json(l.aim)},         {"angle", double(l.angle)},
                {"color", vec_to_json(l.color)},     {"intensity", double(l.intensity)},
                {"on", l.on},                        {"pos", vec_to_json(l.pos)},
                {"shadows", l.shadows},              {"soft", double(l.soft)},
                {"uid", l.uid}};
}

SpotLight spot_from_json(const json& o) {
    SpotLight l;
    // A spot without a usable "aim" looks at a point one unit below the origin. An entry that is
    // not an object still yields a light, built from the defaults with a fresh uid.
    l.aim = {0.0f, 0.0f, -1.0f};
    if (o.is_object()) {
        read_vec(o, "aim", l.aim);
        read_number(o, "angle", l.angle);
        read_vec(o, "color", l.color);
        read_number(o, "intensity", l.intensity);
        read_bool(o, "on", l.on);
        read_vec(o, "pos", l.pos);
        read_bool(o, "shadows", l.shadows);
        read_number(o, "soft", l.soft);
        auto uid = o.find("uid");
        // A negative or fractional uid is passed over, and the zero check below then supplies a
        // new one.
        if (uid != o.end() && uid->is_number_unsigned()) l.uid = uid->get<uint32_t>();
    }
    if (l.uid == 0) l.uid = new_uid();  // every scene item carries a non-zero id
    return l;
}

}  // namespace

json lighting_to_json(const LightingSettings& s, const std::vector<SpotLight>& spots) {
    json list = json::array();
    for (const SpotLight& l : spots) list.push_back(spot_to_json(l));
    return json{{"ambient", double(s.ambient)},
                {"ao", s.ao},
                {"aoSize", double(s.aoSize)},
                {"aoStrength", double(s.aoStrength)},
                {"azimuth", double(s.azimuth)},
                {"day", s.day},
                {"elevation", double(s.elevation)},
                {"fogColor", vec_to_json(s.fogColor)},
                {"ground", s.ground},
                {"groundStrength", double(s.groundStrength)},
                {"hour", double(s.hour)},
                {"latitude", double(s.latitude)},
                {"north", double(s.north)},
                {"preset", s.preset},
                {"shadows", s.shadows},
                {"softness", double(s.softness)},
                {"spots", list},
                {"sun", s.sun},
                {"sunColor", vec_to_json(s.sunColor)},
                {"sunIntensity", double(s.sunIntensity)},
                {"useTime", s.useTime},
                {"visibility", double(s.visibility)},
                {"weather", s.weather},
                {"wetness", double(s.wetness)}};
}

LightingSettings lighting_from_json(const json& v, std::vector<SpotLight>& spots) {
    LightingSettings s;
    // Cleared ahead of the object check, so a value of the wrong kind also empties the caller's
    // list instead of leaving old lights in it.
    spots.clear();
    if (!v.is_object()) return s;
    read_number(v, "ambient", s.ambient);
    read_bool(v, "ao", s.ao);
    read_number(v, "aoSize", s.aoSize);
    read_number(v, "aoStrength", s.aoStrength);
    read_number(v, "azimuth", s.azimuth);
    read_int(v, "day", s.day);
    read_number(v, "elevation", s.elevation);
    read_vec(v, "fogColor", s.fogColor);
    read_bool(v, "ground", s.ground);
    read_number(v, "groundStrength", s.groundStrength);
    read_number(v, "hour", s.hour);
    read_number(v, "latitude", s.latitude);
    read_number(v, "north", s.north);
    read_int(v, "preset", s.preset);
    read_bool(v, "shadows", s.shadows);
    read_number(v, "softness", s.softness);
    read_bool(v, "sun", s.sun);
    read_vec(v, "sunColor", s.sunColor);
    read_number(v, "sunIntensity", s.sunIntensity);
    read_bool(v, "useTime", s.useTime);
    read_number(v, "visibility", s.visibility);
    read_int(v, "weather", s.weather);
    read_number(v, "wetness", s.wetness);
    auto list = v.find("spots");
    if (list != v.end() && list->is_array())
        for (const json& e : *list) {
            if (spots.size() >= kMaxSceneSpotLights) break;
            spots.push_back(spot_from_json(e));
        }
    return s;
}

json scene_lighting_to_json() { return lighting_to_json(lighting, spotlights); }

// Reads into a local list and then swaps it in whole. The selection is kept by position, not by
// uid: index 1 survives a load of two lights and is cleared by a load of one.
void scene_lighting_from_json(const json& value) {
    std::vector<SpotLight> spots;
    lighting = lighting_from_json(value, spots);
    spotlights = std::move(spots);
    if (selected_light >= int32_t(spotlights.size())) selected_light = -1;
}

// [SECTION] Presets

namespace {

// The rows below are filled by position, so the order of these fields must match them. A row's
// index is the preset number.
struct LightPreset {
    bool sun;
    float elevation, azimuth, intensity, ambient;
    glm::vec3 color;
    bool shadows;
    float softness;  // negative: kept
    bool ground, ao;
};
// Headlight keeps every sun value; it only turns the sun and its effects off.
const LightPreset kLightPresets[4] = {
    {false, 0, 0, 0, 0, {}, false, -1.0f, false, false},
    {true, 42.0f, 135.0f, 1.05f, 0.38f, {1.0f, 0.95f, 0.86f}, true, 1.6f, true, false},
    {true, 62.0f, 210.0f, 0.8f, 0.62f, {1.0f, 1.0f, 1.0f}, true, 3.5f, true, true},
    {true, 35.0f, 300.0f, 0.14f, 0.1f, {0.62f, 0.72f, 1.0f}, false, -1.0f, true, true},
};

struct WeatherPreset {
    const char* name;
    const char* tooltip;
    float visibility;
    glm::vec3 fog;
    // When true, weather_preset leaves the fog colour alone. The Clear row needs this because its
    // own `fog` is only a placeholder.
    bool keep_fog;
    float wetness;
};
const WeatherPreset kWeatherPresets[4] = {
    {"Clear", "No fog", 0.0f, {}, true, 0.0f},
    {"Fog", "Short visibility, pale haze", 60.0f, {0.75f, 0.76f, 0.78f}, false, 0.0f},
    {"Overcast", "Long atmospheric haze under an overcast sky", 400.0f, {0.72f, 0.75f, 0.8f}, false, 0.15f},
    {"Rain", "Mid visibility, cool grey-blue haze", 150.0f, {0.55f, 0.58f, 0.63f}, false, 0.75f},
};

}  // namespace

void apply_lighting_preset(int32_t n) {
    if (n < 0 || n > 3) return;
    // The lights are switched off but stay in the list, so Night can switch the same ones on again
    // further down.
    for (SpotLight& l : spotlights) l.on = false;
    lighting.useTime = false;
    const LightPreset& p = kLightPresets[n];
    lighting.sun = p.sun;
    // The zeros in row 0 are fillers, not settings. Copying them would wipe the sun's angles,
    // strength and colour and the ambient level that Headlight leaves in place.
    if (n != 0) {
        lighting.elevation = p.elevation;
        lighting.azimuth = p.azimuth;
        lighting.sunIntensity = p.intensity;
        lighting.ambient = p.ambient;
        lighting.sunColor = p.color;
    }
    lighting.shadows = p.shadows;
    if (p.softness >= 0.0f) lighting.softness = p.softness;
    lighting.ground = p.ground;
    lighting.ao = p.ao;
    if (n == 3) {
        glm::vec3 lo, hi;
        // The bounds are asked for only when the list is empty, and lo and hi are used only when
        // the call succeeds. A scene without bounds therefore gets the rest of Night but no new
        // light.
        if (spotlights.empty() && scene_bounds(lo, hi)) {
            // Aims at the middle of the bounds' underside: corners (0, 0, 0) and (4, 2, 3) give
            // (2, 1, 0).
            add_spotlight({(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, lo.z});
            if (!spotlights.empty()) {
                SpotLight& l = spotlights.back();
                // Replaces the intensity 1, angle 28 and softness 0.5 that add_spotlight has just
                // set.
                l.intensity = 3.0f;
                l.angle = 32.0f;
                l.soft = 0.6f;
            }
        }
        for (SpotLight& l : spotlights) l.on = true;
    }
    // Must stay after the Night branch, because add_spotlight sets the preset to Custom.
    lighting.preset = n;
    scene_modified = true;
}

void weather_preset(int32_t n) {
    lighting.weather = n;
    if (n >= 0 && n <= 3) {
        const WeatherPreset& w = kWeatherPresets[n];
        lighting.visibility = w.visibility;
        if (!w.keep_fog) lighting.fogColor = w.fog;
        lighting.wetness = w.wetness;
    }
    scene_modified = true;
}

// A number outside the table gives an empty string, not null, so the result can be used as text
// without a check.
const char* weather_preset_name(int32_t n) { return n >= 0 && n <= 3 ? kWeatherPresets[n].name : ""; }
const char* weather_preset_tooltip(int32_t n) { return n >= 0 && n <= 3 ? kWeatherPresets[n].tooltip : ""; }

// [SECTION] The sun from date and time

void sun_direction_at(float latitude, int32_t day, float hour, float north, float& elevation, float& azimuth) {
    const float deg = 0.0174532924f;
    // Cooper's approximation of the sun's declination, with 2 pi / 365 as the step per day. Day
    // 172 gives about +23.44 degrees and day 355 about -23.44.
    const float declination = 23.44f * std::sin(float(day + 284) * 0.0172142070f) * deg;
    const float phi = latitude * deg;
    // The hour angle is 15 degrees per hour from noon: hour 6 gives -90 and hour 18 gives +90.
    const float h = (hour - 12.0f) * 15.0f * deg;
    float s = std::cos(declination) * std::cos(phi) * std::cos(h) + std::sin(declination) * std::sin(phi);
    // Rounding can push the sum just past 1, where asin would return NaN.
    s = std::clamp(s, -1.0f, 1.0f);
    elevation = std::asin(s) / deg;
    // Bearing from south, west positive.
    const float a = std::atan2(std::sin(h), std::cos(h) * std::sin(phi) - std::tan(declination) * std::cos(phi)) / deg;
    // Adding 180 turns a bearing from south into one from north, and 720 keeps the fmod operand
    // positive for ordinary north values. At noon with the sun due south and north = 90, 0 + 180 -
    // 90 + 720 = 810, which wraps to 90.
    azimuth = std::fmod(a + 180.0f - north + 720.0f, 360.0f);
    if (azimuth < 0.0f) azimuth += 360.0f;  // a north bearing beyond 900 degrees
}

// [SECTION] Spotlights

void add_spotlight(const glm::vec3& target) {
    if (spotlights.size() >= kMaxSceneSpotLights) {
        post_toast("Four spotlights at most");
        return;
    }
    SpotLight l;
    l.uid = new_uid();
    l.on = l.shadows = true;
    l.aim = target;
    l.angle = 28.0f;
    l.soft = 0.5f;
    l.intensity = 1.0f;
    l.color = {1.0f, 0.93f, 0.8f};
    glm::vec3 h(main_camera.eye.x - target.x, main_camera.eye.y - target.y, 0.0f);
    const float hl = glm::length(h);
    // With the eye straight above or below the target there is no sideways direction to normalise,
    // so the light leans towards -Y instead of dividing by zero.
    h = hl > 1e-6f ? h / hl : glm::vec3(0.0f, -1.0f, 0.0f);
    float r = 1.0f;
    glm::vec3 lo, hi;
    // Without bounds r stays 1. The lower limit keeps the light off its own target when the bounds
    // shrink to a point.
    if (scene_bounds(lo, hi)) r = std::max(0.5f * glm::length(hi - lo), 0.0001f);
    // A sideways part of 0.6 against a height of 1 leans the light about 31 degrees from the
    // vertical, however far away the camera is.
    const glm::vec3 o = glm::normalize(0.6f * h + glm::vec3(0.0f, 0.0f, 1.0f));
    l.pos = target + o * 0.8f * r;
    spotlights.push_back(l);
    lighting.preset = kLightPresetCustom;
    scene_modified = true;
}

void erase_spotlight(int32_t i) {
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    if (i < 0 || size_t(i) >= spotlights.size()) return;
    spotlights.erase(spotlights.begin() + i);
    // With light 2 selected, erasing 2 gives -1, erasing 0 gives 1, and erasing 3 leaves 2.
    if (selected_light == i) selected_light = -1;
    else if (selected_light > i) --selected_light;
    scene_modified = true;
}
