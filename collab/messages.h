#pragma once
// The session's messages above the transport: one compact JSON object per
// text frame, its member "t" naming the type. handle_session_message is the
// one place a received message is interpreted, on the host and on guests;
// update_session hands it the inbox on the main thread.
//
// Every member a handler reads is type-checked before anything changes: a
// message with a member of the wrong JSON type is logged ("[collab] dropped
// ...", naming the type and the member, never a value) and dropped; text that
// is not a JSON object is dropped silently. Nothing here throws.
//
// The host admits a guest on a "hello" whose code matches (constant-time),
// and refuses an address for 30 s after its third wrong code, the pause
// doubling with each further wrong code and cleared by a right one.
// Locks, poses and ops are relayed to the other guests here; applying them
// to the scene is the work of the lock and state-synchronisation code.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "collab/session.h"
#include "collab/session_net.h"

void handle_session_message(const SessionMessage& message);

// {"col", "id", "name", "wall"}.
nlohmann::json peer_to_json(const CollabPeer& peer);

// Compact text of a message: keys in byte order, UTF-8 unescaped, bad UTF-8
// replaced rather than refused.
std::string session_message_text(const nlohmann::json& message);

// The refusal state of the host's code check, for tests.
struct CodeAttempts {
    int failures = 0;
    double refused_until = 0.0;  // steady_seconds
};
void clear_code_attempts();
CodeAttempts code_attempts_of(const std::string& address);
