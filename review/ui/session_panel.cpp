// The review session panel: the session's header, details, approvers,
// criteria, the start / close / sign-off steps, attendance, reference
// documents and the action register. A signed session shows only its
// header, the frozen hash and the signatures.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "platform/status_message.h"
#include "platform/uid.h"
#include "present/ui/views_tab.h"
#include "review/records.h"
#include "review/review.h"
#include "review/signoff.h"
#include "review/ui/review_ui.h"
#include "scene/references.h"
#include "scene/scene.h"

namespace {

// Draws the session panel anew each frame from the global review_session and lets the session's
// status decide which controls appear: entry criteria and start, then close, then exit criteria
// and signing, and finally a read-only view. Text being typed lives between frames in one shared
// set of buffers, because the UI library edits memory the caller owns. The detail buffers mirror
// the record and are reloaded when the review generation changes, while the other buffers are
// drafts that reach the record only through a button. Code here that changes a record directly
// also sets scene_modified.
struct PanelFields {
    char title[160] = {}, revision[64] = {}, classification[64] = {};
    // The review generation the detail buffers were last loaded from. It starts at -1, which no
    // non-negative generation equals, so the first draw loads them.
    int64_t seen_generation = -1;
    char approver[64] = {}, approver_pin[32] = {};
    char signer[64] = {}, signer_pin[32] = {}, signer_comment[256] = {};
    int32_t decision = 0;
    char attendee[64] = {}, role[48] = {}, organisation[48] = {};
    int32_t attendee_mode = 0;
    char doc_number[32] = {}, doc_revision[16] = {}, doc_title[96] = {}, doc_location[160] = {};
    // The uid of the action whose evidence field is open, 0 for none. A single value, so one row
    // at most can be in the middle of closing.
    uint32_t closing_action = 0;
    char evidence[256] = {};
    char action_text[160] = {}, action_owner[64] = {}, action_due[24] = {};
    // One waiver field per criterion row of each list, whatever the number of rows.
    std::map<std::string, std::vector<std::string>> waivers;
};
// One instance for the whole program, so half-typed text survives a folded section or a hidden
// tab.
PanelFields fields;

ImVec4 accent() {
    return ui_theme == 0 ? ImVec4(224.0f / 255.0f, 120.0f / 255.0f, 30.0f / 255.0f, 1.0f)
                         : ImVec4(95.0f / 255.0f, 179.0f / 255.0f, 196.0f / 255.0f, 1.0f);
}

// Turns a design width into pixels: 110 at a ui_scale of 1.5 becomes 165. The widths of -1 are
// passed without it, since a negative width is measured from the right edge.
float px(float v) { return v * ui_scale; }

// Ends the text at its first byte and leaves the other bytes as they are, which is why the PIN
// buffers are overwritten with memset instead.
void clear_field(char* f) { f[0] = '\0'; }

// The field reports true only in a frame in which the text changed, and the whole buffer then
// replaces the target. The buffer must therefore already hold the record's value, or the first
// keystroke would overwrite it with old text; draw_review_session_panel sees to that before the
// details are drawn.
bool edited_text(const char* id, const char* hint, char* buffer, size_t size, float width, std::string& target,
                 ImGuiInputTextFlags flags = 0) {
    ImGui::SetNextItemWidth(width);
    if (!ImGui::InputTextWithHint(id, hint, buffer, size, flags)) return false;
    target = buffer;
    scene_modified = true;
    return true;
}

// Dimmed text wrapped at the panel's edge.
void disabled_wrapped(const char* text) {
    // TextDisabled does not wrap, so the dimmed colour is pushed around TextWrapped. The text goes
    // through "%s" so that a percent sign in it is not read as a format.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// A draft field: the result is ignored because the text counts only when the section's button is
// pressed.
void input(const char* id, const char* hint, char* buffer, size_t size, float width, ImGuiInputTextFlags flags = 0) {
    ImGui::SetNextItemWidth(width);
    ImGui::InputTextWithHint(id, hint, buffer, size, flags);
}

const char* decision_text(int32_t d) {
    static const char* const texts[3] = {"Approved", "Approved, with comments", "Rejected"};
    // Clamped to keep the index inside the table, so a stored 5 reads as the last entry.
    return texts[std::clamp(d, 0, 2)];
}

// Offers no control that changes the record; the header only folds the list of signatures.
void signed_view() {
    ImGui::TextDisabled("Record hash: %s", review_session.recordHash.c_str());
    if (!review_session.recordSha256.empty()) {
        ImGui::TextDisabled("SHA-256:");
        disabled_wrapped(review_session.recordSha256.c_str());
    }
    if (!ImGui::CollapsingHeader("Signatures")) return;
    for (const ReviewSignature& g : review_session.signatures) {
        ImGui::BulletText("%s - %s", g.approver.c_str(), decision_text(g.decision));
        if (!g.comment.empty()) ImGui::TextWrapped("    %s", g.comment.c_str());
        ImGui::TextDisabled("    %s", g.signedAt.c_str());
    }
}

void details_section() {
    if (!ImGui::CollapsingHeader("Session details")) return;
    ReviewSession& s = review_session;
    edited_text("##sTitle", "Review title, e.g. \"Design review 04, Pump skid Rev C\"", fields.title,
                sizeof fields.title, -1.0f, s.title);
    edited_text("##sRev", "Model revision", fields.revision, sizeof fields.revision, px(110), s.modelRevision);
    ImGui::SameLine();
    edited_text("##sClass", "Classification", fields.classification, sizeof fields.classification, px(110),
                s.classification);
    // Clamped for the lookups below; the stored index itself changes only when the user picks an
    // entry.
    const int32_t t = std::clamp(s.templateIdx, 0, kReviewTemplateCount - 1);
    // The template can be chosen only before the review starts; from then on its name is plain
    // text.
    if (s.status == 0) {
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::BeginCombo("##sTemplate", review_templates[t].name)) {
            for (int32_t k = 0; k < kReviewTemplateCount; ++k)
                if (ImGui::Selectable(review_templates[k].name, k == t)) s.templateIdx = k;  // a label only
            ImGui::EndCombo();
        }
    } else {
        ImGui::TextDisabled("Template: %s", review_templates[t].name);
    }
    ImGui::Separator();
    if (ImGui::SmallButton("Check for geometry changes")) {
        int changed = 0;
        for (ReviewIssue& i : review_issues) {
            // Only resolved issues that have a stored shape hash can be compared; the others keep
            // their flag as it is.
            if (i.status != 2 || i.geomHash.empty()) continue;
            const bool differs = geometry_hash_of_ref(i.anchor.kind, i.anchor.object, i.anchor.inst) != i.geomHash;
            // Writes only when the flag really changes, so a check that finds nothing new does not
            // mark the scene modified. It works both ways: a shape that matches its hash again
            // loses the flag.
            if (differs != i.revisionFlag) {
                i.revisionFlag = differs;
                scene_modified = true;
            }
            // Counts every issue that differs now, flagged earlier or not: with one old and one
            // new difference the message says 2.
            changed += differs;
        }
        if (changed > 0)
            post_toast(std::to_string(changed) + (changed == 1 ? " item has" : " items have") +
                       " changed geometry since their decision");
        else
            post_toast("No resolved items changed since their decision");
    }
    // Refers to the last item drawn, so no other item may come between the button and this test.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Re-checks every resolved item's linked part/cloud against its\nshape when the decision "
                          "was made (no automatic revision-load event)");
}

void approvers_section() {
    if (!ImGui::CollapsingHeader("Approvers")) return;
    auto& list = review_session.approvers;
    for (size_t i = 0; i < list.size(); ++i) {
        // Every row's button is labelled "x", so the row number in the id is what tells them
        // apart.
        ImGui::PushID(int(i));
        ImGui::BulletText("%s", list[i].name.c_str());
        ImGui::SameLine();
        const bool remove = ImGui::SmallButton("x");
        ImGui::PopID();
        // The removal waits until PopID has balanced the id stack. The loop then stops, because
        // the list has changed under it; the remaining rows are drawn again in the next frame.
        if (remove) {
            remove_approver(int32_t(i));
            break;
        }
    }
    input("##apName", "Approver name", fields.approver, sizeof fields.approver, px(110));
    ImGui::SameLine();
    input("##apPin", "PIN", fields.approver_pin, sizeof fields.approver_pin, px(90), ImGuiInputTextFlags_Password);
    same_line_if_fits("+ Add / reset PIN");
    // The button comes first in the condition: with the field tests in front, an empty field would
    // keep it from being drawn at all.
    if (ImGui::SmallButton("+ Add / reset PIN") && fields.approver[0] && fields.approver_pin[0]) {
        add_or_reset_approver(fields.approver, fields.approver_pin);
        clear_field(fields.approver);
        std::memset(fields.approver_pin, 0, sizeof fields.approver_pin);  // the PIN is kept nowhere
    }
    disabled_wrapped("Local reminder PIN, not real authentication - KORVAN has no account system.");
}

// Lists who has signed and takes one signature at a time. Approvers and signatures are joined by
// name alone, so the state shown depends on both holding exactly the same text.
void sign_off() {
    ImGui::Separator();
    ImGui::TextDisabled("Sign-off");
    const auto& s = review_session;
    if (s.approvers.empty()) {
        ImGui::TextWrapped("No approvers configured - add at least one above.");
        return;
    }
    for (const ReviewApprover& a : s.approvers) {
        ImGui::BulletText("%s", a.name.c_str());
        ImGui::SameLine();
        auto g = std::find_if(s.signatures.begin(), s.signatures.end(),
                              [&](const ReviewSignature& x) { return x.approver == a.name; });
        if (g == s.signatures.end()) ImGui::TextDisabled("Not yet signed");
        else ImGui::TextColored(accent(), "%s", g->decision == 2 ? "Rejected" : "Signed");
    }
    input("##signName", "Your name", fields.signer, sizeof fields.signer, px(110));
    ImGui::SameLine();
    input("##signPin", "PIN", fields.signer_pin, sizeof fields.signer_pin, px(90), ImGuiInputTextFlags_Password);
    static const char* const decisions[3] = {"Approve", "Approve, with comments", "Reject"};
    ImGui::SetNextItemWidth(px(170));
    ImGui::Combo("##signDecision", &fields.decision, decisions, 3);
    // Appears for decisions 1 and 2 only, the ones that need a comment.
    if (fields.decision != 0) input("##signComment", "Comment (required)", fields.signer_comment,
                                    sizeof fields.signer_comment, -1.0f);
    // Decision 1 with a name and a PIN but no comment leaves the button greyed out; decision 0
    // needs only the name and the PIN.
    const bool ready = fields.signer[0] && fields.signer_pin[0] && (fields.decision == 0 || fields.signer_comment[0]);
    ImGui::BeginDisabled(!ready);
    if (ImGui::Button("Sign")) {
        // For decision 0 the comment is passed as empty, because the hidden field may still hold
        // text typed under another decision.
        const SignOutcome outcome =
            sign_review(fields.signer, fields.signer_pin, fields.decision, fields.decision ? fields.signer_comment : "");
        // After these three outcomes the fields stay filled, so the user can correct one and try
        // again. Any other outcome empties them, the PIN byte by byte.
        if (outcome != SignOutcome::unknown_approver && outcome != SignOutcome::wrong_pin &&
            outcome != SignOutcome::refused) {
            clear_field(fields.signer);
            std::memset(fields.signer_pin, 0, sizeof fields.signer_pin);
            clear_field(fields.signer_comment);
        }
    }
    ImGui::EndDisabled();
}

// Offers the one step that leads on from the current status. Status 3 does not get here, since
// draw_review_session_panel returns before it.
void status_section() {
    ReviewSession& s = review_session;
    if (s.status == 0) {
        draw_checklist_item("Entry criteria", s.entryCriteria);
        // Asked after the list is drawn, so a box ticked in this frame already enables the button.
        const bool can = entry_criteria_met();
        ImGui::BeginDisabled(!can);
        if (ImGui::Button("Start review")) start_review();
        ImGui::EndDisabled();
        // A disabled item does not normally count as hovered, so the flag is needed for the
        // explanation to show just when the button is greyed out.
        if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("All required entry criteria must be met or waived first");
    } else if (s.status == 1) {
        // An empty text means nothing stands in the way of closing; otherwise the same text tells
        // the user in the tooltip what is left.
        const std::string open = unresolved_items_text();
        ImGui::BeginDisabled(!open.empty());
        if (ImGui::Button("Close review")) close_review();
        ImGui::EndDisabled();
        if (!open.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s - every item needs an outcome first", open.c_str());
    } else if (s.status == 2) {
        draw_checklist_item("Exit criteria", s.exitCriteria);
        sign_off();
    }
}

void attendance_section() {
    if (!ImGui::CollapsingHeader("Attendance")) return;
    ReviewSession& s = review_session;
    for (size_t i = 0; i < s.attendance.size(); ++i) {
        const ReviewAttendee& a = s.attendance[i];
        ImGui::PushID(int(i));
        ImGui::BulletText("%s", a.name.c_str());
        ImGui::SameLine();
        // The comma appears only between two filled parts: "Lead" and "Site" give "Lead, Site",
        // while one alone stands without it.
        ImGui::TextDisabled("%s%s%s [%s]%s", a.role.c_str(), !a.role.empty() && !a.organisation.empty() ? ", " : "",
                            a.organisation.c_str(), attendance_mode_text(std::clamp(a.mode, 0, 2)),
                            a.autoRecorded ? " (auto)" : "");
        if (!a.lastJoin.empty() || !a.lastLeave.empty())
            ImGui::TextDisabled("    joined %s%s%s", a.lastJoin.c_str(), a.lastLeave.empty() ? "" : ", left ",
                                a.lastLeave.c_str());
        ImGui::SameLine();
        const bool remove = ImGui::SmallButton("x");
        ImGui::PopID();
        if (remove) {
            s.attendance.erase(s.attendance.begin() + long(i));
            // A confirmation holds for the list as it was, so removing or adding a person
            // withdraws it. After the erase the reference a is no longer valid, and the break
            // leaves the loop before it could be used.
            s.attendanceConfirmed = false;
            scene_modified = true;
            break;
        }
    }
    input("##attName", "Name", fields.attendee, sizeof fields.attendee, px(90));
    ImGui::SameLine();
    input("##attRole", "Role", fields.role, sizeof fields.role, px(80));
    input("##attOrg", "Organisation", fields.organisation, sizeof fields.organisation, px(90));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(90));
    if (ImGui::BeginCombo("##attMode", attendance_mode_text(fields.attendee_mode))) {
        for (int32_t m = 0; m < 3; ++m)
            if (ImGui::Selectable(attendance_mode_text(m), m == fields.attendee_mode)) fields.attendee_mode = m;
        ImGui::EndCombo();
    }
    // Only the name is required. The chosen mode is not reset afterwards, so it carries over to
    // the next person entered.
    if (ImGui::SmallButton("+ Add attendee") && fields.attendee[0]) {
        ReviewAttendee a;
        a.name = fields.attendee;
        a.role = fields.role;
        a.organisation = fields.organisation;
        a.mode = fields.attendee_mode;
        s.attendance.push_back(a);
        clear_field(fields.attendee);
        clear_field(fields.role);
        clear_field(fields.organisation);
        s.attendanceConfirmed = false;
        scene_modified = true;
    }
    if (s.attendanceConfirmed) {
        ImGui::TextDisabled("Confirmed by %s, %s", s.attendanceConfirmedBy.c_str(), s.attendanceConfirmedAt.c_str());
        ImGui::SameLine();
        if (ImGui::SmallButton("Un-confirm")) {
            // The name and time of the confirmation stay in the record but are shown only while
            // the flag is set, and the next confirmation overwrites them.
            s.attendanceConfirmed = false;
            scene_modified = true;
        }
    } else if (ImGui::SmallButton("Confirm attendance list") && !s.attendance.empty()) {
        s.attendanceConfirmed = true;
        s.attendanceConfirmedBy = user_name;
        s.attendanceConfirmedAt = review_time_text();
        scene_modified = true;
    }
}

void references_section() {
    if (!ImGui::CollapsingHeader("Reference documents")) return;
    auto& docs = review_session.referenceDocuments;
    for (size_t i = 0; i < docs.size(); ++i) {
        ImGui::PushID(int(i));
        ImGui::BulletText("%s  Rev %s", docs[i].docNumber.c_str(), docs[i].revision.c_str());
        if (!docs[i].title.empty()) {
            ImGui::SameLine();
            ImGui::TextDisabled("- %s", docs[i].title.c_str());
        }
        ImGui::SameLine();
        const bool remove = ImGui::SmallButton("x");
        ImGui::PopID();
        if (remove) {
            docs.erase(docs.begin() + long(i));
            scene_modified = true;
            break;
        }
    }
    input("##docNum", "Doc #", fields.doc_number, sizeof fields.doc_number, px(80));
    ImGui::SameLine();
    input("##docRev", "Rev", fields.doc_revision, sizeof fields.doc_revision, px(50));
    input("##docTitle", "Title", fields.doc_title, sizeof fields.doc_title, -1.0f);
    input("##docLoc", "Path / DMS ID", fields.doc_location, sizeof fields.doc_location, -1.0f);
    if (ImGui::SmallButton("+ Add reference") && fields.doc_number[0]) {
        // The order here is number, title, revision, location, while the fields on screen run
        // number, revision, title, location. All four are texts, so a swapped pair would still
        // compile.
        docs.push_back(ReviewReferenceDoc{fields.doc_number, fields.doc_title, fields.doc_revision, fields.doc_location});
        for (char* f : {fields.doc_number, fields.doc_revision, fields.doc_title, fields.doc_location}) clear_field(f);
        scene_modified = true;
    }
}

void actions_section() {
    if (!ImGui::CollapsingHeader("Action register")) return;
    auto& actions = review_session.actions;
    const auto open = std::count_if(actions.begin(), actions.end(), [](const ActionItem& a) { return a.status == 0; });
    ImGui::TextDisabled("%d open, %d total", int(open), int(actions.size()));
    if (!actions.empty()) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Export CSV")) {
            const std::string path = save_action_register_dialog();
            // Without a path nothing is written and no message appears.
            if (!path.empty()) {
                if (write_action_register_csv(path))
                    post_toast("Action register written: " + std::filesystem::path(path).filename().string());
                else
                    post_toast("Error: could not write the action register");
            }
        }
    }
    for (ActionItem& a : actions) {
        // Uses the action's uid and not its row, so the id stays with the action wherever it
        // stands in the list.
        ImGui::PushID(int(a.uid));
        ImGui::TextWrapped("%s", a.description.c_str());
        ImGui::TextDisabled("%s  -  due %s  -  %s", a.owner.c_str(), a.dueDate.c_str(),
                            action_status_text(std::clamp(a.status, 0, 2)));
        // An open action shows either a plain Close button or, once that is pressed, the evidence
        // field. If action 7 is being closed and Close is pressed on action 9, the field moves to
        // 9 with its text cleared, and 7 goes back to its button.
        if (a.status == 0 && fields.closing_action != a.uid) {
            if (ImGui::SmallButton("Close")) {
                fields.closing_action = a.uid;
                clear_field(fields.evidence);
            }
        } else if (a.status == 0) {
            input("##evidence", "Closure evidence (required)", fields.evidence, sizeof fields.evidence, -1.0f);
            ImGui::BeginDisabled(!fields.evidence[0]);
            // Has the same label and id as the first Close button, which works because a row draws
            // only one of the two in a frame. This one finishes the closing and is disabled until
            // evidence is typed.
            if (ImGui::SmallButton("Close")) {
                a.status = 1;
                a.closureEvidence = fields.evidence;
                a.closedBy = user_name;
                a.closedAt = review_time_text();
                fields.closing_action = 0;
                clear_field(fields.evidence);
                scene_modified = true;
            }
            ImGui::EndDisabled();
            ImGui::SameLine();
            // The typed evidence may stay in the buffer, since the next first press of Close
            // clears it.
            if (ImGui::SmallButton("Cancel")) fields.closing_action = 0;
        } else if (a.status == 1) {
            ImGui::TextDisabled("Closed by %s, %s: %s", a.closedBy.c_str(), a.closedAt.c_str(),
                                a.closureEvidence.c_str());
        }
        ImGui::PopID();
    }
    input("##regDesc", "New action", fields.action_text, sizeof fields.action_text, -1.0f);
    input("##regOwner", "Owner", fields.action_owner, sizeof fields.action_owner, px(90));
    ImGui::SameLine();
    input("##regDue", "Due", fields.action_due, sizeof fields.action_due, px(70));
    ImGui::SameLine();
    // Text and owner are required, the due date is not. The new action is appended after the loop
    // above, where growing the list cannot invalidate a reference in use.
    if (ImGui::SmallButton("+ Action") && fields.action_text[0] && fields.action_owner[0]) {
        ActionItem a;
        // The uid ties the row to closing_action, where 0 already means that no action is being
        // closed.
        a.uid = new_uid();
        a.description = fields.action_text;
        a.owner = fields.action_owner;
        a.dueDate = fields.action_due;
        actions.push_back(a);
        for (char* f : {fields.action_text, fields.action_owner, fields.action_due}) clear_field(f);
        scene_modified = true;
    }
}

}  // namespace

void copy_to_field(char* field, size_t capacity, const std::string& text) {
    // With no capacity there is not even room for the terminator.
    if (capacity == 0) return;
    // The capacity counts the terminator, so the prefix is at most capacity - 1 bytes long and the
    // zero written after it stays inside the field: with capacity 5, four bytes and the zero at
    // index 4.
    const std::string cut = utf8_prefix_that_fits(text, capacity);
    std::memcpy(field, cut.data(), cut.size());
    field[cut.size()] = '\0';
}

// Works on the three states of a criterion: 0 open, 1 met, 2 waived. The title is both the id
// scope and the key of the waiver drafts, so lists drawn together need different titles.
void draw_checklist_item(const char* title, std::vector<ChecklistItem>& items) {
    ImGui::TextDisabled("%s", title);
    ImGui::PushID(title);
    std::vector<std::string>& waivers = fields.waivers[title];
    // Must come before the loop, which indexes the drafts by row; new rows get an empty draft.
    waivers.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        ChecklistItem& c = items[i];
        ImGui::PushID(int(i));
        // The checkbox needs a bool, so a waived row shows an empty box. Ticking it makes the
        // criterion met, and unticking it after that returns it to open and drops the waiver
        // reason.
        bool met = c.state == 1;
        if (ImGui::Checkbox("##met", &met)) {
            if (met) {
                c.state = 1;
                c.checkedBy = user_name;
                c.checkedAt = review_time_text();
            } else {
                c.state = 0;
                c.waiverReason.clear();
            }
            scene_modified = true;
        }
        ImGui::SameLine();
        ImGui::TextWrapped("%s%s", c.text.c_str(), c.required ? "" : "  (optional)");
        if (c.state == 2) {
            ImGui::TextDisabled("Waived: %s", c.waiverReason.c_str());
        } else if (c.state == 0) {
            char reason[160];
            std::string& kept = waivers[i];
            // The draft is a string and the field needs a plain buffer, so the text is copied in
            // each frame and taken back when it is edited. Nothing is lost on the way, since a
            // draft only ever comes from a buffer of this size.
            copy_to_field(reason, sizeof reason, kept);
            ImGui::SetNextItemWidth(px(120));
            if (ImGui::InputTextWithHint("##waiveReason", "Waiver reason", reason, sizeof reason)) kept = reason;
            ImGui::SameLine();
            // Tests the draft after the field has updated it, so the button reacts in the frame in
            // which the text is typed.
            ImGui::BeginDisabled(kept.empty());
            if (ImGui::SmallButton("Waive")) {
                c.state = 2;
                c.waiverReason = kept;
                c.checkedBy = user_name;
                c.checkedAt = review_time_text();
                kept.clear();
                scene_modified = true;
            }
            ImGui::EndDisabled();
        }
        ImGui::PopID();
    }
    ImGui::PopID();
}

// The entry point, called within an open window. It draws the heading, then either the signed view
// alone or all the sections.
void draw_review_session_panel() {
    ReviewSession& s = review_session;
    ImGui::TextUnformatted(s.title.empty() ? "(untitled review)" : s.title.c_str());
    ImGui::SameLine();
    ImGui::TextColored(accent(), "%s", session_status_text(std::clamp(s.status, 0, 3)));
    if (!s.classification.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("[%s]", s.classification.c_str());
    }
    if (s.status == 3) {
        signed_view();
        return;
    }
    // A new generation means the buffers may belong to other records, so the details are copied in
    // again and the waiver drafts dropped. Copying every frame instead would work against the
    // user's typing. This has to happen before details_section, which writes the buffers back on
    // an edit.
    if (int64_t(review_generation) != fields.seen_generation) {
        copy_to_field(fields.title, sizeof fields.title, s.title);
        copy_to_field(fields.revision, sizeof fields.revision, s.modelRevision);
        copy_to_field(fields.classification, sizeof fields.classification, s.classification);
        fields.waivers.clear();
        fields.seen_generation = review_generation;
    }
    details_section();
    approvers_section();
    status_section();
    attendance_section();
    references_section();
    actions_section();
}
