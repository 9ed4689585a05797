#pragma once
// The session panel: the fixed window beside the toolbar through which the
// user hosts a session, joins one found on the network (or typed in), and,
// once in a session, sees the code, the participants and the presenter
// controls. The toolbar's session button toggles session_panel_open
// (collab/collab.h); the main loop draws the panel every frame. Main thread
// only, inside the UI frame.
//
//   no session: name + colour -> tab "Host" (session name, "Host session")
//                              | tab "Join" (found hosts, address, code, wall, "Join",
//                                 and after a changed host certificate, forgetting its pin)
//               -> the last failure or end in the status colour
//   in session: "Hosting"/"Joined" "name" -> code and the addresses guests join (host)
//               -> status and download progress (guest not live yet)
//               -> participants with their tags -> presenter controls -> "End session"/"Leave"
//
// Beacon listening is on exactly while the panel is drawn with no session.
// The typed name becomes the participant name only when Host or Join is pressed.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "collab/discovery.h"
#include "collab/session.h"

void draw_session_panel();

// What the panel's buttons and its browsing run; the defaults are
// host_session, join_session, set_session_browsing and
// forget_pinned_certificate. Tests script them.
struct SessionPanelServices {
    std::function<bool(const std::string& name, std::string& error)> host;
    std::function<bool(const std::string& address, const std::string& code, std::string& error)> join;
    std::function<void(bool on)> browse;
    std::function<bool(const std::string& address, std::string& error)> forget_pin;
};
extern SessionPanelServices session_panel_services;

// One found host as the Join tab lists it: the line shown and what choosing
// it writes into the address field ("address:port", port 47800 when the
// beacon has none). False when the beacon text is not a JSON object.
struct FoundSessionLine {
    std::string label;
    std::string join_address;
};
bool found_session_line(const DiscoveredHost& host, FoundSessionLine& line);

// The addresses a host's guests can join, "address:port" each: the one it
// listens on when it is bound to one (bound not empty, not 0.0.0.0), else
// every LAN address in lan's order; none while no port is bound (port <= 0).
std::vector<std::string> host_join_addresses(const std::string& bound, const std::vector<std::string>& lan, int port);

// A participant's line: the name, " (you)", "  - presenting", "  - wall",
// "  - moving" (owner of any entry of locks), in that order.
std::string participant_line(const CollabPeer& peer, int32_t my_id, int32_t presenter_id,
                             const std::map<std::string, int32_t>& locks);

// The status text of a join refused because the host's certificate changed.
inline constexpr const char* kPinChangedText = "Could not join: the host's certificate has changed since the last join";
// The Join tab offers to forget the pin while the last join failed so.
bool session_panel_offers_forget_pin();
// What that offer's button does: removes the pin of the host whose
// certificate changed and says so in the status text.
void press_forget_pin();
