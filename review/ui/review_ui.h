#pragma once
// The design review's UI: the issue pins over the 3D view, the Review tab
// of the right-hand tab window with its session panel, tool row, progress
// bar, issue list, issue editor and comment thread. Everything here draws
// with the UI library inside the frame and changes the records through the
// operations of review/issues.h and review/signoff.h. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "review/records.h"

// [SECTION] Issue pins

// Where one pin is drawn: the head's centre and radius and the alphas of its
// parts, from the issue's point on screen, whether it is the current issue
// and whether scene geometry hides it.
struct PinLayout {
    glm::vec2 head{0.0f};
    float radius = 10.0f;
    int head_alpha = 255, stem_alpha = 200, foot_alpha = 230;
};
PinLayout issue_pin_layout(const glm::vec2& point, bool current, bool faint);

// The status colour of a pin head and of the list's number badges (RGB 0..255).
glm::ivec3 issue_status_rgb(int32_t status);

// Draws the pins (background draw list) and the pin-mode hint, rebuilding
// issue_pin_positions; clear_issue_pin_hits empties it when pins are not
// drawn (presentation without pins).
void draw_issue_pins(int width, int height);
void clear_issue_pin_hits();
// The issue the pointer is over after the last draw_issue_pins, -1 none.
int32_t hovered_issue_pin();

// [SECTION] Session panel

void draw_review_session_panel();
// One criteria list: every row, each with a waiver field of its own.
void draw_checklist_item(const char* title, std::vector<ChecklistItem>& items);

// Copies text into a field of capacity bytes (terminator included), cut at
// a UTF-8 character boundary.
void copy_to_field(char* field, size_t capacity, const std::string& text);

// [SECTION] Review tab

void draw_review_tab();
// The progress bar's overlay, "<resolved> / <issues>" over every issue
// whatever the filter; "" without issues.
std::string resolved_progress_text();
uint32_t draw_comment_thread(const std::vector<IssueComment>& comments, bool allow_reply);
uint32_t draw_comment(const IssueComment& comment, bool allow_reply, bool as_reply);
// One export menu item: the dialog asks for a path, the writer runs, the
// status message says what happened.
void write_text_file_report(const char* label, std::string (*dialog)(), bool (*writer)(const std::string&),
                            const char* noun);
