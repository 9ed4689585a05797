#pragma once
// The records of design review: the issues of the scene with their comment
// threads, the number the next issue gets, and the one review session with
// its template, criteria, reference documents, attendance, action register,
// approvers and signatures; their JSON forms, used by the scene document
// ("issues", "nextIssueNumber", "reviewSession") and by collaboration state.
// Main thread only.
//
// Writers set every key (a comment's "parentId" and "view" only when used,
// the sign-off's "pinSalt", "pinIterations", "pinKey" and "recordSha256" only
// when set, so an older record keeps its form and its hash),
// identities as unsigned integers, enumerations as integers. Readers start
// from the record's default, take a default for a missing key, clamp the
// enumerations, give a uid of 0 a fresh one, and raise JsonMemberError
// (platform/json_members.h) naming the key for a value of the wrong type;
// nothing is changed by a read that raises.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "present/saved_views.h"
#include "scene/items.h"

// [SECTION] Records

struct IssueComment {
    uint32_t uid = 0;
    std::string author;
    std::string date;  // "%Y-%m-%d %H:%M"
    std::string body;  // may mention users as "@name"
    bool system = false;   // written by the program ("Reopened", "Marked complete - ...")
    uint32_t parentId = 0; // the top-level comment this one answers, 0 none
    bool hasView = false;
    SavedView view;        // meaningful only with hasView
};

struct ReviewIssue {
    uint32_t uid = 0;
    int32_t number = 0;
    std::string title;
    std::string author;
    std::string date;
    std::vector<IssueComment> comments;  // oldest first
    std::string assignee;
    std::vector<uint32_t> blockedBy;     // uids of issues to resolve first
    int32_t outcome = -1;                // -1 undecided, else 0..3
    std::string decisionSummary;
    int32_t status = 0;                  // 0 Open, 1 In progress, 2 Resolved
    int32_t priority = 1;                // 0 Low, 1 Medium, 2 High
    glm::vec3 pos{0.0f};                 // the pin, world
    MeasAnchor anchor;
    SavedView view;
    std::string decisionRevision;
    std::string geomHash;
    bool revisionFlag = false;
};

struct ActionItem {
    uint32_t uid = 0;      // shown as "A-<uid>"
    uint32_t itemUid = 0;  // the issue it was raised on, 0 a free entry
    std::string description, owner, dueDate;
    int32_t status = 0;    // 0 Open, 1 Closed, 2 Cancelled
    std::string closureEvidence, closedBy, closedAt;
};

struct ChecklistItem {
    std::string text;
    bool required = true;
    int32_t state = 0;  // 0 open, 1 met, 2 waived
    std::string waiverReason, checkedBy, checkedAt;
};

// A PIN is kept as a PBKDF2-HMAC-SHA256 key (pinKey, hex) of a salt of its
// own (pinSalt, hex) and the iteration count beside it. Documents from before
// hold only the 64-bit pinHash, which still verifies.
struct ReviewApprover {
    std::string name, pinHash;
    std::string pinSalt, pinKey;
    int32_t pinIterations = 0;
};

struct ReviewSignature {
    std::string approver;
    int32_t decision = 0;  // 0 approve, 1 approve with comments, 2 reject
    std::string comment, signedAt, recordHash;
    std::string recordSha256;  // SHA-256 record hash at signing; empty in older documents
};

struct ReviewReferenceDoc {
    std::string docNumber, title, revision, location;
};

struct ReviewAttendee {
    std::string name, role, organisation;
    int32_t mode = 0;  // 0 Desktop, 1 VR, 2 In room
    bool autoRecorded = false;  // "auto": recorded by a collaboration session
    std::string lastJoin, lastLeave;
};

std::vector<ChecklistItem> default_entry_criteria();
std::vector<ChecklistItem> default_exit_criteria();

struct ReviewSession {
    std::string title, modelRevision, classification;
    int32_t templateIdx = 0;  // 0..4
    int32_t status = 0;       // 0 Draft, 1 Active, 2 Closing, 3 Signed
    std::vector<ChecklistItem> entryCriteria = default_entry_criteria();
    std::vector<ChecklistItem> exitCriteria = default_exit_criteria();
    std::vector<ReviewReferenceDoc> referenceDocuments;
    std::vector<ReviewAttendee> attendance;
    bool attendanceConfirmed = false;
    std::string attendanceConfirmedBy, attendanceConfirmedAt;
    std::vector<ActionItem> actions;
    std::vector<ReviewApprover> approvers;
    std::vector<ReviewSignature> signatures;
    std::string recordHash, createdBy, createdAt;
    std::string recordSha256;  // frozen beside recordHash at the lock; empty in older documents
};

// [SECTION] Display texts; a value out of range gives ""

struct ReviewTemplate {
    const char* name;
    const char* report_title;
};
inline constexpr int kReviewTemplateCount = 5;
extern const ReviewTemplate review_templates[kReviewTemplateCount];

const char* issue_status_text(int32_t status);
const char* issue_priority_text(int32_t priority);
const char* issue_outcome_text(int32_t outcome);
const char* session_status_text(int32_t status);
const char* action_status_text(int32_t status);
const char* attendance_mode_text(int32_t mode);

// [SECTION] The review state of the open scene

extern std::vector<ReviewIssue> review_issues;
extern int32_t next_issue_number;     // 1 at start
extern ReviewSession review_session;
extern uint32_t review_generation;    // moves when the review state is replaced whole

// [SECTION] JSON forms

nlohmann::json issue_comment_to_json(const IssueComment& comment);
IssueComment issue_comment_from_json(const nlohmann::json& value);
nlohmann::json action_item_to_json(const ActionItem& action);
ActionItem action_item_from_json(const nlohmann::json& value);
nlohmann::json checklist_item_to_json(const ChecklistItem& item);
ChecklistItem checklist_item_from_json(const nlohmann::json& value);
nlohmann::json signature_to_json(const ReviewSignature& signature);
ReviewSignature signature_from_json(const nlohmann::json& value);
nlohmann::json approver_to_json(const ReviewApprover& approver);
nlohmann::json review_session_to_json(const ReviewSession& session);
ReviewSession review_session_from_json(const nlohmann::json& value);

// The issue's anchor travels in the document form (by name) in scene files
// and in the session form (by list index) in collaboration state
// (review/anchor_forms.h).
enum class AnchorForm { document, session };
nlohmann::json review_issue_to_json(const ReviewIssue& issue, AnchorForm form);
ReviewIssue review_issue_from_json(const nlohmann::json& value, AnchorForm form);

// True when the body holds "@" + user followed by the end or a byte that is
// not an ASCII letter, digit or "_"; never for a system comment or an empty
// user. Byte for byte, case-sensitive.
bool comment_mentions_user(const IssueComment& comment, const std::string& user);

// [SECTION] Whole state

// Frees the views' pictures, empties the issues, next number 1, no current
// issue, no pending picture, pin mode off, the comment composer's view
// detached, a default session; review_generation moves.
void clear_review_state();

// The "issues" list in the given form, and back: every element read before
// anything is returned, an error naming the element ("[2].title: ...").
nlohmann::json review_issues_to_json(AnchorForm form);
std::vector<ReviewIssue> review_issues_from_json(const nlohmann::json& list, AnchorForm form);

// Local time now as "%Y-%m-%d %H:%M", the stamp of review events.
std::string review_time_text();
