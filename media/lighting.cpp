#include "media/lighting.h"

#include "media/media.h"
#include "scene/items.h"

LightingSettings lighting;

LightingInputs lighting_inputs_from(const LightingSettings& s, const std::vector<SpotLight>& lights) {
    LightingInputs in;
    static_cast<LightingValues&>(in) = s;
    if (s.useTime) sun_direction_at(s.latitude, s.day, s.hour, s.north, in.elevation, in.azimuth);
    for (const SpotLight& l : lights) {
        if (!l.on) continue;
        if (in.spot_count >= kMaxSpotLights) break;  // the rest are not lit
        in.spots[in.spot_count++] = l;
    }
    return in;
}
