#include "survey/coord_systems.h"

int32_t coord_system = 0;
int32_t utm_zone = 0;
bool utm_north = true;
bool georeferenced = false;

uint32_t export_epsg_code() {
    if (!georeferenced) return 0;
    switch (coord_system) {
        case 1:
        case 2:
        case 4:
            if (utm_zone <= 0) return 0;
            return uint32_t((utm_north ? 32600 : 32700) + utm_zone);
        case 3: return 27700;
        case 5: return 3997;
        case 6: return 31370;
        default: return 0;
    }
}
