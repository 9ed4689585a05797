#pragma once
// What the shell asks of design review.

#include <string>

// The default author name: USERNAME, else USER, empty when neither is set.
extern std::string user_name;

// Draws the issue pins and keeps their window positions for the pin hit
// test; clear_issue_pin_hits empties that list when pins are not drawn.
void draw_issue_pins(int width, int height);
void clear_issue_pin_hits();
