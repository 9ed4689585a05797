// Design-review calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "review/review.h"

void draw_issue_pins(int, int) {}
void clear_issue_pin_hits() {}

void remove_issue_pin_references(uint32_t, int32_t) {}  // no review issues exist yet

bool pin_mode = false;
std::vector<glm::vec2> issue_pin_positions;  // no review issues exist yet
bool issue_passes_filter(int32_t) { return false; }
void go_to_issue(int32_t) {}

ThumbnailBlock* review_issue_thumbnail(int32_t, glm::vec3&, int32_t&) { return nullptr; }  // no review issues exist yet
ThumbnailBlock* review_view_thumbnail() { return nullptr; }

// No review outputs yet: each write fails.
bool write_review_report_html(const std::string&) { return false; }
bool write_action_register_csv(const std::string&) { return false; }
bool export_bcf(const std::string&) { return false; }
bool export_sealed_archive(const std::string&) { return false; }
