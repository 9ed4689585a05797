/*
 * Turns the review session and its issues into two texts, the HTML report and the CSV action
 * register, and saves them. The report is streamed top to bottom: session header, attendance,
 * reference documents, entry criteria, a summary table and one agenda block per issue, then
 * actions, deferred items, exit criteria and signatures. Small helpers write the table parts as
 * raw HTML, so their callers escape record text first. The records are only read, and each text is
 * complete in memory before its target file is opened.
 */
#include "review/outputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/csv_field.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "render/thumbnail_block.h"
#include "review/issues.h"
#include "review/review.h"
#include "scene/references.h"
#include "scene/scene.h"

// [SECTION] HTML report

namespace {

// Written into the report's head, so the page needs no separate style file. The class names are
// tied to the code below: s0 to s2 take their digit from the clamped issue status, and met, waived
// and open are the names criteria_html picks.
const char* const kStyleSheet =
    "body{font-family:Segoe UI,Arial,sans-serif;margin:32px;color:#222;max-width:1000px}\n"
    "h1{margin:0 0 4px}h2{margin:28px 0 8px;padding-top:14px;border-top:2px solid #333}\n"
    ".sub{color:#666;margin-bottom:8px}.class{display:inline-block;background:#333;color:#fff;padding:3px "
    "10px;border-radius:3px;font-size:12px;letter-spacing:.04em;margin-bottom:16px}\n"
    ".draft{color:#b5342a;font-weight:600;letter-spacing:.08em;margin:4px 0 20px}\n"
    "table{border-collapse:collapse;margin-bottom:20px;width:100%}\n"
    "table td,table th{padding:4px 10px;border:1px solid #ddd;text-align:left;font-size:13px}\n"
    "table th{background:#f4f4f4}\n"
    ".issue{display:flex;gap:20px;border-top:1px solid #ddd;padding:18px 0;page-break-inside:avoid}\n"
    ".issue img{width:480px;height:270px;border:1px solid #ccc;flex:none}\n"
    ".num{font-size:22px;font-weight:600}.badge{display:inline-block;padding:2px "
    "8px;border-radius:10px;color:#fff;font-size:12px;margin-right:6px}\n"
    ".s0{background:#e64b37}.s1{background:#f0af28}.s2{background:#46b95a}.p{background:#667}\n"
    ".meta{color:#666;font-size:13px;margin:6px 0}.cmt{margin-top:10px;line-height:1.4}\n"
    ".crit{margin:3px 0}.crit .met{color:#2f8f44}.crit .waived{color:#b5342a}.crit .open{color:#999}\n"
    "footer{margin-top:40px;padding-top:10px;border-top:1px solid #ccc;color:#888;font-size:11px}\n"
    "@media print{body{margin:12mm}}\n";

// These belong to three different fields: kSigned is a session status, kDeferred an issue outcome
// and kResolved an issue status, so the two 3s have nothing to do with each other.
constexpr int32_t kSigned = 3;
constexpr int32_t kDeferred = 3;
constexpr int32_t kResolved = 2;

// A table section: heading, "<table>" with the header row.
void table_head(std::ostream& out, const char* heading, std::initializer_list<const char*> cells) {
    // The table is left open: the caller writes its rows and then the closing table tag. Heading
    // and cells go out unescaped, so they must be fixed text.
    out << "<h2>" << heading << "</h2>\n<table><tr>";
    for (const char* c : cells) out << "<th>" << c << "</th>";
    out << "</tr>\n";
}

// Cells are written as they are, so record text must come in escaped; this is what lets the
// summary put a coloured span inside a title cell.
void table_row(std::ostream& out, std::initializer_list<std::string> cells) {
    out << "<tr>";
    bool first = true;
    for (const std::string& c : cells) {
        out << (first ? "<td>" : "</td><td>") << c;
        first = false;
    }
    out << "</td></tr>\n";
}

std::string e(const std::string& text) { return html_escape(text); }

int actions_on(uint32_t uid) {
    return int(std::count_if(review_session.actions.begin(), review_session.actions.end(),
                             [&](const ActionItem& a) { return a.itemUid == uid; }));
}

std::string location_text(const glm::vec3& pos) {
    char text[128];
    std::snprintf(text, sizeof text, "%.3f, %.3f, %.3f", double(pos.x) + scene_origin.x, double(pos.y) + scene_origin.y,
                  double(pos.z) + scene_origin.z);
    return text;
}

void agenda_item(std::ostream& out, const ReviewIssue& issue) {
    out << "<div class=\"issue\">";
    // The picture is embedded as base64 and so travels inside the report. With no thumbnail, or
    // when encoding gives an empty text, the image is left out and the text column stands alone.
    if (issue.view.thumbnail) {
        const std::string png = encode_png_base64(*issue.view.thumbnail);
        if (!png.empty()) out << "<img src=\"data:image/png;base64," << png << "\">";
    }
    out << "<div><div class=\"num\">#" << issue.number << " &nbsp;" << e(issue.title) << "</div>\n";
    // Clamped because the number becomes part of the class name, and the style sheet has s0, s1
    // and s2 only.
    const int32_t status = std::clamp(issue.status, 0, 2);
    out << "<div class=\"meta\"><span class=\"badge s" << status << "\">" << issue_status_text(status)
        << "</span><span class=\"badge p\">" << issue_priority_text(std::clamp(issue.priority, 0, 2))
        << " priority</span></div>\n";
    out << "<div class=\"meta\">";
    const std::string on = ref_display_name(issue.anchor.kind, issue.anchor.object, issue.anchor.inst);
    if (!on.empty()) out << "On: <b>" << e(on) << "</b><br>";
    out << "Location (E, N, H): " << location_text(issue.pos) << "<br>" << e(issue.author);
    if (!issue.author.empty()) out << " &middot; ";
    out << e(issue.date);
    if (!issue.assignee.empty()) out << "<br>Assigned: " << e(issue.assignee);
    if (issue_blocked(issue)) out << "<br>Blocked by: " << e(issue_blockers_text(issue));
    out << "</div>\n";
    // Reopening keeps the old summary and outcome in the record, so the status is tested as well:
    // an issue open again shows no decision here.
    if (issue.status == kResolved && !issue.decisionSummary.empty()) {
        const char* outcome = issue_outcome_text(issue.outcome);
        out << "<div class=\"cmt\"><b>" << (*outcome ? outcome : "Resolved") << ":</b> " << e(issue.decisionSummary);
        if (!issue.decisionRevision.empty()) out << " (decided on Rev " << e(issue.decisionRevision) << ")";
        out << "</div>";
        // The warning speaks of the decision above it, so it is written only where that decision
        // is shown; the summary table marks the flag for any status.
        if (issue.revisionFlag)
            out << "<div class=\"cmt\" style=\"color:#b5342a\">Geometry changed since this decision</div>";
    }
    for (const ActionItem& a : review_session.actions)
        if (a.itemUid == issue.uid)
            out << "<div class=\"cmt\">Action (" << action_status_text(std::clamp(a.status, 0, 2))
                << "): " << e(a.description) << " - " << e(a.owner) << ", due " << e(a.dueDate) << "</div>";
    for (const IssueComment& c : issue.comments) {
        if (c.system) {
            out << "<div class=\"cmt\" style=\"color:#888;font-size:11px\">" << e(c.body) << "</div>";
            continue;
        }
        // Comments keep their stored order. A reply is indented by one fixed step, even a reply to
        // a reply, and is not moved up to its parent.
        out << "<div class=\"cmt\"" << (c.parentId != 0 ? " style=\"margin-left:20px\"" : "") << "><b>"
            << e(c.author) << "</b> &middot; " << e(c.date) << "<br>" << e(c.body);
        if (c.hasView) out << "<br><i>(viewpoint attached)</i>";
        out << "</div>";
    }
    out << "</div></div>\n";
}

// One row per approver, with the signature given under that name or
// "Not signed"; then signatures of names that are no approver (a record
// edited by hand), so none is hidden.
void signature_rows(std::ostream& out) {
    const std::vector<ReviewSignature>& sigs = review_session.signatures;
    const char* const decisions[3] = {"Approved", "Approved, with comments", "Rejected"};
    // The role comes from the attendance list by exact name; the first match wins, and a name that
    // is not on the list gets an empty cell.
    auto role_of = [](const std::string& name) {
        for (const ReviewAttendee& a : review_session.attendance)
            if (a.name == name) return a.role;
        return std::string();
    };
    auto signed_row = [&](const ReviewSignature& s) {
        table_row(out, {e(s.approver), e(role_of(s.approver)), decisions[std::clamp(s.decision, 0, 2)], e(s.comment),
                        e(s.signedAt)});
    };
    for (const ReviewApprover& a : review_session.approvers) {
        // Signatures are matched by name alone, so a difference in spelling or case shows the
        // approver as not signed and the signature as an extra row below.
        auto it = std::find_if(sigs.begin(), sigs.end(), [&](const ReviewSignature& s) { return s.approver == a.name; });
        if (it != sigs.end()) signed_row(*it);
        else table_row(out, {e(a.name), e(role_of(a.name)), "Not signed", "", ""});
    }
    for (const ReviewSignature& s : sigs) {
        const bool listed = std::any_of(review_session.approvers.begin(), review_session.approvers.end(),
                                        [&](const ReviewApprover& a) { return a.name == s.approver; });
        if (!listed) signed_row(s);
    }
}

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again. A second
// call on the result would escape them, so text goes through here once, where it is written. UTF-8
// passes unharmed, since the bytes of its multi-byte characters never equal these ASCII ones.
std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "<br>"; break;
            default: out += c;
        }
    }
    return out;
}

void criteria_html(std::ostream& out, const std::string& heading, const std::vector<ChecklistItem>& items) {
    if (items.empty()) return;
    out << "<h2>" << heading << "</h2>\n";
    for (const ChecklistItem& c : items) {
        // State 1 is met and 2 is waived; any other value counts as open, so an unknown state
        // never shows as met.
        const char* cls = c.state == 1 ? "met" : c.state == 2 ? "waived" : "open";
        const char* label = c.state == 1 ? "[Met]" : c.state == 2 ? "[Waived]" : "[Open]";
        out << "<div class=\"crit\"><span class=\"" << cls << "\">" << label << "</span> " << e(c.text);
        if (c.state == 2 && !c.waiverReason.empty()) out << " - " << e(c.waiverReason);
        // The brackets appear when a name or a time is known, and the comma only between both:
        // "(ann, time)", "(ann)" or "(time)".
        if (!c.checkedBy.empty() || !c.checkedAt.empty()) {
            out << " (" << e(c.checkedBy);
            if (!c.checkedBy.empty() && !c.checkedAt.empty()) out << ", ";
            out << e(c.checkedAt) << ")";
        }
        out << "</div>\n";
    }
}

// Attendance, documents, criteria, actions and deferred items are left out together with their
// heading when there are none; the summary, the agenda heading and the signature block are written
// even for an empty review.
std::string review_report_html_text() {
    const ReviewSession& s = review_session;
    const std::string path = review_hooks.scene_path ? review_hooks.scene_path() : std::string();
    const std::string scene_name = path.empty() ? "Untitled scene" : file_name_of(path);
    const std::string report_title = review_templates[std::clamp(s.templateIdx, 0, kReviewTemplateCount - 1)].report_title;
    const std::string title = s.title.empty() ? report_title : s.title;
    const std::string now = review_time_text();

    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>" << e(title) << "</title>\n<style>\n"
        << kStyleSheet << "</style></head><body>\n";
    if (!s.classification.empty()) out << "<div class=\"class\">" << e(s.classification) << "</div><br>\n";
    out << "<h1>" << e(title) << "</h1>\n<div class=\"sub\">" << e(report_title) << " &middot; " << e(scene_name);
    if (!s.modelRevision.empty()) out << " &middot; Rev " << e(s.modelRevision);
    out << "</div>\n<div class=\"sub\">" << e(now) << " &middot; status: " << session_status_text(std::clamp(s.status, 0, 3))
        << "</div>\n";
    // Any status but signed prints the draft line; the signatures themselves are not consulted.
    if (s.status != kSigned) out << "<div class=\"draft\">DRAFT - NOT APPROVED</div>\n";

    if (!s.attendance.empty()) {
        table_head(out, "Distribution and attendance", {"Name", "Role", "Organisation", "Mode"});
        for (const ReviewAttendee& a : s.attendance)
            table_row(out, {e(a.name), e(a.role), e(a.organisation), attendance_mode_text(std::clamp(a.mode, 0, 2))});
        out << "</table>\n";
        if (s.attendanceConfirmed)
            out << "<div class=\"meta\">Confirmed by " << e(s.attendanceConfirmedBy) << ", " << e(s.attendanceConfirmedAt)
                << "</div>\n";
    }
    if (!s.referenceDocuments.empty()) {
        table_head(out, "Reference documents", {"Doc #", "Title", "Revision", "Location"});
        for (const ReviewReferenceDoc& d : s.referenceDocuments)
            table_row(out, {e(d.docNumber), e(d.title), e(d.revision), e(d.location)});
        out << "</table>\n";
    }
    criteria_html(out, "Entry criteria", s.entryCriteria);

    table_head(out, "Summary", {"#", "Title", "Status", "Outcome", "Actions", "Owner"});
    for (const ReviewIssue& i : review_issues) {
        std::string t = e(i.title);
        if (i.revisionFlag) t += " <span style=\"color:#b5342a\">(geometry changed)</span>";
        table_row(out, {std::to_string(i.number), t, issue_status_text(i.status), issue_outcome_text(i.outcome),
                        std::to_string(actions_on(i.uid)), e(i.assignee)});
    }
    out << "</table>\n";

    out << "<h2>Agenda items</h2>\n";
    for (const ReviewIssue& i : review_issues) agenda_item(out, i);

    if (!s.actions.empty()) {
        table_head(out, "Action register", {"ID", "Description", "Owner", "Due", "Status"});
        for (const ActionItem& a : s.actions)
            table_row(out, {"A-" + std::to_string(a.uid), e(a.description), e(a.owner), e(a.dueDate),
                            action_status_text(std::clamp(a.status, 0, 2))});
        out << "</table>\n";
    }
    // Looked for first so that no heading appears over an empty table. The outcome alone decides,
    // whatever the issue's status.
    if (std::any_of(review_issues.begin(), review_issues.end(), [](const ReviewIssue& i) { return i.outcome == kDeferred; })) {
        table_head(out, "Deferred items", {"#", "Title", "Decision"});
        for (const ReviewIssue& i : review_issues)
            if (i.outcome == kDeferred) table_row(out, {std::to_string(i.number), e(i.title), e(i.decisionSummary)});
        out << "</table>\n";
    }
    criteria_html(out, "Exit criteria", s.exitCriteria);

    table_head(out, "Signature block", {"Approver", "Role", "Decision", "Comment", "Timestamp"});
    signature_rows(out);
    out << "</table>\n";

    out << "<footer>";
    if (!s.classification.empty()) out << e(s.classification) << " &middot; ";
    out << e(title) << " &middot; generated " << e(review_time_text()) << "</footer>\n</body></html>\n";
    return out.str();
}

// [SECTION] Action register CSV

std::string action_register_csv_text() {
    std::string out = "id,item,description,owner,due_date,status,closure_evidence,closed_by,closed_at\n";
    for (const ActionItem& a : review_session.actions) {
        std::string item;
        // Uid 0 means the action belongs to no issue. That, or a uid that matches no issue, leaves
        // the column empty while the row is still written. Issue 3 titled Pump gives "#3 Pump".
        if (a.itemUid != 0)
            for (const ReviewIssue& i : review_issues)
                if (i.uid == a.itemUid) {
                    item = "#" + std::to_string(i.number) + " " + i.title;
                    break;
                }
        out += "A-" + std::to_string(a.uid);
        out += "," + write_csv_field(item);
        out += "," + write_csv_field(a.description);
        out += "," + write_csv_field(a.owner);
        out += "," + write_csv_field(a.dueDate);
        // The status text is not passed through write_csv_field, so the status words must hold no
        // comma, quote or line break.
        out += std::string(",") + action_status_text(std::clamp(a.status, 0, 2));
        out += "," + write_csv_field(a.closureEvidence);
        out += "," + write_csv_field(a.closedBy);
        out += "," + write_csv_field(a.closedAt);
        out += "\n";
    }
    return out;
}

// [SECTION] Saving

bool save_review_output(const std::string& path, const std::string& text, std::string& error) {
    // Open, write, commit, in this order: the commit is what puts the new text in place of the old
    // file. The result of the write is not looked at here, so success rests on what the commit
    // returns.
    ReplacingFile file;
    if (!open_replacing_file(file, path, error)) return false;
    write_replacing_file(file, text.data(), text.size());
    return commit_replacing_file(file, error);
}

// The text is an argument of the save call, so it is built in full before the file is opened. The
// caller learns only false; the message goes to the log.
bool write_review_report_html(const std::string& path) {
    std::string error;
    if (save_review_output(path, review_report_html_text(), error)) return true;
    log_line("[scene] the review report was not written: " + error);
    return false;
}

bool write_action_register_csv(const std::string& path) {
    std::string error;
    if (save_review_output(path, action_register_csv_text(), error)) return true;
    log_line("[scene] the action register was not written: " + error);
    return false;
}
