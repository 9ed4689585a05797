/*
 * Draws the rows of the share popup and runs the export from its button. The widgets edit
 * page_export_options in place, so a change holds even after Cancel, and the export reads whatever
 * the rows last left there. Asking for the file and writing the page go through
 * web_page_dialog_services, both inside the frame that sees the click. The text the writer returns
 * becomes part of a toast.
 */
#include "web/ui/web_page_dialog.h"

#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "platform/status_message.h"
#include "scene/items.h"
#include "web/web.h"
#include "web/web_export.h"

WebPageDialogServices web_page_dialog_services = {
    [] {
        return save_file_dialog({{"Web page", {"*.html"}}, {"All Files", {"*.*"}}}, "html", "Share Web Page",
                                "korvan_share.html");
    },
    [](const std::string& path, std::string& message) { return export_web_page(path, message); },
};

namespace {

// Callouts numbered below 1 do not count, so with no explodes they leave the explodes row hidden.
bool scene_has_numbered_callouts() {
    for (const Callout& c : callouts)
        if (c.number >= 1) return true;
    return false;
}

}  // namespace

void draw_web_page_dialog() {
    PageExportOptions& o = page_export_options;
    ImGui::TextUnformatted("Share as a web page");
    ImGui::TextDisabled("One .html file: opens in any browser, offline,\nno install; Enter VR / AR on headsets (https)");
    ImGui::Separator();

    ImGui::Checkbox("Scan", &o.scan);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ui_scale * 110.0f);
    // AlwaysClamp holds typed values to the limits too, not just dragged ones.
    ImGui::DragInt("max splats", &o.max_splats, 10000.0f, kPageMaxSplatsLow, kPageMaxSplatsHigh, "%d",
                   ImGuiSliderFlags_AlwaysClamp);
    note_active_widget();
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Gaussian splats in the page (the most visible ones are kept):\nabout 37 MB of page per "
                          "million. 1-2 M runs well in desktop\nbrowsers; keep ~0.5-1 M for phones and standalone "
                          "headsets.");

    ImGui::Checkbox("CAD (as placed, hidden parts left out)", &o.cad);
    if (o.cad) {
        ImGui::SameLine();
        ImGui::Checkbox("textures", &o.textures);
    }
    ImGui::Checkbox("Review issues", &o.issues);
    ImGui::SameLine();
    ImGui::Checkbox("Measurements", &o.measurements);
    // Hiding the row leaves o.explodes at its value, so it still applies once an explode exists.
    if (!explodes.empty() || scene_has_numbered_callouts()) {
        ImGui::Checkbox("Explodes and parts list", &o.explodes);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("A dock of explode toggles in the page (pinned ones first) and the\nparts list with its "
                              "numbered labels; in VR a thumbstick press\nsteps through the explodes");
    }
    ImGui::TextDisabled("Saved views are always included.");

    if (ImGui::Button("Export...")) {
        const std::string path = web_page_dialog_services.ask_path();
        // An empty path is a cancelled save: no toast, and the popup stays open for another try.
        if (!path.empty()) {
            std::string message;
            const bool ok = web_page_dialog_services.export_page(path, message);
            post_toast(ok ? "Web page written (" + message + ")" : "Web share failed: " + message);
            // Closes after a failure too; the toast then carries the reason.
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
}
