/*
 * Holds the choices as globals and turns stored JSON into typed values. Each reader fetches its
 * key through load_setting and returns the fallback when the JSON type doesn't fit; assigning a
 * global is left to the caller.
 */
#include "app/settings.h"

#include <algorithm>

int32_t ui_scale_percent = 0;
int32_t ui_font_index = 1;
float ui_font_size = 15.0f;
int32_t graphics_setting = -1;
bool adaptive_quality = true;
int32_t highlight_style = 1;
bool show_inspector = true;
// 95, 179 and 196 out of 255.
glm::vec3 highlight_color{0.37254903f, 0.7019608f, 0.76862746f};
bool prepass_enabled = false;
int32_t aa_level = 0;
std::vector<std::string> recent_files;
bool start_page_at_startup = true;

int32_t setting_int(const std::string& key, int32_t fallback, int32_t lo, int32_t hi) {
    nlohmann::json v = load_setting(key);
    if (v.is_number_integer()) {
        // Compare in 64 bits so huge stored values clamp instead of wrapping.
        if (v.is_number_unsigned()) return static_cast<int32_t>(std::min<uint64_t>(v.get<uint64_t>(), hi));
        // Negative values from the file come this way: with lo -1, -5 gives -1.
        return static_cast<int32_t>(std::clamp<int64_t>(v.get<int64_t>(), lo, hi));
    }
    return fallback;
}

float setting_float(const std::string& key, float fallback, float lo, float hi) {
    nlohmann::json v = load_setting(key);
    // Integers count too: with limits 10 and 28, a stored 40 gives 28.
    return v.is_number() ? std::clamp(v.get<float>(), lo, hi) : fallback;
}

bool setting_bool(const std::string& key, bool fallback) {
    nlohmann::json v = load_setting(key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}
