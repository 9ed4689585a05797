#pragma once
// What the shell asks of design review.

#include <string>

// The default author name: USERNAME, else USER, empty when neither is set.
extern std::string user_name;

// The issue pins are drawn by the review UI (review/ui/review_ui.h).

// Keeps review-issue pins consistent when a cloud (kind 1) or model (kind 2)
// is removed: pins on a later item of that kind move down by one, pins on the
// removed item (or on every item of the kind for a negative index) are
// cleared.
#include <cstdint>
void remove_issue_pin_references(uint32_t kind, int32_t index);

// ---- Asked by the shell's keyboard and mouse callbacks ----------------------

#include <vector>

#include <glm/glm.hpp>

#include "present/present.h"

// pin_mode, the next click in the view places an issue pin: present/present.h.
// Window positions of the issue pins, one per issue, kept by draw_issue_pins;
// x below -9000 for a pin that is not drawn.
extern std::vector<glm::vec2> issue_pin_positions;
// The issue list's filter (review/issues.h); false for a bad index.
bool issue_passes_filter(int32_t issue);
// Makes the issue current and applies its anchor; bad indices are ignored.
void go_to_issue(int32_t issue);

// The picture of the review issue at index with its pin and status, for the
// view thumbnails to (re)take; null when there is no such issue.
struct ThumbnailBlock;
ThumbnailBlock* review_issue_thumbnail(int32_t index, glm::vec3& pin, int32_t& status);
// The picture of the review tab's current view record; null while the
// record is not in use.
ThumbnailBlock* review_view_thumbnail();

// ---- The review outputs of the batch chain ------------------------------------

bool write_review_report_html(const std::string& path);
bool write_action_register_csv(const std::string& path);
bool export_bcf(const std::string& path);
bool export_sealed_archive(const std::string& path);
