/*
 * Holds the Digitize tool's shared state and the steps that change its list of features. Traced
 * vertices collect in digitize_points; finishing copies them with the name and layer buffers into
 * digitize_paths, empties the traced lists and moves the name on. Features are addressed by index,
 * so erasing one shifts those after it. An index past the end is ignored, and a change to the list
 * or to a feature's visibility sets scene_modified.
 */
#include "analysis/digitize.h"

#include "analysis/analysis.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "scene/scene.h"

std::vector<DigitizeFeature> digitize_paths;
std::vector<glm::vec3> digitize_points;
std::vector<glm::vec2> digitize_screen_points;
bool digitize_mode = false;
bool digitize_snap_to_slice = false;
ViewPick digitize_pending_add;
int32_t digitize_selected_point = -1;
int32_t digitize_edit_feature = -1;
ViewPick digitize_pending_move;

char digitize_name_buffer[kDigitizeNameSize] = "Feature 1";
char digitize_layer_buffer[kDigitizeLayerSize] = "Layer 0";

void advance_feature_name(char* name, size_t size) {
    if (size == 0) return;
    const size_t length = strnlen(name, size - 1);
    size_t first_digit = length;
    while (first_digit > 0 && std::isdigit(static_cast<unsigned char>(name[first_digit - 1]))) --first_digit;
    if (first_digit == length) {
        // The three bytes copied are " 2" and its terminator, so length + 2 must still be an index
        // inside the buffer.
        if (length < 61 && length + 2 < size) std::memcpy(name + length, " 2", 3);
        return;
    }
    // Add one from the last digit, carrying over nines.
    size_t i = length;
    while (i > first_digit && name[i - 1] == '9') --i;
    // For "Run 0199" the scan stops behind the 1, which becomes 2, and the nines after it turn to
    // 0: "Run 0200".
    if (i > first_digit) {
        ++name[i - 1];
        for (size_t k = i; k < length; ++k) name[k] = '0';
        return;
    }
    // All nines: the run grows by one digit, "1" then zeros.
    if (length + 1 >= size) return;
    name[first_digit] = '1';
    for (size_t k = first_digit + 1; k <= length; ++k) name[k] = '0';
    name[length + 1] = '\0';
}

void finish_digitize_feature(bool closed) {
    DigitizeFeature feature;
    feature.name = digitize_name_buffer;
    feature.layer = digitize_layer_buffer;
    feature.pts = digitize_points;
    feature.closed = closed;
    digitize_paths.push_back(std::move(feature));
    digitize_points.clear();
    digitize_screen_points.clear();
    // The traced vertices are gone, so a drag on one of them ends. A drag on a finished feature
    // goes on, since push_back leaves earlier indices unchanged.
    if (digitize_edit_feature < 0) digitize_selected_point = -1;
    advance_feature_name(digitize_name_buffer, sizeof digitize_name_buffer);
    scene_modified = true;
}

void set_digitize_feature_visible(size_t i, bool visible) {
    if (i >= digitize_paths.size() || digitize_paths[i].visible == visible) return;
    digitize_paths[i].visible = visible;
    scene_modified = true;
}

void erase_digitize_feature(size_t i) {
    if (i >= digitize_paths.size()) return;
    digitize_paths.erase(digitize_paths.begin() + std::ptrdiff_t(i));
    // A vertex drag on that feature or a later one would now name another.
    if (digitize_edit_feature >= 0) digitize_selected_point = digitize_edit_feature = -1;
    scene_modified = true;
}
