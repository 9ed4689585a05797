/*
 * Holds the review state of the open scene and turns its records into JSON and back. A reader
 * fills a new record that starts from its defaults and returns it, so an error halfway leaves the
 * globals here as they were, and putting the result in place is the caller's step. The small
 * record forms nest in the issue and session forms, and shared helpers clamp enumerations, supply
 * missing uids and put the enclosing key or index in front of an error. clear_review_state resets
 * the whole state at once and moves review_generation.
 */
#include "review/records.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "platform/json_members.h"
#include "platform/uid.h"
#include "platform/local_time.h"
#include "present/saved_view_json.h"
#include "review/anchor_forms.h"
#include "present/present.h"
#include "review/issues.h"

using nlohmann::json;
namespace jm = json_members;

std::vector<ReviewIssue> review_issues;
int32_t next_issue_number = 1;
ReviewSession review_session;
uint32_t review_generation = 0;

// ReviewSession::templateIdx is an index into this table and is stored as a number, so changing
// the order would give saved sessions another template. The reader clamps it to 0..4, which keeps
// the lookup in range.
const ReviewTemplate review_templates[kReviewTemplateCount] = {
    {"Preliminary Design Review", "Preliminary Design Review Report"},
    {"Critical Design Review", "Critical Design Review Report"},
    {"Customer Design Review", "Customer Design Review Report"},
    {"Hazard Walkthrough", "Hazard Walkthrough Report"},
    {"Internal Peer Review", "Internal Peer Review Report"},
};

namespace {

// N comes from the braced list at the call, so adding a text widens the accepted range by itself.
// The sign is tested before the cast to size_t, which would turn -1 into a huge index. The array
// lasts only for the call, but the returned pointer is to a string literal and stays valid.
template <size_t N>
const char* text_at(const char* const (&texts)[N], int32_t value) {
    return value >= 0 && size_t(value) < N ? texts[value] : "";
}

// Only the text is set; the rest keeps the ChecklistItem defaults, that is required and open.
std::vector<ChecklistItem> criteria_of(std::initializer_list<const char*> texts) {
    std::vector<ChecklistItem> list;
    for (const char* t : texts) {
        ChecklistItem c;
        c.text = t;
        list.push_back(std::move(c));
    }
    return list;
}

// A missing key gives the fallback, and a number outside lo..hi moves to the nearer end: with
// 0..2, 7 becomes 2 and -1 becomes 0.
int32_t clamped(const json& object, const char* key, int32_t fallback, int32_t lo, int32_t hi) {
    return std::clamp(jm::integer<int32_t>(object, key, fallback), lo, hi);
}

// A missing uid and a uid of 0 are treated alike, since 0 means "none" in references such as
// parentId and itemUid. Any other value is kept, because those references find their record by it.
uint32_t uid_or_fresh(const json& object) {
    const uint32_t uid = jm::integer<uint32_t>(object, "uid", 0);
    return uid != 0 ? uid : new_uid();
}

// Null passes; any other value that is not an object raises, with what as its name in the error.
void require_object(const json& value, const char* what) {
    if (!value.is_null() && !value.is_object()) throw JsonMemberError(what, "an object", value);
}

// Every element of the list under key through read, appended in order; an
// error names the element ("actions[2].owner: ...").
template <class T, class F>
void read_list(const json& object, const char* key, std::vector<T>& out, F&& read) {
    const json& list = jm::array_member(object, key);
    // Null stands for a list that is not there and leaves out untouched, so entries already in it
    // survive.
    if (list.is_null()) return;
    for (size_t i = 0; i < list.size(); ++i) {
        try {
            out.push_back(read(list[i]));
        } catch (const JsonMemberError& e) {
            // The index is known only here, so it is added on the way out. The error leaves as a
            // runtime_error, with the place as part of its text.
            throw std::runtime_error(std::string(key) + "[" + std::to_string(i) + "]." + e.what());
        }
    }
}

// A nested form that raises JsonMemberError: its key in front of the place.
template <class F>
auto within(const char* key, F&& read) {
    try {
        return read();
    } catch (const JsonMemberError& e) {
        throw std::runtime_error(std::string(key) + "." + e.what());
    }
}

// A missing view is read as an empty object, so saved_view_from_json chooses the defaults. Errors
// get the key in front, as in "view.".
SavedView view_from(const json& object, const char* key) {
    const json& v = jm::object_member(object, key);
    return within(key, [&] { return saved_view_from_json(v.is_null() ? json::object() : v); });
}

}  // namespace

const char* issue_status_text(int32_t s) { return text_at({"Open", "In progress", "Resolved"}, s); }
const char* issue_priority_text(int32_t p) { return text_at({"Low", "Medium", "High"}, p); }
// An undecided issue has outcome -1, which falls outside the list and gives "".
const char* issue_outcome_text(int32_t o) {
    return text_at({"Accepted", "Accepted, with actions", "Rejected", "Deferred"}, o);
}
const char* session_status_text(int32_t s) { return text_at({"Draft", "Active", "Closing", "Signed"}, s); }
const char* action_status_text(int32_t s) { return text_at({"Open", "Closed", "Cancelled"}, s); }
const char* attendance_mode_text(int32_t m) { return text_at({"Desktop", "VR", "In room"}, m); }

// These fill a new ReviewSession through its member initialisers, so a session read from JSON
// without the key has them too.
std::vector<ChecklistItem> default_entry_criteria() {
    return criteria_of({"Model revision frozen", "Reference documents issued at stated revisions",
                        "Required attendees present", "Previous open actions loaded"});
}
std::vector<ChecklistItem> default_exit_criteria() {
    return criteria_of({"Every item dispositioned", "Every action has owner and due date", "Attendance confirmed"});
}

// [SECTION] Members

json issue_comment_to_json(const IssueComment& c) {
    json j{{"author", c.author}, {"body", c.body}, {"date", c.date}, {"system", c.system}, {"uid", c.uid}};
    // The reader gives 0 for a missing parentId, so leaving it out loses nothing.
    if (c.parentId != 0) j["parentId"] = c.parentId;
    if (c.hasView) j["view"] = saved_view_to_json(c.view);
    return j;
}

IssueComment issue_comment_from_json(const json& v) {
    require_object(v, "comment");
    IssueComment c;
    c.uid = uid_or_fresh(v);
    c.author = jm::text(v, "author", "");
    c.date = jm::text(v, "date", "");
    c.body = jm::text(v, "body", "");
    c.system = jm::boolean(v, "system", false);
    c.parentId = jm::integer<uint32_t>(v, "parentId", 0);
    // The presence of the key sets hasView: null or no key means no view, while an empty object
    // gives a view made of defaults.
    if (!jm::member(v, "view").is_null()) {
        c.view = view_from(v, "view");
        c.hasView = true;
    }
    return c;
}

// nlohmann::json keeps object keys sorted, so the order in which they are written here does not
// change the dumped text.
json action_item_to_json(const ActionItem& a) {
    return json{{"closedAt", a.closedAt},       {"closedBy", a.closedBy}, {"closureEvidence", a.closureEvidence},
                {"description", a.description}, {"dueDate", a.dueDate},   {"itemUid", a.itemUid},
                {"owner", a.owner},             {"status", a.status},     {"uid", a.uid}};
}

ActionItem action_item_from_json(const json& v) {
    require_object(v, "action");
    ActionItem a;
    a.closedAt = jm::text(v, "closedAt", "");
    a.closedBy = jm::text(v, "closedBy", "");
    a.closureEvidence = jm::text(v, "closureEvidence", "");
    a.description = jm::text(v, "description", "");
    a.dueDate = jm::text(v, "dueDate", "");
    a.itemUid = jm::integer<uint32_t>(v, "itemUid", 0);
    a.owner = jm::text(v, "owner", "");
    // A stored 5 reads as 2, Cancelled.
    a.status = clamped(v, "status", 0, 0, 2);
    a.uid = uid_or_fresh(v);
    return a;
}

json checklist_item_to_json(const ChecklistItem& c) {
    return json{{"checkedAt", c.checkedAt}, {"checkedBy", c.checkedBy}, {"required", c.required},
                {"state", c.state},         {"text", c.text},           {"waiverReason", c.waiverReason}};
}

ChecklistItem checklist_item_from_json(const json& v) {
    require_object(v, "criterion");
    ChecklistItem c;
    c.checkedAt = jm::text(v, "checkedAt", "");
    c.checkedBy = jm::text(v, "checkedBy", "");
    // Missing means required, the same as the record's own default.
    c.required = jm::boolean(v, "required", true);
    c.state = clamped(v, "state", 0, 0, 2);
    c.text = jm::text(v, "text", "");
    c.waiverReason = jm::text(v, "waiverReason", "");
    return c;
}

json signature_to_json(const ReviewSignature& s) {
    json v{{"approver", s.approver},
           {"comment", s.comment},
           {"decision", s.decision},
           {"recordHash", s.recordHash},
           {"signedAt", s.signedAt}};
    // Left out when empty and read back as "", so an older signature keeps its form when it is
    // saved again.
    if (!s.recordSha256.empty()) v["recordSha256"] = s.recordSha256;
    return v;
}

ReviewSignature signature_from_json(const json& v) {
    require_object(v, "signature");
    ReviewSignature s;
    s.approver = jm::text(v, "approver", "");
    s.comment = jm::text(v, "comment", "");
    s.decision = clamped(v, "decision", 0, 0, 2);
    s.recordHash = jm::text(v, "recordHash", "");
    s.recordSha256 = jm::text(v, "recordSha256", "");
    s.signedAt = jm::text(v, "signedAt", "");
    return s;
}

json approver_to_json(const ReviewApprover& a) {
    json v{{"name", a.name}, {"pinHash", a.pinHash}};
    // pinKey decides for all three: an approver with only a pinHash is written with just two keys,
    // even if a salt or a count is set.
    if (!a.pinKey.empty()) {
        v["pinIterations"] = a.pinIterations;
        v["pinKey"] = a.pinKey;
        v["pinSalt"] = a.pinSalt;
    }
    return v;
}

namespace {

ReviewApprover approver_from_json(const json& v) {
    require_object(v, "approver");
    ReviewApprover a;
    a.name = jm::text(v, "name", "");
    a.pinHash = jm::text(v, "pinHash", "");
    a.pinIterations = jm::integer<int32_t>(v, "pinIterations", 0);
    a.pinKey = jm::text(v, "pinKey", "");
    a.pinSalt = jm::text(v, "pinSalt", "");
    return a;
}

json reference_to_json(const ReviewReferenceDoc& d) {
    return json{{"docNumber", d.docNumber}, {"location", d.location}, {"revision", d.revision}, {"title", d.title}};
}
ReviewReferenceDoc reference_from_json(const json& v) {
    require_object(v, "reference document");
    // The values go by position in the order of the struct: docNumber, title, revision, location.
    // All four are strings, so reordering the members of ReviewReferenceDoc would swap them
    // without a compile error.
    return ReviewReferenceDoc{jm::text(v, "docNumber", ""), jm::text(v, "title", ""), jm::text(v, "revision", ""),
                              jm::text(v, "location", "")};
}

json attendee_to_json(const ReviewAttendee& a) {
    return json{{"auto", a.autoRecorded}, {"lastJoin", a.lastJoin}, {"lastLeave", a.lastLeave}, {"mode", a.mode},
                {"name", a.name},         {"organisation", a.organisation}, {"role", a.role}};
}
ReviewAttendee attendee_from_json(const json& v) {
    require_object(v, "attendee");
    ReviewAttendee a;
    a.autoRecorded = jm::boolean(v, "auto", false);
    a.lastJoin = jm::text(v, "lastJoin", "");
    a.lastLeave = jm::text(v, "lastLeave", "");
    a.mode = clamped(v, "mode", 0, 0, 2);
    a.name = jm::text(v, "name", "");
    a.organisation = jm::text(v, "organisation", "");
    a.role = jm::text(v, "role", "");
    return a;
}

template <class T, class F>
json list_json(const std::vector<T>& list, F&& form) {
    // Starting from json::array() makes an empty list "[]" and not null. The session reader tells
    // them apart: for the criteria "[]" means none, and null means the defaults.
    json a = json::array();
    for (const T& e : list) a.push_back(form(e));
    return a;
}

}  // namespace

// [SECTION] Session

json review_session_to_json(const ReviewSession& s) {
    json v{{"actions", list_json(s.actions, action_item_to_json)},
                {"approvers", list_json(s.approvers, approver_to_json)},
                {"attendance", list_json(s.attendance, attendee_to_json)},
                {"attendanceConfirmed", s.attendanceConfirmed},
                {"attendanceConfirmedAt", s.attendanceConfirmedAt},
                {"attendanceConfirmedBy", s.attendanceConfirmedBy},
                {"classification", s.classification},
                {"createdAt", s.createdAt},
                {"createdBy", s.createdBy},
                {"entryCriteria", list_json(s.entryCriteria, checklist_item_to_json)},
                {"exitCriteria", list_json(s.exitCriteria, checklist_item_to_json)},
                {"modelRevision", s.modelRevision},
                {"recordHash", s.recordHash},
                {"referenceDocuments", list_json(s.referenceDocuments, reference_to_json)},
                {"signatures", list_json(s.signatures, signature_to_json)},
                {"status", s.status},
                {"templateIdx", s.templateIdx},
                {"title", s.title}};
    // As with signatures, a session that has no SHA-256 hash gets no key for it.
    if (!s.recordSha256.empty()) v["recordSha256"] = s.recordSha256;
    return v;
}

// s starts as a default session with its default criteria in place, which matters for the two
// criteria lists below. A wrong type anywhere raises before s is returned.
ReviewSession review_session_from_json(const json& v) {
    require_object(v, "reviewSession");
    ReviewSession s;
    read_list(v, "actions", s.actions, action_item_from_json);
    read_list(v, "approvers", s.approvers, approver_from_json);
    read_list(v, "attendance", s.attendance, attendee_from_json);
    s.attendanceConfirmed = jm::boolean(v, "attendanceConfirmed", false);
    s.attendanceConfirmedAt = jm::text(v, "attendanceConfirmedAt", "");
    s.attendanceConfirmedBy = jm::text(v, "attendanceConfirmedBy", "");
    s.classification = jm::text(v, "classification", "");
    s.createdAt = jm::text(v, "createdAt", "");
    s.createdBy = jm::text(v, "createdBy", "");
    // A present list replaces the defaults, an empty one with nothing.
    if (!jm::array_member(v, "entryCriteria").is_null()) {
        // read_list appends, so without this the four default criteria would stay in front of the
        // loaded ones and grow in number with each save and load.
        s.entryCriteria.clear();
        read_list(v, "entryCriteria", s.entryCriteria, checklist_item_from_json);
    }
    if (!jm::array_member(v, "exitCriteria").is_null()) {
        s.exitCriteria.clear();
        read_list(v, "exitCriteria", s.exitCriteria, checklist_item_from_json);
    }
    s.modelRevision = jm::text(v, "modelRevision", "");
    s.recordHash = jm::text(v, "recordHash", "");
    s.recordSha256 = jm::text(v, "recordSha256", "");
    read_list(v, "referenceDocuments", s.referenceDocuments, reference_from_json);
    read_list(v, "signatures", s.signatures, signature_from_json);
    s.status = clamped(v, "status", 0, 0, 3);
    // The upper bound is the last index of review_templates, 4.
    s.templateIdx = clamped(v, "templateIdx", 0, 0, kReviewTemplateCount - 1);
    s.title = jm::text(v, "title", "");
    return s;
}

// [SECTION] Issue

json review_issue_to_json(const ReviewIssue& i, AnchorForm form) {
    // The session form is also given the pin's position, the document form only the anchor. The
    // reader has to be called with the same form, as nothing in the JSON says which one was used.
    return json{{"anchor", form == AnchorForm::document ? meas_anchor_to_json(i.anchor) : anchor_to_json(i.anchor, i.pos)},
                {"assignee", i.assignee},
                {"author", i.author},
                {"blockedBy", i.blockedBy},
                {"comments", list_json(i.comments, issue_comment_to_json)},
                {"date", i.date},
                {"decisionRevision", i.decisionRevision},
                {"decisionSummary", i.decisionSummary},
                {"geomHash", i.geomHash},
                {"number", i.number},
                {"outcome", i.outcome},
                {"pos", jm::vec3_json(i.pos)},
                {"priority", i.priority},
                {"revisionFlag", i.revisionFlag},
                {"status", i.status},
                {"title", i.title},
                {"uid", i.uid},
                {"view", saved_view_to_json(i.view)}};
}

// Fields are read one by one into a default issue. The author and date have to come before the
// comments, because the single-comment form borrows them.
ReviewIssue review_issue_from_json(const json& v, AnchorForm form) {
    require_object(v, "issue");
    ReviewIssue i;
    const json& anchor = jm::object_member(v, "anchor");
    // A missing anchor becomes an empty object, so both anchor readers get an object.
    const json anchor_value = anchor.is_null() ? json::object() : anchor;
    i.anchor = within("anchor", [&] {
        return form == AnchorForm::document ? meas_anchor_from_json(anchor_value) : anchor_from_json(anchor_value);
    });
    i.assignee = jm::text(v, "assignee", "");
    i.author = jm::text(v, "author", "");
    const json& blockers = jm::array_member(v, "blockedBy");
    if (!blockers.is_null())
        for (size_t k = 0; k < blockers.size(); ++k) {
            // The type is checked here so that the error can name the element, as in
            // "blockedBy[1]".
            if (!blockers[k].is_number()) throw JsonMemberError("blockedBy[" + std::to_string(k) + "]", "a number", blockers[k]);
            i.blockedBy.push_back(jm::to_integer<uint32_t>(blockers[k], "blockedBy"));
        }
    i.date = jm::text(v, "date", "");
    i.decisionRevision = jm::text(v, "decisionRevision", "");
    i.decisionSummary = jm::text(v, "decisionSummary", "");
    i.geomHash = jm::text(v, "geomHash", "");
    i.number = jm::integer<int32_t>(v, "number", 0);
    i.outcome = jm::integer<int32_t>(v, "outcome", -1);
    i.pos = jm::vec3(v, "pos", glm::vec3(0.0f), true);
    // A missing priority is 1, Medium, not the lowest value.
    i.priority = clamped(v, "priority", 1, 0, 2);
    i.revisionFlag = jm::boolean(v, "revisionFlag", false);
    i.status = clamped(v, "status", 0, 0, 2);
    i.title = jm::text(v, "title", "");
    i.uid = uid_or_fresh(v);
    i.view = view_from(v, "view");
    // When "comments" is there it wins, even as an empty list, and "comment" is then ignored.
    if (!jm::member(v, "comments").is_null()) {
        read_list(v, "comments", i.comments, issue_comment_from_json);
    } else if (!jm::member(v, "comment").is_null()) {
        // The older single-comment form.
        const std::string body = jm::text(v, "comment", "");
        // An empty text makes no comment at all.
        if (!body.empty()) {
            IssueComment c;
            c.uid = new_uid();
            // This form is a bare text, so the issue's author and date stand in for the comment's
            // own.
            c.author = i.author;
            c.date = i.date;
            c.body = body;
            i.comments.push_back(std::move(c));
        }
    }
    return i;
}

// [SECTION] Mentions

bool comment_mentions_user(const IssueComment& comment, const std::string& user) {
    // With an empty user the needle would be a lone "@" and match unrelated text.
    if (comment.system || user.empty()) return false;
    // For user "ann" and body "@anna, @ann!" the first match ends at 4, before an "a", so the name
    // goes on and the search resumes there. The second starts at 7 and ends at 11, before "!", and
    // counts.
    const std::string needle = "@" + user;
    const std::string& body = comment.body;
    size_t from = 0;
    while (true) {
        const size_t at = body.find(needle, from);
        if (at == std::string::npos) return false;
        const size_t end = at + needle.size();
        // Tested before body[end] is looked at: a name at the very end is complete.
        if (end == body.size()) return true;
        // Bytes of 128 and more, as in UTF-8 letters with accents, lie outside these ranges and so
        // end the name.
        const unsigned char next = static_cast<unsigned char>(body[end]);
        const bool name_goes_on = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                                  (next >= '0' && next <= '9') || next == '_';
        if (!name_goes_on) return true;
        from = end;
    }
}

// [SECTION] Whole state

void clear_review_state() {
    // The pictures' textures go with their last owner.
    review_issues.clear();
    // -1 means none for this and for current_issue; both have to go with the list, since the
    // issues they could refer to are gone.
    pending_issue_thumbnail = -1;
    current_issue = -1;
    next_issue_number = 1;
    pin_mode = false;
    reset_current_view_record();
    // A new session is not an empty one: it brings back the default entry and exit criteria.
    review_session = ReviewSession{};
    // Moves on every call, even if the state was already clear, so code that keeps the last value
    // can notice by comparing.
    ++review_generation;
}

json review_issues_to_json(AnchorForm form) {
    json a = json::array();
    for (const ReviewIssue& i : review_issues) a.push_back(review_issue_to_json(i, form));
    return a;
}

// Gives back a new list and leaves review_issues and next_issue_number alone. Null counts as an
// empty list; another type raises.
std::vector<ReviewIssue> review_issues_from_json(const json& list, AnchorForm form) {
    if (!list.is_null() && !list.is_array()) throw JsonMemberError("issues", "a list", list);
    std::vector<ReviewIssue> out;
    if (list.is_null()) return out;
    for (size_t k = 0; k < list.size(); ++k) {
        try {
            out.push_back(review_issue_from_json(list[k], form));
        } catch (const std::exception& e) {
            // std::exception is caught and not just JsonMemberError, because nested lists and
            // views raise runtime_error. The places add up from the outside in: a bad body in the
            // second comment of the third issue starts with "[2].comments[1].".
            throw std::runtime_error("[" + std::to_string(k) + "]." + e.what());
        }
    }
    return out;
}

// The widest unit comes first and the digits are padded, so stamps such as "2024-05-17 14:03" sort
// as text in the order of their clock times. Events within one minute get the same stamp.
std::string review_time_text() {
    return local_time_text("%Y-%m-%d %H:%M");
}
