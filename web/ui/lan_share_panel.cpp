/*
 * Draws the sharing popup anew each frame from the global share state and starts or stops sharing
 * when a button is pressed. Presses go through a replaceable set of services and leave their
 * outcome in lan_share_error and lan_share_code, which the drawing code reads back. The share
 * button comes before the error and link rows, so a press shows its result in the same frame.
 */
#include "web/ui/lan_share_panel.h"

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "web/lan_share.h"
#include "web/share_registry.h"
#include "web/share_server.h"
#include "web/web_export.h"

HeadsetSharePanelServices headset_share_panel_services = {
    [](std::string& message) { return start_lan_share(message); },
    [] {
        // Stopping the server joins its connection threads, so no page is still being sent when
        // the shares are dropped. It keeps the shares itself, hence the second call.
        stop_share_server();
        stop_all_shares();
    },
};

void press_share_button() {
    lan_share_error.clear();
    std::string message;
    // The message is kept only on failure; the text of a successful share is dropped here.
    if (!headset_share_panel_services.share(message)) lan_share_error = message;
}

void press_stop_sharing() {
    headset_share_panel_services.stop();
    lan_share_code.clear();
}

void draw_headset_share_panel() {
    // A reference, so the checkboxes change the global export options directly.
    PageExportOptions& o = page_export_options;
    ImGui::TextUnformatted("Share to headset (Wi-Fi)");
    ImGui::TextDisabled("KORVAN serves the page on this network.\nHeadsets / phones on the same Wi-Fi open the short "
                        "link.");
    ImGui::Separator();

    ImGui::SetNextItemWidth(110.0f * ui_scale);
    int budget = lan_share_max_splats;
    // The clamp flag also holds typed values to the limits, not just dragged ones. ImGui hides the
    // text from "##" on but uses it in the widget's ID.
    if (ImGui::DragInt("max splats##lan", &budget, 10000.0f, kLanMaxSplatsLow, kLanMaxSplatsHigh, "%d",
                       ImGuiSliderFlags_AlwaysClamp))
        lan_share_max_splats = budget;
    note_active_widget();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Standalone headsets: 300-500 k keeps it smooth");
    ImGui::Checkbox("CAD##lan", &o.cad);
    ImGui::SameLine();
    ImGui::Checkbox("textures##lan", &o.textures);
    ImGui::SameLine();
    ImGui::Checkbox("issues##lan", &o.issues);

    if (ImGui::Button(lan_share_code.empty() ? "Share now" : "Share again (new link)")) press_share_button();
    if (!lan_share_error.empty()) ui_text_colored(ImVec4(1.0f, 0.5f, 0.3f, 1.0f), "%s", lan_share_error.c_str());

    if (share_server_running() && !lan_share_code.empty()) {
        ImGui::Separator();
        ImGui::TextUnformatted("On the headset, type:");
        ImGui::SetWindowFontScale(1.8f);
        ui_text_colored(ImVec4(0.45f, 0.8f, 1.0f, 1.0f), "%s", lan_share_link.c_str());
        // The font scale belongs to the window and would enlarge all later rows if it were not set
        // back.
        ImGui::SetWindowFontScale(1.0f);
        const std::vector<std::string> hosts = share_link_hosts();
        if (hosts.size() >= 2) {
            ImGui::TextDisabled("other networks on this PC:");
            // Starts after the first host and shows at most three more: with five hosts, those at
            // index 1, 2 and 3.
            for (size_t i = 1; i < hosts.size() && i < 4; ++i)
                ImGui::TextDisabled("  %s", share_url(hosts[i], lan_share_code).c_str());
        }
        // Texture 0 means there is no QR image; the phone instructions beside it are then left out
        // too.
        if (lan_share_qr.texture != 0) {
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(lan_share_qr.texture)),
                         ImVec2(170.0f, 170.0f));
            ImGui::SameLine();
            const std::string all = share_url(hosts.empty() ? "127.0.0.1" : hosts.front(), "");
            ImGui::TextDisabled("Phones / tablets:\nscan this code.\n\nFirst visit: tap\nAdvanced -> Proceed\n"
                                "(KORVAN's own\ncertificate), then\nEnter VR.\n\nAll shares:\n%s",
                                all.c_str());
        }
        ImGui::TextDisabled("Windows may ask to allow KORVAN on the network: allow Private networks.");
        // A press empties the code in the middle of this block, so the row below is still drawn
        // once, with the count read after the stop.
        if (ImGui::Button("Stop sharing")) press_stop_sharing();
        ImGui::SameLine();
        ImGui::TextDisabled("%s", shared_pages_text(share_count()).c_str());
    }
}
