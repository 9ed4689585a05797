/*
 * Draws the session window with ImGui and turns its buttons into calls through a table of
 * services. draw_session_panel runs once per frame and chooses by session_role.role between the
 * host and join form and the view of a running session. Both views work directly on the shared
 * session_role and collab_session records, which also hold the text typed into the boxes. Failed
 * actions leave their reason in status_text, which the form shows on a later draw. The helpers
 * that build addresses and text lines draw nothing themselves.
 */
#include "collab/ui/session_panel.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/presence.h"
#include "collab/session_net.h"
#include "web/lan_share.h"

using nlohmann::json;

// The panel reaches hosting, joining, browsing and forgetting a certificate through these entries,
// so replacing one changes what a button does without touching the drawing code.
SessionPanelServices session_panel_services = {
    [](const std::string& name, std::string& error) { return host_session(name, error); },
    [](const std::string& address, const std::string& code, std::string& error) {
        return join_session(address, code, error);
    },
    [](bool on) { set_session_browsing(on); },
    [](const std::string& address, std::string& error) { return forget_pinned_certificate(address, error); },
};

// With two LAN addresses and port 47800, a host bound to no particular address gets two entries,
// each ending in ":47800"; a host bound to one address gets just that one. A port of zero or less
// gives an empty list.
std::vector<std::string> host_join_addresses(const std::string& bound, const std::vector<std::string>& lan, int port) {
    std::vector<std::string> out;
    if (port <= 0) return out;
    const std::string suffix = ":" + std::to_string(port);
    // A host that listens on one address (127.0.0.1 with --lan-loopback) is
    // reachable there only.
    if (!bound.empty() && bound != "0.0.0.0") return {bound + suffix};
    for (const std::string& address : lan) out.push_back(address + suffix);
    return out;
}

namespace {

const ImVec4 kTitleColour(0.45f, 0.80f, 1.0f, 1.0f);
const ImVec4 kCodeColour(1.0f, 0.85f, 0.3f, 1.0f);
const ImVec4 kStatusColour(1.0f, 0.6f, 0.3f, 1.0f);

// Whether the panel last switched listening on; it switches it off again
// when a session starts or the panel is no longer drawn.
bool panel_browsing = false;

// Calls the service only when the wanted state differs from the last one, so the views can ask for
// their state on every frame.
void set_browsing(bool on) {
    if (on == panel_browsing) return;
    panel_browsing = on;
    session_panel_services.browse(on);
}

// Copies text into a fixed buffer, cut to fit with its terminating zero.
template <size_t N>
void copy_into(char (&buffer)[N], const std::string& text) {
    // One byte is kept for the terminator: a buffer of 8 takes at most 7 bytes of a longer text.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A missing key and a value of another type both give the fallback, so a malformed beacon can't
// make the string conversion throw.
std::string json_text(const json& object, const char* key, const char* fallback) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

// Both buttons run this before their service call, so the session starts with the name as typed at
// that moment.
void take_typed_name() { session_role.participant_name = collab_session.name_input; }

void press_host() {
    take_typed_name();
    std::string error;
    if (!session_panel_services.host(collab_session.session_name_input, error))
        collab_session.status_text = "Could not host: " + error;
}

void press_join() {
    take_typed_name();
    std::string error;
    // The code comes from session_role because its text box edits that buffer in place; the
    // address box edits collab_session.
    if (!session_panel_services.join(collab_session.join_address, session_role.code, error))
        collab_session.status_text = "Could not join: " + error;
}

void host_tab() {
    CollabSession& s = collab_session;
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##sess", "Session name", s.session_name_input, sizeof s.session_name_input);
    if (ImGui::Button("Host session")) press_host();
    ImGui::TextDisabled("Others on this network join with the code.\nThey receive this scene automatically.");
}

void join_tab() {
    CollabSession& s = collab_session;
    const std::vector<DiscoveredHost> hosts = discovered_hosts();
    if (hosts.empty()) ImGui::TextDisabled("Looking for sessions on this network...");
    for (size_t i = 0; i < hosts.size(); ++i) {
        FoundSessionLine line;
        if (!found_session_line(hosts[i], line)) continue;
        // The index serves as the ImGui ID scope, which keeps two hosts with identical labels
        // apart.
        ImGui::PushID(int(i));
        // A click just fills in the address box; the user still enters the code and presses Join.
        if (ImGui::Selectable(line.label.c_str())) copy_into(s.join_address, line.join_address);
        ImGui::PopID();
    }
    ImGui::SetNextItemWidth(170.0f * ui_scale);
    ImGui::InputTextWithHint("##addr", "address (ip)", s.join_address, sizeof s.join_address);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(70.0f * ui_scale);
    ImGui::InputTextWithHint("##code", "code", session_role.code, sizeof session_role.code,
                             ImGuiInputTextFlags_CharsUppercase);
    ImGui::Checkbox("Wall display (full screen, follows the presenter)", &session_role.wall);
    if (ImGui::Button("Join")) press_join();
    if (session_panel_offers_forget_pin()) {
        ImGui::TextDisabled("If the host made a new certificate, forget the old one;\nthe next join trusts the new one.");
        if (ImGui::Button("Forget this host's certificate")) press_forget_pin();
    }
}

void no_session_view() {
    CollabSession& s = collab_session;
    set_browsing(true);
    ImGui::SetNextItemWidth(160.0f * ui_scale);
    ImGui::InputText("your name", s.name_input, sizeof s.name_input);
    ImGui::SameLine();
    // ImGui reads and writes three floats from this pointer, so the colour's x, y and z must lie
    // next to each other in memory.
    ImGui::ColorEdit3("##ccol", &s.own_colour.x, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoAlpha);
    if (ImGui::BeginTabBar("##ctabs")) {
        if (ImGui::BeginTabItem("Host")) {
            host_tab();
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Join")) {
            join_tab();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
}

bool is_presenter() { return collab_session.presenter_id == collab_session.my_id; }

void session_view() {
    CollabSession& s = collab_session;
    set_browsing(false);
    const bool host = session_role.role == role_host;
    ui_text_colored(kTitleColour, "%s \"%s\"", host ? "Hosting" : "Joined", s.session_name.c_str());
    if (host) {
        ImGui::TextUnformatted("code");
        ImGui::SameLine();
        // The scale stays in force for the rest of the window, so it is set back to 1 right after
        // the code is drawn.
        ImGui::SetWindowFontScale(1.5f);
        ui_text_colored(kCodeColour, "%s", s.session_code.c_str());
        ImGui::SetWindowFontScale(1.0f);
        const std::vector<std::string> addresses =
            host_join_addresses(session_bind_address(), lan_ipv4_addresses(), session_port());
        for (const std::string& address : addresses) ImGui::TextDisabled("%s", address.c_str());
    } else if (s.join_state != join_live) {
        ImGui::TextDisabled("%s", s.status_text.c_str());
        for (const SessionDownload& d : s.downloads) {
            // Draws a bar for the current download alone, and just while downloading. Requiring a
            // size above zero also keeps the division below valid.
            if (d.id != s.download_id || s.join_state != join_downloading || d.size <= 0) continue;
            // The byte counter runs on across downloads, so the count at this one's start is
            // subtracted. With a base of 1000, a counter of 1500 and a size of 2000, the bar
            // stands at 500 / 2000 = 0.25. The min below caps it at 1.
            const uint64_t received = session_bytes_received() - s.download_base_bytes;
            const double done = double(std::min<uint64_t>(uint64_t(d.size), received)) / double(d.size);
            ImGui::ProgressBar(float(done), ImVec2(-FLT_MIN, 0.0f));
        }
    }
    ImGui::Separator();
    for (const auto& [id, p] : s.participants) {
        // ImGui hides everything from "##" on, so the swatch shows no text while the participant
        // id keeps its ID unique.
        const std::string label = "##pc" + std::to_string(id);
        ImGui::ColorButton(label.c_str(), ImVec4(p.colour.x, p.colour.y, p.colour.z, 1.0f),
                           ImGuiColorEditFlags_NoTooltip, ImVec2(12.0f, 12.0f));
        ImGui::SameLine();
        ImGui::TextUnformatted(participant_line(p, s.my_id, s.presenter_id, session_locks.table).c_str());
    }
    ImGui::Separator();
    if (!is_presenter()) {
        ImGui::Checkbox("Follow the presenter", &session_role.follow_presenter);
        if (ImGui::Button("Make me presenter")) make_presenter(s.my_id);
    } else {
        ImGui::TextDisabled("You are presenting");
        if (ImGui::Button("Bring everyone here")) bring_everyone_here();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fly everyone's camera to your current view");
    }
    ImGui::TextDisabled("Hold L over the model: laser pointer");
    if (ImGui::Button(host ? "End session" : "Leave")) leave_session("");
}

}  // namespace

bool found_session_line(const DiscoveredHost& host, FoundSessionLine& line) {
    // With exceptions turned off, unreadable text parses to a discarded value. That is not an
    // object, so the function returns false and leaves line untouched.
    const json beacon = json::parse(host.text, nullptr, false);
    if (!beacon.is_object()) return false;
    int port = kSessionFirstPort;
    const auto found = beacon.find("port");
    // A beacon whose port is absent or not an integer keeps kSessionFirstPort.
    if (found != beacon.end() && found->is_number_integer()) port = found->get<int>();
    // Session "Review" from user "Hal" reads "Review  (Hal)  " followed by the address. The
    // address comes from the DiscoveredHost record, not from the beacon's text.
    line.label = json_text(beacon, "session", "Session") + "  (" + json_text(beacon, "user", "") + ")  " + host.address;
    char address[96];
    std::snprintf(address, sizeof address, "%s:%d", host.address.c_str(), port);
    line.join_address = address;
    return true;
}

std::string participant_line(const CollabPeer& peer, int32_t my_id, int32_t presenter_id,
                             const std::map<std::string, int32_t>& locks) {
    // The map's values are participant ids, so holding a single lock is enough to be marked as
    // moving.
    const bool moving =
        std::any_of(locks.begin(), locks.end(), [&](const auto& entry) { return entry.second == peer.id; });
    char text[256];
    // For the local user Hal, presenting and holding a lock but not a wall display, this gives
    // "Hal (you)  - presenting  - moving". Longer results are cut to 255 bytes.
    std::snprintf(text, sizeof text, "%s%s%s%s%s", peer.name.c_str(), peer.id == my_id ? " (you)" : "",
                  peer.id == presenter_id ? "  - presenting" : "", peer.wall ? "  - wall" : "",
                  moving ? "  - moving" : "");
    return text;
}

// The offer depends on the status still being the changed-certificate message, so any newer status
// text withdraws it even while the address is still stored.
bool session_panel_offers_forget_pin() {
    return session_role.role == role_none && !collab_session.pin_changed_address.empty() &&
           collab_session.status_text == kPinChangedText;
}

void press_forget_pin() {
    CollabSession& s = collab_session;
    std::string error;
    if (session_panel_services.forget_pin(s.pin_changed_address, error)) {
        // The message is built before the address is cleared because it names that address.
        // Replacing the status also makes session_panel_offers_forget_pin false, which removes the
        // button on the next frame.
        s.status_text = "Forgot the certificate of " + s.pin_changed_address +
                        "; the next join trusts the host's new one";
        s.pin_changed_address.clear();
    } else {
        s.status_text = "Could not forget the certificate: " + error;
    }
}

void draw_session_panel() {
    CollabSession& s = collab_session;
    // A close request is used up here: it closes the panel once and is reset, so the panel can be
    // opened again later.
    if (session_panel_close) {
        session_panel_open = false;
        session_panel_close = false;
    }
    if (!session_panel_open) {
        // This return skips both views, so listening has to be switched off here.
        set_browsing(false);
        return;
    }
    ImGui::SetNextWindowPos(ImVec2(toolbar_right, 10.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(300.0f * ui_scale, 0.0f), ImVec2(300.0f * ui_scale, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.9f);
    ImGui::Begin("##collabPanel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Session");
    // Checked on every frame, so a name box left empty fills with the default name again.
    if (s.name_input[0] == '\0') copy_into(s.name_input, default_user_name());
    if (session_role.role == role_none) {
        no_session_view();
        // Shown here for the form alone; session_view prints the same text itself while a guest is
        // not yet live.
        if (!s.status_text.empty()) ui_text_colored(kStatusColour, "%s", s.status_text.c_str());
    } else {
        session_view();
    }
    ImGui::End();
}
