/*
 * Holds the operations on review issues: creating and pinning them, filtering, status and
 * decisions, comments, and deletion. Issues live in the shared list review_issues and are
 * addressed by position, while links that must outlast a deletion (blockers, actions, reply
 * parents) use uids. Completing an issue takes two steps: request_issue_status answers
 * needs_decision, and record_decision then sets the status. Pictures are not drawn here; a capture
 * marks one as pending, and the shell fetches the block for it through the thumbnail functions
 * near the end.
 */
#include "review/issues.h"

#include <algorithm>
#include <cstdio>

#include "platform/status_message.h"
#include "platform/uid.h"
#include "review/review.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

int32_t current_issue = -1;
// Position of the issue whose picture is still to be taken, or -1. Since it is a position and not
// a uid, delete_issue has to adjust it.
int32_t pending_issue_thumbnail = -1;
uint32_t issue_filter_mode = 0;
bool hide_completed_pins = false;
// This view and the two flags below change together: the view counts only while
// comment_view_attached is set.
SavedView pending_comment_view;
bool comment_view_attached = false;
bool comment_thumbnail_pending = false;
ReviewHooks review_hooks;

namespace {

// The last of the statuses 0 to 2, and the only one that releases the issues this one blocks.
constexpr int32_t kResolved = 2;
constexpr size_t kComposerLimit = 2047;

// Gives null for a position outside the list, which is how the functions below turn a bad index
// into no action. The pointer is good only until issues are added or removed.
ReviewIssue* issue_at(int32_t index) {
    return index >= 0 && size_t(index) < review_issues.size() ? &review_issues[size_t(index)] : nullptr;
}

void show_review_tab() {
    if (review_hooks.show_review_tab) review_hooks.show_review_tab();
}

}  // namespace

// [SECTION] Creating and finding

int32_t create_issue(const glm::vec3& pos, const MeasAnchor& anchor, bool select_anchor) {
    ReviewIssue issue;
    // The number comes from a counter that only goes up here, so deleting an issue does not free
    // its number for the next one.
    issue.number = next_issue_number++;
    issue.uid = new_uid();
    issue.title = "Issue " + std::to_string(issue.number);
    issue.author = user_name;
    issue.date = review_time_text();
    issue.pos = pos;
    issue.anchor = anchor;
    capture_saved_view(issue.view);
    issue.view.uid = new_uid();
    issue.view.name = issue.title;
    // The record is moved away here, so what follows works from its index.
    review_issues.push_back(std::move(issue));
    const int32_t index = int32_t(review_issues.size() - 1);
    current_issue = index;
    pending_issue_thumbnail = index;
    show_review_tab();
    if (select_anchor) apply_issue_anchor(anchor);
    scene_modified = true;
    return index;
}

// Puts the new issue at the centre of the selection's bounds. The anchor stores that point in the
// object's own coordinates as well, while pos keeps the world position.
bool pin_issue_to_selection() {
    if (!item_ref_is_valid(selection)) return false;
    glm::vec3 lo, hi;
    if (!selection_world_bounds(lo, hi)) return false;
    const glm::vec3 pos = (lo + hi) * 0.5f;
    MeasAnchor anchor;
    if (selection.kind == ItemKind::cloud) {
        anchor = MeasAnchor{1, selection.object, -1, glm::vec3(0.0f)};
    } else if (selection.kind == ItemKind::part) {
        // An anchor names an instance, not a tree node, so the first instance under the selected
        // part stands for the whole part. A part with no instances, like a selection of another
        // kind, gives an issue with a position but no anchor.
        std::vector<int32_t> instances;
        collect_subtree_instances(scene_models[size_t(selection.object)], selection.node, instances);
        if (!instances.empty()) anchor = MeasAnchor{2, selection.object, instances.front(), glm::vec3(0.0f)};
    }
    if (anchor.kind != 0) {
        glm::mat4 matrix;
        // The inverse matrix takes the world point into the object's space: for an object moved by
        // 10 along X, world X 12 becomes local X 2. If no matrix can be found the anchor is
        // dropped, since its local point would mean nothing.
        if (world_matrix_of_ref(anchor.kind, anchor.object, anchor.inst, matrix))
            anchor.local = glm::vec3(glm::inverse(matrix) * glm::vec4(pos, 1.0f));
        else
            anchor = MeasAnchor{};
    }
    create_issue(pos, anchor);
    return true;
}

// Selects what the anchor points at. An anchor of kind 0 or with an object out of range returns
// early and leaves the current selection as it was.
void apply_issue_anchor(const MeasAnchor& anchor) {
    if (anchor.kind == 1 && anchor.object >= 0 && size_t(anchor.object) < scene_clouds.size()) {
        multi_selection.clear();
        selection = ItemRef{ItemKind::cloud, anchor.object, -1, item_stamp};
        active_cloud_index = anchor.object;
        active_is_model = false;
    } else if (anchor.kind == 2 && anchor.object >= 0 && size_t(anchor.object) < scene_models.size()) {
        const SceneMesh& m = scene_models[size_t(anchor.object)];
        // The node stays -1 when the instance has no usable tree node, and the selection then
        // falls back to the whole model.
        int32_t node = -1;
        if (m.model && anchor.inst >= 0 && size_t(anchor.inst) < m.model->nodes.size()) {
            const int32_t tree = m.model->nodes[size_t(anchor.inst)].treeNode;
            if (tree >= 0 && size_t(tree) < m.hierarchy.size()) node = tree;
        }
        multi_selection.clear();
        selection = node >= 0 ? ItemRef{ItemKind::part, anchor.object, node, item_stamp}
                              : ItemRef{ItemKind::model, anchor.object, -1, item_stamp};
        active_model_index = anchor.object;
        active_is_model = true;
    } else {
        return;
    }
    // Reached only when a cloud, part or model was selected, so that a light, camera or sound does
    // not stay selected beside it.
    selected_light = selected_camera = selected_sound = -1;
}

// The tab opens and current_issue is set even when no issue has this index; only the selection
// step needs a real issue.
void go_to_issue(int32_t index) {
    current_issue = index;
    show_review_tab();
    if (const ReviewIssue* issue = issue_at(index)) apply_issue_anchor(issue->anchor);
}

// [SECTION] Filter, blockers, mentions

bool issue_passes_filter(const ReviewIssue& issue) {
    // Modes 1 to 3 show one status each, 4 shows everything not yet complete, and 5 the issues
    // assigned to the current user. Other values, 0 among them, show all.
    switch (issue_filter_mode) {
        case 1: return issue.status == 0;
        case 2: return issue.status == 1;
        case 3: return issue.status == kResolved;
        case 4: return issue.status != kResolved;
        // Without the check for an empty name, a user with no name would see every unassigned
        // issue as their own.
        case 5: return !user_name.empty() && issue.assignee == user_name;
        default: return true;
    }
}

bool issue_passes_filter(int32_t index) {
    const ReviewIssue* issue = issue_at(index);
    return issue && issue_passes_filter(*issue);
}

// A uid in blockedBy that matches no issue does not block, so deleting a blocker releases the
// issues that waited for it.
bool issue_blocked(const ReviewIssue& issue) {
    for (uint32_t uid : issue.blockedBy)
        for (const ReviewIssue& other : review_issues)
            if (other.uid == uid && other.status != kResolved) return true;
    return false;
}

// Lists the numbers of the open blockers in blockedBy order, for example "03, 12". It applies the
// same test as issue_blocked, so the text is not empty when that returns true.
std::string issue_blockers_text(const ReviewIssue& issue) {
    std::string text;
    for (uint32_t uid : issue.blockedBy)
        for (const ReviewIssue& other : review_issues) {
            if (other.uid != uid || other.status == kResolved) continue;
            char number[16];
            std::snprintf(number, sizeof number, "%02d", other.number);
            if (!text.empty()) text += ", ";
            text += number;
        }
    return text;
}

bool issue_mentions(const ReviewIssue& issue, const std::string& name) {
    if (name.empty()) return false;
    return std::any_of(issue.comments.begin(), issue.comments.end(),
                       [&](const IssueComment& c) { return comment_mentions_user(c, name); });
}

std::vector<std::string> collect_issue_authors() {
    std::vector<std::string> names;
    auto add = [&](const std::string& n) {
        if (!n.empty()) names.push_back(n);
    };
    for (const ReviewIssue& i : review_issues) {
        add(i.author);
        add(i.assignee);
        for (const IssueComment& c : i.comments)
            if (!c.system) add(c.author);
    }
    add(user_name);
    // unique only removes neighbours that are equal, so the names must be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// [SECTION] Status and decisions

void add_issue_comment(ReviewIssue& issue, const std::string& text) {
    // Writes a note about the issue's history. The system flag keeps it out of
    // collect_issue_authors and the BCF markup. Setting scene_modified is left to the caller.
    IssueComment c;
    c.uid = new_uid();
    c.author = user_name;
    c.date = review_time_text();
    c.body = text;
    c.system = true;
    issue.comments.push_back(std::move(c));
}

void set_issue_priority(int32_t index, int32_t priority) {
    ReviewIssue* issue = issue_at(index);
    if (!issue || priority < 0 || priority > 2) return;
    issue->priority = priority;
    scene_modified = true;
}

// Never completes an issue itself: for status 2 it either names the open blockers in a toast or
// asks for a decision, and the record stays unchanged in both cases.
StatusRequest request_issue_status(int32_t index, int32_t status) {
    ReviewIssue* issue = issue_at(index);
    if (!issue || status < 0 || status > kResolved) return StatusRequest::ignored;
    if (status == kResolved) {
        if (!issue_blocked(*issue)) return StatusRequest::needs_decision;
        post_toast("Blocked by " + issue_blockers_text(*issue) + " - resolve that first");
        return StatusRequest::blocked;
    }
    // Only leaving the completed status adds a note; moving between 0 and 1 does not. The outcome
    // and summary of the earlier decision stay on the record.
    if (issue->status == kResolved) add_issue_comment(*issue, "Reopened");
    issue->status = status;
    scene_modified = true;
    return StatusRequest::changed;
}

bool decision_allowed(const ReviewIssue& issue, int32_t outcome, const std::string& summary) {
    if (summary.empty() || outcome < 0 || outcome > 3) return false;
    // Outcome 1 needs at least one action item tied to this issue, so raise_issue_action has to
    // come before record_decision.
    if (outcome != 1) return true;
    return std::any_of(review_session.actions.begin(), review_session.actions.end(),
                       [&](const ActionItem& a) { return a.itemUid == issue.uid; });
}

// Blockers are not checked again here, so call it after request_issue_status has answered
// needs_decision.
bool record_decision(int32_t index, int32_t outcome, const std::string& summary) {
    ReviewIssue* issue = issue_at(index);
    if (!issue || !decision_allowed(*issue, outcome, summary)) return false;
    issue->status = kResolved;
    issue->outcome = outcome;
    issue->decisionSummary = summary;
    // The revision and the geometry hash record what the decision was made on.
    issue->decisionRevision = review_session.modelRevision;
    issue->geomHash = geometry_hash_of_ref(issue->anchor.kind, issue->anchor.object, issue->anchor.inst);
    issue->revisionFlag = false;
    add_issue_comment(*issue, std::string("Marked complete - ") + issue_outcome_text(outcome));
    scene_modified = true;
    return true;
}

bool raise_issue_action(int32_t index, const std::string& description, const std::string& owner,
                        const std::string& due_date) {
    const ReviewIssue* issue = issue_at(index);
    if (!issue || description.empty() || owner.empty()) return false;
    ActionItem a;
    a.uid = new_uid();
    // The link is the issue's uid because positions shift when an earlier issue is deleted.
    a.itemUid = issue->uid;
    a.description = description;
    a.owner = owner;
    a.dueDate = due_date;
    review_session.actions.push_back(std::move(a));
    scene_modified = true;
    return true;
}

// [SECTION] Comments

bool post_issue_comment(int32_t index, const std::string& text, uint32_t parent_uid) {
    ReviewIssue* issue = issue_at(index);
    if (!issue || text.empty()) return false;
    IssueComment c;
    c.uid = new_uid();
    c.parentId = parent_uid;
    // With no user name set, the comment is credited to the issue's author.
    c.author = user_name.empty() ? issue->author : user_name;
    c.date = review_time_text();
    c.body = text;
    if (comment_view_attached) {
        c.hasView = true;
        c.view = pending_comment_view;  // the picture now belongs to the comment
        // Emptying the pending view drops its hold on the picture, so that the next attached view
        // can't draw into the one this comment keeps.
        pending_comment_view = SavedView{};
    }
    comment_view_attached = false;
    comment_thumbnail_pending = false;
    issue->comments.push_back(std::move(c));
    scene_modified = true;
    return true;
}

void attach_comment_view() {
    // A view attached earlier and not yet posted is replaced, together with its picture.
    SavedView view;
    capture_saved_view(view);
    view.uid = new_uid();
    view.name = "View";
    pending_comment_view = std::move(view);
    comment_view_attached = true;
    comment_thumbnail_pending = true;
}

void reset_current_view_record() {
    pending_comment_view = SavedView{};  // its picture goes with it
    comment_view_attached = false;
    comment_thumbnail_pending = false;
}

void insert_mention(std::string& composer, const std::string& name) {
    // Adds a space only where the mention would otherwise touch the previous word: "see" becomes
    // "see @ann ", while an empty text becomes "@ann ".
    if (!composer.empty() && composer.back() != ' ' && composer.back() != '\n') composer += ' ';
    composer += "@" + name + " ";
    if (composer.size() > kComposerLimit) composer.resize(kComposerLimit);
}

// [SECTION] Deleting and pictures

void delete_issue(int32_t index) {
    if (!issue_at(index)) return;
    review_issues.erase(review_issues.begin() + index);
    // The picture pending for this issue has nowhere to go; one pending for
    // a later issue follows it down; one out of range goes nowhere.
    if (pending_issue_thumbnail == index) pending_issue_thumbnail = -1;
    else if (pending_issue_thumbnail > index) --pending_issue_thumbnail;
    if (pending_issue_thumbnail >= int32_t(review_issues.size())) pending_issue_thumbnail = -1;
    // The current issue is cleared even when another one was deleted, and a view attached to an
    // unposted comment goes too.
    current_issue = -1;
    reset_current_view_record();
    scene_modified = true;
}

void update_issue_view(int32_t index) {
    ReviewIssue* issue = issue_at(index);
    if (!issue) return;
    SavedView view;
    capture_saved_view(view);
    // The view keeps its uid and name across the new capture. The old picture block is kept as
    // well, so there is something to show until the new picture replaces it.
    view.uid = issue->view.uid;
    view.name = issue->view.name;
    view.thumbnail = issue->view.thumbnail;
    issue->view = std::move(view);
    pending_issue_thumbnail = index;
    scene_modified = true;
}

// [SECTION] What the shell asks

ThumbnailBlock* review_issue_thumbnail(int32_t index, glm::vec3& pin, int32_t& status) {
    // Returns the block for the issue's picture, creating it on first use, and fills in pin and
    // status. For a bad index it returns null and leaves both untouched. The issue's view holds
    // the block, so the pointer must not be kept past changes to that issue.
    ReviewIssue* issue = issue_at(index);
    if (!issue) return nullptr;
    if (!issue->view.thumbnail) issue->view.thumbnail = new_view_picture();
    pin = issue->pos;
    status = issue->status;
    return issue->view.thumbnail.get();
}

ThumbnailBlock* review_view_thumbnail() {
    // Null means that no view is attached, so there is nothing to draw.
    if (!comment_view_attached) return nullptr;
    if (!pending_comment_view.thumbnail) pending_comment_view.thumbnail = new_view_picture();
    return pending_comment_view.thumbnail.get();
}

// Keeps anchors in step when an object of this kind is removed. With index 1, an anchor on object
// 1 is cleared and one on object 3 moves to 2. A negative index clears every anchor of the kind.
// The issues and their positions stay.
void remove_issue_pin_references(uint32_t kind, int32_t index) {
    for (ReviewIssue& issue : review_issues) {
        MeasAnchor& a = issue.anchor;
        if (a.kind != kind) continue;
        if (index < 0 || a.object == index) a = MeasAnchor{};
        else if (a.object > index) --a.object;
    }
}

void visit_issue_pins(void (*visit)(const MeasAnchor& anchor, glm::vec3& pin)) {
    // The position is passed by reference, so the visitor can move a pin, but it can't change the
    // anchor. It must not add or delete issues while the loop runs.
    for (ReviewIssue& issue : review_issues) visit(issue.anchor, issue.pos);
}
