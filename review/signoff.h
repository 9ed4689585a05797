#pragma once
// The sign-off of the review session: its states Draft, Active, Closing and
// Signed with the gates between them, the approvers with their PINs kept
// only as derived keys, the signatures that tie each approver to the record
// as it stood, and the lock when the last approver has signed. Reads and
// changes review_session and review_issues (review/records.h). Main thread.
//
//   Draft --"Start review"--> Active --"Close review"--> Closing
//   Closing --Reject--> Active      Closing --last approval--> Signed (locked)
//
// The PIN is a reminder that the right person is at the keyboard, not a
// login. A PIN is kept as PBKDF2-HMAC-SHA256 with a random salt per PIN; an
// approver from an older document holds only its 64-bit pinHash and still
// verifies against it. The record is hashed twice over one serialisation:
// SHA-256 (recordSha256) and the older 64-bit hash (recordHash); a signature
// is checked by the SHA-256 value when it has one, else by the older one.
// Every comparison of keys and hashes takes constant time.

#include <cstdint>
#include <string>
#include <string_view>

#include "review/records.h"

// [SECTION] Hashes

// FNV-1a 64 of the bytes as 16 lower-case hex digits.
std::string fnv1a64_hex(std::string_view bytes);
// The older PIN hash: FNV-1a 64 of name, ":tamrel-cue:", PIN.
std::string pin_hash(const std::string& name, const std::string& pin);

// The text both record hashes are taken over: the session's JSON form
// without "approvers", "signatures", "recordHash" and "recordSha256", with
// "items" (each issue's decisionSummary, outcome, status, title), compact,
// keys in byte order; a byte that is not UTF-8 becomes U+FFFD instead of
// failing.
std::string record_text();
std::string record_hash();    // 64-bit, 16 hex digits
std::string record_sha256();  // 64 hex digits

// Iterations of a newly set PIN key; stored with the key, so changing it
// leaves older keys valid. Readers accept 1 to kMaxPinIterations.
extern int32_t pin_key_iterations;
inline constexpr int32_t kMaxPinIterations = 10'000'000;

// Sets the approver's PIN key (fresh salt); false when no salt could be
// drawn (nothing is changed then).
bool set_approver_pin(ReviewApprover& approver, const std::string& pin);
// Whether the PIN is this approver's: by the key when there is one, else by
// the older hash.
bool approver_pin_matches(const ReviewApprover& approver, const std::string& pin);

// [SECTION] Gates and transitions

// "" when every issue is Resolved, else "N item(s) isn't/aren't resolved yet".
std::string unresolved_items_text();
bool review_locked();  // status Signed
bool entry_criteria_met();

// Draft -> Active when every required entry criterion is met or waived;
// the first start stamps createdBy / createdAt. False when refused.
bool start_review();
// Active -> Closing when every issue is Resolved. False when refused.
bool close_review();

// Adds the approver or replaces the PIN of the one with exactly that name
// (bytes). Both must be non-empty and the record not locked; false otherwise.
bool add_or_reset_approver(const std::string& name, const std::string& pin);
void remove_approver(int32_t index);

enum class SignOutcome { signed_one, signed_fresh, locked, rejected, unknown_approver, wrong_pin, refused };
// Signs in Closing with decision 0 Approve, 1 Approve with comments,
// 2 Reject; posts the status message. unknown_approver and wrong_pin change
// nothing (the panel keeps its inputs); refused when not Closing, the name or
// PIN is empty, or a decision other than Approve comes without a comment.
SignOutcome sign_review(const std::string& name, const std::string& pin, int32_t decision,
                        const std::string& comment);

// Live collaboration: the host decides. While the host's session is
// Signed it refuses a guest's issue and session changes (and sends its own
// value back); role is the participant's (0 none, 1 host, 2 guest).
bool review_accepts_guest_change(int32_t role);

// Whether the signature was given on the record as it is now.
bool signature_current(const ReviewSignature& signature, const std::string& fnv, const std::string& sha);
