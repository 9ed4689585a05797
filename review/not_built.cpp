// Design-review calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "review/review.h"

void draw_issue_pins(int, int) {}
void clear_issue_pin_hits() {}

void remove_issue_pin_references(uint32_t, int32_t) {}  // no review issues exist yet
