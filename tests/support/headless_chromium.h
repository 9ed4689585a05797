#pragma once
// What the tests that open pages in headless Chromium share: where the
// browser is, and whether a pixel read back from a page is the viewer's
// background colour (0x0e0f11). Header-only.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

// The Chromium program, "" when it is not installed.
inline std::string chromium_path() {
    for (const char* p : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// pixel: [r, g, b, a] as the check scripts report it.
inline bool is_page_background(const nlohmann::json& pixel) {
    return pixel.is_array() && pixel.size() >= 3 && std::abs(pixel[0].get<int>() - 14) <= 3 &&
           std::abs(pixel[1].get<int>() - 15) <= 3 && std::abs(pixel[2].get<int>() - 17) <= 3;
}
