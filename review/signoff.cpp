/*
 * Takes a design review through its sign-off. The session status goes from 0 to 1 in start_review,
 * to 2 in close_review and to 3, locked, in sign_review once every approver has signed; a
 * rejection takes it from 2 back to 1. Each signature stores hashes of record_text, by which later
 * changes to the signed content are noticed, and PINs are kept as salted derived keys, with an
 * older hash still accepted. The functions work on the global session and issues, and successful
 * changes mark the scene as modified.
 */
#include "review/signoff.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <nlohmann/json.hpp>

#include "platform/secure_random.h"
#include "platform/sha256.h"
#include "platform/status_message.h"
#include "review/review.h"
#include "scene/scene.h"

using nlohmann::json;

// Applies to PINs set from now on. Each approver stores the count used for its own key, so
// changing this leaves existing keys usable.
int32_t pin_key_iterations = 120'000;

namespace {

// Mixed between the name and the PIN of the older PIN hash only.
constexpr std::string_view kLegacyPinSeparator = ":tamrel-cue:";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

// Writes the high half of each byte first, in lower case: 0xAF gives "af". The stored keys are
// compared as text, so the case must not change.
std::string hex_of(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Fails on an odd length or on a character that is not a hex digit, in which case out may hold the
// bytes read so far. Empty text succeeds with no bytes, so a caller that needs some must check for
// that.
bool bytes_of_hex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = text[i + k];
            // Makes room for the next digit: "1f" gives 1, then 16 + 15 = 31.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return false;
        }
        out.push_back(uint8_t(v));
    }
    return true;
}

// PBKDF2-HMAC-SHA256 of the PIN; empty when the library refuses.
std::string pin_key(const std::string& pin, const std::vector<uint8_t>& salt, int32_t iterations) {
    mbedtls_md_context_t md;
    // Initialised before anything can fail, so that the free at the end is valid on every path.
    mbedtls_md_init(&md);
    uint8_t key[kKeyBytes];
    std::string out;
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    // The last argument, 1, prepares the context for HMAC, which the key derivation needs.
    if (info && mbedtls_md_setup(&md, info, 1) == 0 &&
        mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), salt.data(),
                                  salt.size(), unsigned(iterations), kKeyBytes, key) == 0)
        out = hex_of(key, kKeyBytes);
    mbedtls_md_free(&md);
    return out;
}

bool every_approver_signed() {
    const auto& s = review_session;
    // all_of is true for an empty list, so without this line a session without approvers would
    // count as fully signed.
    if (s.approvers.empty()) return false;
    return std::all_of(s.approvers.begin(), s.approvers.end(), [&](const ReviewApprover& a) {
        return std::any_of(s.signatures.begin(), s.signatures.end(),
                           [&](const ReviewSignature& g) { return g.approver == a.name; });
    });
}

}  // namespace

// [SECTION] Hashes

std::string fnv1a64_hex(std::string_view bytes) {
    // FNV-1a: each byte is XORed in first and the result multiplied after, wrapping at 64 bits.
    // Stored hashes depend on this order and on both constants.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // Sixteen digits and the terminating zero; the padding with leading zeros keeps the length the
    // same for every hash.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The name is part of the hash, so one PIN gives different hashes for different approvers, and a
// renamed approver's older hash no longer matches.
std::string pin_hash(const std::string& name, const std::string& pin) {
    std::string bytes = name;
    bytes += kLegacyPinSeparator;
    bytes += pin;
    return fnv1a64_hex(bytes);
}

std::string record_text() {
    json record = review_session_to_json(review_session);
    // Signing itself changes these members. If they were hashed, each new signature would make the
    // earlier ones stale.
    for (const char* key : {"approvers", "signatures", "recordHash", "recordSha256"}) record.erase(key);
    json items = json::array();
    // Only these four fields of an issue are covered: a new title makes signatures stale, a new
    // assignee does not.
    for (const ReviewIssue& i : review_issues)
        items.push_back(json{{"decisionSummary", i.decisionSummary},
                             {"outcome", i.outcome},
                             {"status", i.status},
                             {"title", i.title}});
    record["items"] = std::move(items);
    // Compact output with the library's sorted keys gives the same text for the same content. Any
    // change to this form would change the hashes and so make stored signatures stale.
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string record_hash() { return fnv1a64_hex(record_text()); }
std::string record_sha256() { return sha256_hex(record_text()); }

// The approver is touched only after both the salt and the key were made, so a failure leaves the
// old PIN working. Salt and count are stored beside the key because the check has to derive it
// again with the same values.
bool set_approver_pin(ReviewApprover& approver, const std::string& pin) {
    std::vector<uint8_t> salt(kSaltBytes);
    if (!random_bytes(salt.data(), salt.size())) return false;
    const std::string key = pin_key(pin, salt, pin_key_iterations);
    if (key.empty()) return false;
    approver.pinSalt = hex_of(salt.data(), salt.size());
    approver.pinIterations = pin_key_iterations;
    approver.pinKey = key;
    approver.pinHash.clear();  // the weaker older hash is not kept beside the key
    return true;
}

bool approver_pin_matches(const ReviewApprover& approver, const std::string& pin) {
    // Once a derived key exists it alone decides; a failed check does not fall back to the older
    // hash.
    if (!approver.pinKey.empty()) {
        std::vector<uint8_t> salt;
        if (!bytes_of_hex(approver.pinSalt, salt) || salt.empty()) return false;
        // The stored count sets how long the derivation runs, so it is bounded before use.
        if (approver.pinIterations < 1 || approver.pinIterations > kMaxPinIterations) return false;
        const std::string key = pin_key(pin, salt, approver.pinIterations);
        return !key.empty() && constant_time_equal(key, approver.pinKey);
    }
    if (approver.pinHash.empty()) return false;
    return constant_time_equal(pin_hash(approver.name, pin), approver.pinHash);
}

bool signature_current(const ReviewSignature& g, const std::string& fnv, const std::string& sha) {
    // A signature that carries a SHA-256 is judged by that alone. The FNV hash counts only for
    // signatures without one.
    if (!g.recordSha256.empty()) return constant_time_equal(g.recordSha256, sha);
    return constant_time_equal(g.recordHash, fnv);
}

// [SECTION] Gates and transitions

bool review_accepts_guest_change(int32_t role) { return role != 1 || !review_locked(); }

// Status 2 is the resolved one; every other status counts as open. One open issue gives "1 item
// isn't resolved yet", and an empty text means that none is left, which close_review relies on.
std::string unresolved_items_text() {
    const auto open = std::count_if(review_issues.begin(), review_issues.end(),
                                    [](const ReviewIssue& i) { return i.status != 2; });
    if (open == 0) return "";
    return std::to_string(open) + (open == 1 ? " item isn't" : " items aren't") + " resolved yet";
}

bool review_locked() { return review_session.status == 3; }

// Optional criteria are ignored, and a required one passes in state 1 or 2. An empty list passes
// as well.
bool entry_criteria_met() {
    return std::all_of(review_session.entryCriteria.begin(), review_session.entryCriteria.end(),
                       [](const ChecklistItem& c) { return !c.required || c.state == 1 || c.state == 2; });
}

bool start_review() {
    if (review_session.status != 0 || !entry_criteria_met()) return false;
    review_session.status = 1;
    // An author already on record is kept, together with the creation time.
    if (review_session.createdBy.empty()) {
        review_session.createdBy = user_name;
        review_session.createdAt = review_time_text();
    }
    scene_modified = true;
    return true;
}

bool close_review() {
    if (review_session.status != 1 || !unresolved_items_text().empty()) return false;
    review_session.status = 2;
    scene_modified = true;
    return true;
}

// The new entry is built aside and put in place only when its PIN was set, so a failure leaves an
// existing approver as it was. Resetting replaces the whole entry at its old position instead of
// adding a second one of that name.
bool add_or_reset_approver(const std::string& name, const std::string& pin) {
    if (name.empty() || pin.empty() || review_locked()) return false;
    auto& list = review_session.approvers;
    auto it = std::find_if(list.begin(), list.end(), [&](const ReviewApprover& a) { return a.name == name; });
    ReviewApprover approver;
    approver.name = name;
    if (!set_approver_pin(approver, pin)) {
        post_toast("Error: no random salt for the PIN - try again");
        return false;
    }
    if (it != list.end()) *it = approver;
    else list.push_back(approver);
    scene_modified = true;
    return true;
}

void remove_approver(int32_t index) {
    if (review_locked() || index < 0 || index >= int32_t(review_session.approvers.size())) return;
    review_session.approvers.erase(review_session.approvers.begin() + index);
    scene_modified = true;
}

SignOutcome sign_review(const std::string& name, const std::string& pin, int32_t decision,
                        const std::string& comment) {
    auto& s = review_session;
    // Signing is possible only in status 2, and decisions 1 and 2 need a comment while 0 does not.
    if (s.status != 2 || name.empty() || pin.empty() || decision < 0 || decision > 2 ||
        (decision != 0 && comment.empty()))
        return SignOutcome::refused;
    auto approver = std::find_if(s.approvers.begin(), s.approvers.end(),
                                 [&](const ReviewApprover& a) { return a.name == name; });
    if (approver == s.approvers.end()) {
        post_toast("Not a configured approver: " + name);
        return SignOutcome::unknown_approver;
    }
    if (!approver_pin_matches(*approver, pin)) {
        post_toast("Wrong PIN");
        return SignOutcome::wrong_pin;
    }
    // Both hashes are taken once, before the status and signatures change below, so the check for
    // stale signatures, the new signature and the locked record all use the same values.
    const std::string fnv = record_hash();
    const std::string sha = record_sha256();
    const bool stale = std::any_of(s.signatures.begin(), s.signatures.end(),
                                   [&](const ReviewSignature& g) { return !signature_current(g, fnv, sha); });
    SignOutcome outcome;
    // A rejection drops all signatures and reopens the review, so it must be closed again before
    // anyone can sign.
    if (decision == 2) {
        s.signatures.clear();
        s.status = 1;
        post_toast(name + " rejected: " + comment);
        outcome = SignOutcome::rejected;
    } else {
        // One stale signature clears them all, including any that still match, so those approvers
        // have to sign again.
        if (stale) s.signatures.clear();
        // Signing twice replaces the approver's own earlier signature, which keeps one signature
        // per name.
        std::erase_if(s.signatures, [&](const ReviewSignature& g) { return g.approver == name; });
        ReviewSignature g;
        g.approver = name;
        g.decision = decision;
        g.comment = comment;
        g.signedAt = review_time_text();
        g.recordHash = fnv;
        g.recordSha256 = sha;
        s.signatures.push_back(std::move(g));
        if (stale) {
            post_toast("Record changed since earlier signatures - they were cleared; signed fresh");
            outcome = SignOutcome::signed_fresh;
        } else {
            post_toast(name + " signed");
            outcome = SignOutcome::signed_one;
        }
        // With approvers ann and cy, the first to sign gets signed_one and the second gets locked.
        // This result also replaces signed_fresh, as for a single approver who signs again after a
        // change.
        if (every_approver_signed()) {
            s.status = 3;
            s.recordHash = fnv;
            s.recordSha256 = sha;
            post_toast("All approvers have signed - record locked");
            outcome = SignOutcome::locked;
        }
    }
    scene_modified = true;
    return outcome;
}
