// The Review tab: the session panel, the tool row (pin, filter, export,
// hide completed pins), the progress bar, the issue list, and for the
// current issue its editor with the comment thread and composer, or a
// read-only view while the review is signed.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/shell_state.h"
#include "app/ui/theme.h"
#include "collab/collab.h"
#include "collab/session.h"
#include "platform/status_message.h"
#include "present/present.h"
#include "present/saved_views.h"
#include "review/issues.h"
#include "review/records.h"
#include "review/review.h"
#include "review/signoff.h"
#include "review/ui/review_ui.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "vr/vr.h"

namespace {

// Text being typed for one issue, in fixed arrays because ImGui edits them in place. Sizes include
// the closing zero, so a title holds at most 159 bytes. uid names the issue the fields were loaded
// from, 0 when there is none; reply_to is the comment being answered, 0 for a new top-level
// comment.
struct EditorBuffers {
    uint32_t uid = 0;
    char title[160] = {}, author[80] = {}, assignee[80] = {};
    char composer[2048] = {}, decision[1024] = {};
    int32_t outcome = 0;
    bool form_open = false;
    uint32_t reply_to = 0;
    char action_text[160] = {}, action_owner[64] = {}, action_due[24] = {};
};
EditorBuffers editor;

ImVec4 accent() {
    return ui_theme == 0 ? ImVec4(0.878f, 0.471f, 0.118f, 1.0f) : ImVec4(0.373f, 0.702f, 0.769f, 1.0f);
}
// Scales a design size to the interface: at ui_scale 1.5, px(38) is 57 pixels.
float px(float v) { return v * ui_scale; }

ImU32 status_color(int32_t status) {
    const glm::ivec3 c = issue_status_rgb(status);
    return IM_COL32(c.r, c.g, c.b, 255);
}

// In VR the move goes through go_to_saved_view; on the desktop the view is applied directly.
void go_to_view(const SavedView& view) {
    if (vr_state.on) go_to_saved_view(view);
    else apply_saved_view(view);
}

// Dereferences the thumbnail without a check, so call has_texture first.
ImTextureID texture_of(const SavedView& view) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(view.thumbnail->texture));
}
bool has_texture(const SavedView& view) { return view.thumbnail && view.thumbnail->texture != 0; }

// Fills the fields from the issue and drops what was left unfinished for the previous one:
// composer text, decision summary, reply target and attached view. Setting uid keeps issue_editor
// from reloading on the next frame, which would wipe what the user types.
void load_editor(const ReviewIssue& issue) {
    copy_to_field(editor.title, sizeof editor.title, issue.title);
    copy_to_field(editor.author, sizeof editor.author, issue.author);
    copy_to_field(editor.assignee, sizeof editor.assignee, issue.assignee);
    editor.composer[0] = editor.decision[0] = '\0';
    // An undecided issue has outcome -1, which is no valid combo index; it starts at 0,
    // "Accepted".
    editor.outcome = std::max(issue.outcome, 0);
    editor.form_open = false;
    editor.reply_to = 0;
    reset_current_view_record();
    editor.uid = issue.uid;
}

std::string details_of(const ReviewIssue& issue) {
    // What blocks an issue takes the place of its status and priority. The conversion to
    // std::string lets the pieces be joined with +, and the clamps keep stray values within the
    // three texts.
    std::string d = issue_blocked(issue) ? "Blocked by " + issue_blockers_text(issue)
                                         : std::string(issue_status_text(std::clamp(issue.status, 0, 2))) + "  -  " +
                                               issue_priority_text(std::clamp(issue.priority, 0, 2));
    const std::string on = ref_display_name(issue.anchor.kind, issue.anchor.object, issue.anchor.inst);
    if (!on.empty()) d += "  -  " + on;
    if (!issue.comments.empty())
        d += "  -  " + std::to_string(issue.comments.size()) + (issue.comments.size() == 1 ? " comment" : " comments");
    if (!user_name.empty() && issue_mentions(issue, user_name)) d += "  -  @you";
    if (issue.revisionFlag) d += "  -  geometry changed";
    return d;
}

// While this user follows another participant who presents: whom, and the
// way to stop.
void following_line() {
    const CollabSession& s = collab_session;
    // Nothing to show outside a live session, when not following, or when this user is the
    // presenter.
    if (session_role.role == 0 || !session_role.follow_presenter || s.presenter_id == s.my_id) return;
    const auto presenter = s.participants.find(s.presenter_id);
    // The presenter's id may not be among the known participants, or the name may be empty; both
    // fall back to "presenter".
    const std::string name =
        presenter != s.participants.end() && !presenter->second.name.empty() ? presenter->second.name : "presenter";
    ui_text_colored(accent(), "Following %s", name.c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Stop")) session_role.follow_presenter = false;
    ImGui::Separator();
}

void tool_row(bool locked) {
    // Remembered before the button, because a click can change pin_mode in between and the two
    // colours pushed here must be popped exactly when they were pushed.
    const bool armed = pin_mode;
    if (armed) {
        ImGui::PushStyleColor(ImGuiCol_Button, palette(kPalAccent));
        ImGui::PushStyleColor(ImGuiCol_Text, ui_theme == 0 ? ImVec4(1, 1, 1, 1) : ImVec4(0.055f, 0.059f, 0.067f, 1));
    }
    ImGui::BeginDisabled(locked);
    // With something selected the issue is pinned to it at once. When that doesn't succeed, the
    // click toggles pin mode and the user picks a surface instead.
    if (ImGui::Button("+ Pin issue") && !pin_issue_to_selection()) {
        // Read before the hook, which resets interaction state and could clear pin_mode; toggling
        // afterwards would then switch the mode on again instead of off.
        const bool was = pin_mode;
        if (shell_hooks.reset_interaction_state) shell_hooks.reset_interaction_state();
        pin_mode = !was;
    }
    ImGui::EndDisabled();
    if (armed) ImGui::PopStyleColor(2);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", locked ? "Signed reviews are read-only"
                                : selection.kind != ItemKind::none ? "Pin an issue to the current selection"
                                                                   : "Click a surface to pin a new issue  [I]");
    ImGui::SameLine();
    static const char* const filters[6] = {"All", "Open", "In progress", "Resolved", "Not resolved", "Mine"};
    // Caps a stored mode beyond the six entries at 5, so that the combo has a valid index.
    int mode = int(std::min<uint32_t>(issue_filter_mode, 5));
    ImGui::SetNextItemWidth(px(104));
    if (ImGui::Combo("##ifilter", &mode, filters, 6)) issue_filter_mode = uint32_t(mode);
    ImGui::SameLine();
    ImGui::BeginDisabled(review_issues.empty());
    if (ImGui::Button("Export...")) ImGui::OpenPopup("##exportMenu");
    // Export depends on there being issues, not on the lock, so a signed review can still be
    // exported.
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Review report, BCF, or a sealed archive for the record");
    if (ImGui::BeginPopup("##exportMenu")) {
        write_text_file_report("Review report (HTML)", save_review_report_dialog, write_review_report_html,
                               "review report");
        write_text_file_report("BCF", save_bcf_dialog, export_bcf, "BCF file");
        write_text_file_report("Sealed archive (.zip)", save_review_archive_dialog, export_sealed_archive,
                               "sealed archive");
        ImGui::EndPopup();
    }
    ImGui::Checkbox("Hide completed pins", &hide_completed_pins);
    // Also guards the division: without issues the fraction would be 0/0. With 3 of 4 resolved the
    // bar stands at 0.75.
    if (!review_issues.empty()) {
        const auto resolved = std::count_if(review_issues.begin(), review_issues.end(),
                                            [](const ReviewIssue& i) { return i.status == 2; });
        ImGui::ProgressBar(float(resolved) / float(review_issues.size()), ImVec2(-1.0f, 0.0f),
                           resolved_progress_text().c_str());
    }
}

void issue_list(bool has_current) {
    const float avail = ImGui::GetContentRegionAvail().y;
    // With an issue open below, the list takes 38% of the space but at least 90 scaled pixels: at
    // scale 1, 600 gives 228, while 200 would give 76 and is raised to 90. Height 0 lets the child
    // fill what is left.
    const float height = has_current ? std::max(0.38f * avail, px(90)) : 0.0f;
    // ImGui wants EndChild even when BeginChild returns false, hence the call before the early
    // return.
    if (!ImGui::BeginChild("##issueList", ImVec2(0.0f, height), true)) {
        ImGui::EndChild();
        return;
    }
    if (review_issues.empty()) {
        ImGui::TextDisabled("No issues yet.");
        ImGui::TextDisabled("+ Pin issue, then click the model.");
    }
    // True when the list has just appeared. Scrolling to the current issue on that frame alone
    // leaves the user free to scroll afterwards.
    const bool first_frame = ImGui::IsWindowAppearing();
    for (size_t i = 0; i < review_issues.size(); ++i) {
        const ReviewIssue& issue = review_issues[i];
        if (!issue_passes_filter(issue)) continue;
        ImGui::PushID(int(i));
        // Taken before the Selectable moves the cursor. The row is one empty 38-pixel Selectable,
        // and badge, title and details are painted over it at offsets from this corner, so the
        // whole row reacts to the mouse.
        const ImVec2 top = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##iss", int32_t(i) == current_issue, ImGuiSelectableFlags_AllowDoubleClick,
                              ImVec2(0.0f, px(38)))) {
            current_issue = int32_t(i);
            // Picking an issue by hand ends following the presenter, just as the Stop button does.
            session_role.follow_presenter = false;
            if (ImGui::IsMouseDoubleClicked(0)) go_to_view(issue.view);
        }
        if (int32_t(i) == current_issue && first_frame && scene_tab < 0) ImGui::SetScrollHereY(0.3f);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 badge(top.x + px(13), top.y + px(19));
        draw->AddCircleFilled(badge, px(10), status_color(issue.status));
        char number[16];
        std::snprintf(number, sizeof number, "%d", issue.number);
        const ImVec2 size = ImGui::CalcTextSize(number);
        draw->AddText(ImVec2(badge.x - size.x * 0.5f, badge.y - size.y * 0.5f), IM_COL32_WHITE, number);
        draw->AddText(ImVec2(top.x + px(30), top.y + px(2)), ImGui::GetColorU32(ImGuiCol_Text), issue.title.c_str());
        // The accent colour marks issues whose geometry has changed; the others get the dimmed
        // text colour.
        const ImU32 detail = issue.revisionFlag ? ImGui::GetColorU32(accent()) : ImGui::GetColorU32(ImGuiCol_TextDisabled);
        draw->AddText(ImVec2(top.x + px(30), top.y + px(20)), detail, details_of(issue).c_str());
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void thumbnail(const SavedView& view, bool double_click_goes) {
    if (!has_texture(view)) return;
    const float w = ImGui::GetContentRegionAvail().x;
    // Shown at full width in 16:9: a width of 320 gives a height of 180.
    ImGui::Image(texture_of(view), ImVec2(w, w * 9.0f / 16.0f));
    if (!double_click_goes) return;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Double-click: go to this view");
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) go_to_view(view);
}

// The form that resolves an issue with an outcome and a summary. It works on the editor's buffers,
// and the issue isn't changed until record_decision is called, so Cancel merely closes the form.
void decision_form(int32_t index, ReviewIssue& issue) {
    ImGui::Spacing();
    ImGui::TextDisabled("Mark complete");
    static const char* const outcomes[4] = {"Accepted", "Accepted, with actions", "Rejected", "Deferred"};
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::Combo("##outcome", &editor.outcome, outcomes, 4);
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##decision", "Decision summary (required)", editor.decision, sizeof editor.decision);
    if (editor.outcome == 1) {
        // Counted afresh each frame from the session's actions, which refer to their issue by uid.
        const auto raised = std::count_if(review_session.actions.begin(), review_session.actions.end(),
                                          [&](const ActionItem& a) { return a.itemUid == issue.uid; });
        ImGui::TextDisabled("Actions raised: %d (at least one required)", int(raised));
        ImGui::SetNextItemWidth(px(150));
        ImGui::InputTextWithHint("##actDesc", "Action", editor.action_text, sizeof editor.action_text);
        ImGui::SetNextItemWidth(px(90));
        ImGui::InputTextWithHint("##actOwner", "Owner", editor.action_owner, sizeof editor.action_owner);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(px(70));
        ImGui::InputTextWithHint("##actDue", "Due", editor.action_due, sizeof editor.action_due);
        ImGui::SameLine();
        // The fields are emptied only when the action was raised; after a refusal the text stays
        // for correction.
        if (ImGui::SmallButton("+ Action") &&
            raise_issue_action(index, editor.action_text, editor.action_owner, editor.action_due))
            editor.action_text[0] = editor.action_owner[0] = editor.action_due[0] = '\0';
    }
    // Evaluated after the action button, so an action raised in this frame can already enable
    // Complete.
    ImGui::BeginDisabled(!decision_allowed(issue, editor.outcome, editor.decision));
    // The form stays open with its text when record_decision refuses.
    if (ImGui::SmallButton("Complete") && record_decision(index, editor.outcome, editor.decision))
        editor.form_open = false;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::SmallButton("Cancel")) editor.form_open = false;
    ImGui::Spacing();
}

// False when the issue was deleted and the tab ends for this frame.
bool issue_editor(int32_t index) {
    // Refers into the issue vector, so it must not be used once an issue has been added or
    // deleted.
    ReviewIssue& issue = review_issues[size_t(index)];
    // Compared by uid rather than by index, since a deletion can put another issue at the same
    // index.
    if (issue.uid != editor.uid) load_editor(issue);
    ImGui::Spacing();
    thumbnail(issue.view, true);
    ImGui::Text("#%d", issue.number);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1.0f);
    // True on each edit, so the issue follows the typing directly. The saved view carries the same
    // name and is kept in step.
    if (ImGui::InputText("##ititle", editor.title, sizeof editor.title)) {
        issue.title = editor.title;
        issue.view.name = editor.title;
        scene_modified = true;
    }
    static const char* const statuses[3] = {"Open", "In progress", "Resolved"};
    // A fresh copy each frame: when the request isn't carried out, the combo falls back to the
    // issue's real status on the next one.
    int status = std::clamp(issue.status, 0, 2);
    ImGui::SetNextItemWidth(px(118));
    // Choosing the status it already has does nothing. When the change needs a decision first, the
    // request opens the form below instead.
    if (ImGui::Combo("##istatus", &status, statuses, 3) && status != issue.status &&
        request_issue_status(index, status) == StatusRequest::needs_decision) {
        editor.form_open = true;
        editor.outcome = std::max(issue.outcome, 0);
    }
    ImGui::SameLine();
    static const char* const priorities[3] = {"Low priority", "Medium priority", "High priority"};
    int priority = std::clamp(issue.priority, 0, 2);
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::Combo("##iprio", &priority, priorities, 3)) set_issue_priority(index, priority);
    ImGui::SetNextItemWidth(px(130));
    if (ImGui::InputTextWithHint("##iassignee", "Assignee", editor.assignee, sizeof editor.assignee)) {
        issue.assignee = editor.assignee;
        scene_modified = true;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Blocked by...")) ImGui::OpenPopup("##blockedBy");
    if (ImGui::BeginPopup("##blockedBy")) {
        if (review_issues.size() <= 1) ImGui::TextDisabled("No other items to depend on");
        for (size_t k = 0; k < review_issues.size(); ++k) {
            // An issue can't be made to block itself.
            if (int32_t(k) == index) continue;
            const ReviewIssue& other = review_issues[k];
            auto& list = review_issues[size_t(index)].blockedBy;
            bool ticked = std::find(list.begin(), list.end(), other.uid) != list.end();
            // ImGui doesn't show what follows ##, but it counts towards the checkbox's ID and
            // keeps equal labels apart.
            char label[200];
            std::snprintf(label, sizeof label, "#%d  %s##b%zu", other.number, other.title.c_str(), k);
            if (ImGui::Checkbox(label, &ticked)) {
                // Blockers are stored by uid, so the links keep their meaning when deletions shift
                // the indexes.
                if (ticked) list.push_back(other.uid);
                else std::erase(list, other.uid);
                scene_modified = true;
            }
        }
        ImGui::EndPopup();
    }
    if (editor.form_open) decision_form(index, issue);
    ImGui::SetNextItemWidth(px(130));
    if (ImGui::InputTextWithHint("##iauthor", "Reported by", editor.author, sizeof editor.author)) {
        issue.author = editor.author;
        // Whoever fills in "Reported by" also sets this user's own name, which is what mentions
        // are matched against.
        user_name = editor.author;
        scene_modified = true;
    }
    ImGui::SameLine();
    ImGui::TextDisabled("%s", issue.date.c_str());
    const std::string on = ref_display_name(issue.anchor.kind, issue.anchor.object, issue.anchor.inst);
    if (!on.empty()) ImGui::TextDisabled("On: %s", on.c_str());
    if (ImGui::Button("Go to view")) go_to_view(issue.view);
    ImGui::SameLine();
    if (ImGui::Button("Update view")) update_issue_view(index);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Replace this issue's view and screenshot with the current one");
    ImGui::SameLine();
    if (ImGui::Button("Delete")) {
        // The reference to the issue no longer holds after this, so the function has to return at
        // once. uid 0 makes the next issue shown load its own fields.
        delete_issue(index);
        editor.uid = 0;
        return false;
    }
    ImGui::Separator();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    if (ImGui::BeginChild("##issueThread", ImVec2(0.0f, line * 6.0f), true)) {
        if (issue.comments.empty()) ImGui::TextDisabled("No comments yet.");
        // Returns the uid of the comment whose Reply was pressed, 0 on most frames; storing only
        // non-zero values keeps the chosen target from frame to frame.
        const uint32_t reply = draw_comment_thread(issue.comments, true);
        if (reply) editor.reply_to = reply;
    }
    ImGui::EndChild();
    if (editor.reply_to) {
        // The target is looked up each frame because it may have gone from the thread; "comment"
        // then stands in for the author's name, as it does for an empty one.
        auto target = std::find_if(issue.comments.begin(), issue.comments.end(),
                                   [](const IssueComment& c) { return c.uid == editor.reply_to; });
        const std::string who = target == issue.comments.end() || target->author.empty() ? "comment" : target->author;
        ImGui::TextDisabled("Replying to %s", who.c_str());
        ImGui::SameLine();
        if (ImGui::SmallButton("x##cancelReply")) editor.reply_to = 0;
    }
    ImGui::InputTextMultiline("##composer", editor.composer, sizeof editor.composer,
                              ImVec2(-1.0f, ImGui::GetTextLineHeight() * 2.5f));
    // The attached view is kept outside the editor's buffers, so load_editor has to reset it
    // separately when the issue changes.
    if (comment_view_attached) {
        ImGui::TextDisabled("View attached");
        ImGui::SameLine();
        if (ImGui::SmallButton("x##unattachView")) reset_current_view_record();
    } else if (ImGui::SmallButton("Attach view")) {
        attach_comment_view();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("@")) ImGui::OpenPopup("##mention");
    if (ImGui::BeginPopup("##mention")) {
        const std::vector<std::string> names = collect_issue_authors();
        if (names.empty()) ImGui::TextDisabled("No other participants yet");
        for (const std::string& n : names)
            if (ImGui::MenuItem(n.c_str())) {
                // The insertion works on a std::string, which can grow; copying back is bounded by
                // the composer's size.
                std::string text = editor.composer;
                insert_mention(text, n);
                copy_to_field(editor.composer, sizeof editor.composer, text);
            }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    // Composer and reply target are cleared only after a successful post, so a refused comment
    // isn't lost.
    if (ImGui::Button("Post") && post_issue_comment(index, editor.composer, editor.reply_to)) {
        editor.composer[0] = '\0';
        editor.reply_to = 0;
    }
    return true;
}

// Shown in place of the editor once the review is signed. It takes the issue as const and offers
// no input fields; moving to a saved view is still possible, since that doesn't alter the record.
void read_only_view(const ReviewIssue& issue) {
    ImGui::Spacing();
    thumbnail(issue.view, false);
    ImGui::Text("#%d  %s", issue.number, issue.title.c_str());
    ImGui::TextDisabled("%s  -  %s  -  %s  %s", issue_status_text(std::clamp(issue.status, 0, 2)),
                        issue_priority_text(std::clamp(issue.priority, 0, 2)), issue.author.c_str(),
                        issue.date.c_str());
    if (!issue.assignee.empty()) ImGui::TextDisabled("Assigned: %s", issue.assignee.c_str());
    if (issue.status == 2 && !issue.decisionSummary.empty()) {
        // Outcomes outside 0 to 3, such as the -1 of an undecided issue, read simply "Resolved".
        const char* outcome = issue.outcome >= 0 && issue.outcome <= 3 ? issue_outcome_text(issue.outcome) : "Resolved";
        ImGui::TextDisabled("%s", outcome);
        ImGui::TextWrapped("%s", issue.decisionSummary.c_str());
        if (!issue.decisionRevision.empty()) ImGui::TextDisabled("Decided on Rev %s", issue.decisionRevision.c_str());
        if (issue.revisionFlag) ui_text_colored(accent(), "Geometry changed since this decision");
    }
    ImGui::Separator();
    // Replies are switched off, so the returned uid is 0 and can be ignored.
    draw_comment_thread(issue.comments, false);
    if (ImGui::Button("Go to view")) go_to_view(issue.view);
    ImGui::SameLine();
    ImGui::TextDisabled("Signed - record is read-only");
}

}  // namespace

// Gives "3 / 8" for three resolved issues out of eight, and an empty string when there are none.
std::string resolved_progress_text() {
    if (review_issues.empty()) return "";
    const auto resolved = std::count_if(review_issues.begin(), review_issues.end(),
                                        [](const ReviewIssue& i) { return i.status == 2; });
    return std::to_string(resolved) + " / " + std::to_string(review_issues.size());
}

// A menu entry that asks for a path and then writes the report. The dialog and the writer are
// passed in, so the three export formats share the handling of cancel, success and failure; noun
// completes both messages.
void write_text_file_report(const char* label, std::string (*dialog)(), bool (*writer)(const std::string&),
                            const char* noun) {
    if (!ImGui::MenuItem(label)) return;
    const std::string path = dialog();
    // An empty path means that no file was chosen; nothing is written or reported.
    if (path.empty()) return;
    if (writer(path)) post_toast(std::string(noun) + " written: " + std::filesystem::path(path).filename().string());
    else post_toast(std::string("Error: could not write the ") + noun);
}

// Draws one comment and returns its uid if Reply was pressed in this frame, else 0. PushID and
// Indent must be matched by PopID and Unindent on every path, which is why there is no early
// return.
uint32_t draw_comment(const IssueComment& c, bool allow_reply, bool as_reply) {
    uint32_t pressed = 0;
    ImGui::PushID(int(c.uid));
    if (as_reply) ImGui::Indent(px(16));
    if (c.system) {
        // Upper-cases a copy for display. Just the ASCII letters a to z change, so the bytes of
        // multi-byte UTF-8 characters stay intact.
        std::string upper = c.body;
        for (char& ch : upper)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        const float w = ImGui::CalcTextSize(upper.c_str()).x, avail = ImGui::GetContentRegionAvail().x;
        // Centres the line: 100 wide in 300 available moves it 100 to the right. A line too wide
        // for that starts at the left edge.
        if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
        ImGui::TextDisabled("%s", upper.c_str());
    } else {
        ImGui::TextDisabled("%s  -  %s", c.author.empty() ? "?" : c.author.c_str(), c.date.c_str());
        if (!user_name.empty() && comment_mentions_user(c, user_name)) {
            ImGui::SameLine();
            ui_text_colored(accent(), "@mentions you");
        }
        ImGui::TextWrapped("%s", c.body.c_str());
        if (c.hasView) {
            // Without a loaded thumbnail a plain button leads to the view instead.
            if (has_texture(c.view)) {
                const float w = std::min(ImGui::GetContentRegionAvail().x, px(160));
                ImGui::Image(texture_of(c.view), ImVec2(w, w * 9.0f / 16.0f));
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click: go to this view");
                if (ImGui::IsItemClicked()) go_to_view(c.view);
            } else if (ImGui::SmallButton("View")) {
                go_to_view(c.view);
            }
        }
        // Replies get no button of their own, which keeps threads one level deep.
        if (allow_reply && !as_reply && ImGui::SmallButton("Reply")) pressed = c.uid;
    }
    if (as_reply) ImGui::Unindent(px(16));
    ImGui::Spacing();
    ImGui::PopID();
    return pressed;
}

// Goes through the comments in stored order and draws the replies to each top-level comment right
// below it. A reply is shown only under a top-level parent that is in the list. The inner loop
// runs over the full list for every top-level comment, so the cost grows with the square of the
// thread's length.
uint32_t draw_comment_thread(const std::vector<IssueComment>& comments, bool allow_reply) {
    uint32_t pressed = 0;
    for (const IssueComment& top : comments) {
        if (top.parentId != 0) continue;
        if (uint32_t r = draw_comment(top, allow_reply, false)) pressed = r;
        for (const IssueComment& reply : comments)
            if (reply.parentId == top.uid && reply.parentId != 0) draw_comment(reply, false, true);
    }
    return pressed;
}

// Draws the tab from top to bottom; the order matters, because each part can change state that the
// parts below it read.
void draw_review_tab() {
    following_line();
    draw_review_session_panel();
    // Read after the session panel, so a lock that takes effect there already applies to the rest
    // of this frame.
    const bool locked = review_locked();
    tool_row(locked);
    // current_issue can be -1 or lie past the end of the list. This is decided before the list is
    // drawn: a click there on the first choice opens the editor on the next frame, while a change
    // from one issue to another shows at once.
    const bool has_current = current_issue >= 0 && size_t(current_issue) < review_issues.size();
    issue_list(has_current);
    if (!has_current) return;
    if (locked) read_only_view(review_issues[size_t(current_issue)]);
    else issue_editor(current_issue);
}
