#pragma once
// What the shell asks of design review.

#include <string>

// The default author name: USERNAME, else USER, empty when neither is set.
extern std::string user_name;

// Draws the issue pins and keeps their window positions for the pin hit
// test; clear_issue_pin_hits empties that list when pins are not drawn.
void draw_issue_pins(int width, int height);
void clear_issue_pin_hits();

// Keeps review-issue pins consistent when a cloud (kind 1) or model (kind 2)
// is removed: pins on a later item of that kind move down by one, pins on the
// removed item (or on every item of the kind for a negative index) are
// cleared.
#include <cstdint>
void remove_issue_pin_references(uint32_t kind, int32_t index);
