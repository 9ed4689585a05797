#pragma once
// The operations on review issues and their comments: creating and numbering
// issues with their pin, anchor and view, selecting the anchored item, the
// list filter, blockers, status changes and decisions, system comments,
// posting comments and replies with an attached view, mentions, deleting.
// The records are review/records.h. Main thread only.
//
//   create_issue(pos, anchor) -> new "Issue N", current, picture pending
//   request_status(i, s)      -> Reopened comment / blocked toast / decision form
//   record_decision(i, ...)   -> Resolved with outcome, revision, geometry hash
//   delete_issue(i)           -> later issues and a pending picture move down

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "review/records.h"

// [SECTION] State

extern int32_t current_issue;            // selected in the Review tab, -1 none (out of range: none)
extern int32_t pending_issue_thumbnail;  // issue whose picture the next frame gives, -1 none
extern uint32_t issue_filter_mode;       // 0 All, 1 Open, 2 In progress, 3 Resolved, 4 Not resolved, 5 Mine
extern bool hide_completed_pins;
extern SavedView pending_comment_view;   // the view attached to the comment being written
extern bool comment_view_attached;
extern bool comment_thumbnail_pending;

// What review asks of the layers above it; set at start-up, null leaves
// the step out. show_review_tab shows the right-hand tabs with Review in front.
// scene_path gives the path of the open scene document ("" when it was never
// saved), which the report names.
struct ReviewHooks {
    void (*show_review_tab)() = nullptr;
    std::string (*scene_path)() = nullptr;
};
extern ReviewHooks review_hooks;

// [SECTION] Creating and finding

// Appends "Issue N" (N = next_issue_number, which moves on) by user_name,
// at pos with the anchor and a view of the current state named as the
// issue; it becomes current, its picture comes from the next frame, the
// anchored item is selected (unless select_anchor is false) and the scene is
// modified. Returns its index.
int32_t create_issue(const glm::vec3& pos, const MeasAnchor& anchor, bool select_anchor = true);

// An issue at the centre of the selection's world bounds, anchored to the
// selected layer, or to the first mesh instance of a selected part's subtree
// (none for a whole model or a part without instances). False, with nothing
// made, when nothing valid with bounds is selected.
bool pin_issue_to_selection();

// The anchored item as the primary selection; an anchor out of range, or
// of another kind, changes nothing.
void apply_issue_anchor(const MeasAnchor& anchor);

// [SECTION] Filter, blockers, mentions

bool issue_passes_filter(const ReviewIssue& issue);
// Some blocker uid names an existing issue that is not Resolved.
bool issue_blocked(const ReviewIssue& issue);
// The numbers ("%02d") of the unresolved blockers, joined by ", ".
std::string issue_blockers_text(const ReviewIssue& issue);
// Some non-system comment mentions the name; false for an empty name.
bool issue_mentions(const ReviewIssue& issue, const std::string& name);
// Distinct non-empty authors, assignees, non-system comment authors and
// user_name, ascending by bytes.
std::vector<std::string> collect_issue_authors();

// [SECTION] Status and decisions

// A system comment by user_name, now.
void add_issue_comment(ReviewIssue& issue, const std::string& text);
void set_issue_priority(int32_t index, int32_t priority);

// What asking for a status did.
enum class StatusRequest { changed, blocked, needs_decision, ignored };
// Any status but Resolved is stored (leaving Resolved first adds
// "Reopened"). Resolved is never stored here: a blocked issue gets the toast
// "Blocked by <numbers> - resolve that first", else the caller opens the
// decision form. Bad index or status: ignored.
StatusRequest request_issue_status(int32_t index, int32_t status);

// Whether "Complete" may record this decision: a summary, and for outcome 1
// an action raised on the issue.
bool decision_allowed(const ReviewIssue& issue, int32_t outcome, const std::string& summary);
// Records it when allowed: Resolved, outcome, summary, the session's model
// revision, the anchored geometry's hash, no revision flag, and the system
// comment "Marked complete - <outcome>". False when not allowed.
bool record_decision(int32_t index, int32_t outcome, const std::string& summary);
// Appends an open action on the issue when description and owner are both
// given; false otherwise.
bool raise_issue_action(int32_t index, const std::string& description, const std::string& owner,
                        const std::string& due_date);

// [SECTION] Comments

// Posts a comment (a reply when parent_uid is not 0) by user_name, or by the
// issue's author when user_name is empty, with the attached view if any.
// Nothing for an empty text. False when nothing was posted.
bool post_issue_comment(int32_t index, const std::string& text, uint32_t parent_uid);
// Captures the view to attach to the next comment; its picture comes from
// the next frame.
void attach_comment_view();
// Detaches and clears the composer's view.
void reset_current_view_record();
// Appends " @name " to the composer text (a space first unless it is empty
// or ends in a space or line feed), cut to 2047 bytes.
void insert_mention(std::string& composer, const std::string& name);

// [SECTION] Deleting and pictures

// Removes the issue; no current issue; the composer's view detached. A
// pending picture of this issue is dropped, one of a later issue moves down
// with it, one out of range is dropped.
void delete_issue(int32_t index);
// Captures the issue's view again, keeping its name and picture, and asks
// for a new picture from the next frame.
void update_issue_view(int32_t index);

// Calls visit with every issue's anchor and pin, for the pins to follow
// their items (analysis/anchors.h, for_each_issue_pin).
void visit_issue_pins(void (*visit)(const MeasAnchor& anchor, glm::vec3& pin));
