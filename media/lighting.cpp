#include "media/lighting.h"

#include "media/media.h"
#include "scene/items.h"

LightingSettings lighting;

LightingInputs lighting_inputs_from(const LightingSettings& s, const std::vector<SpotLight>& lights) {
    LightingInputs in;
    in.sun = s.sun;
    in.elevation = s.elevation;
    in.azimuth = s.azimuth;
    if (s.useTime) sun_direction_at(s.latitude, s.day, s.hour, s.north, in.elevation, in.azimuth);
    in.sunIntensity = s.sunIntensity;
    in.sunColor = s.sunColor;
    in.ambient = s.ambient;
    in.shadows = s.shadows;
    in.softness = s.softness;
    in.ground = s.ground;
    in.groundStrength = s.groundStrength;
    in.ao = s.ao;
    in.aoStrength = s.aoStrength;
    in.aoSize = s.aoSize;
    in.visibility = s.visibility;
    in.fogColor = s.fogColor;
    in.wetness = s.wetness;
    for (const SpotLight& l : lights) {
        if (!l.on) continue;
        if (in.spot_count >= kMaxSpotLights) break;  // the rest are not lit
        SpotLightInput& out = in.spots[in.spot_count++];
        out.shadows = l.shadows;
        out.pos = l.pos;
        out.aim = l.aim;
        out.angle = l.angle;
        out.soft = l.soft;
        out.intensity = l.intensity;
        out.color = l.color;
    }
    return in;
}
