// Design-review calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "review/review.h"

void draw_issue_pins(int, int) {}
void clear_issue_pin_hits() {}

std::vector<glm::vec2> issue_pin_positions;  // no pins are drawn yet

// Not written yet: each fails.
bool export_bcf(const std::string&) { return false; }
bool export_sealed_archive(const std::string&) { return false; }
