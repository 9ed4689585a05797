#pragma once
// The "Share to headset" popup: the page options of a shared page, the
// Share now / Share again button, the short link with its QR code, the
// links of the other networks and Stop sharing. The Views tab opens the
// popup "##lanShare" and calls draw_headset_share_panel inside it every
// frame (through views_tab_hooks, set at start-up). Main thread only.

#include <functional>
#include <string>

// Draws the popup's rows into the current popup.
void draw_headset_share_panel();

// What the panel's buttons run; the defaults are start_lan_share and the
// stop of the server and every share. Tests script them.
struct HeadsetSharePanelServices {
    std::function<bool(std::string&)> share;
    std::function<void()> stop;
};
extern HeadsetSharePanelServices headset_share_panel_services;

// What the buttons do: Share now / Share again runs the share with the error
// cleared first and keeps its failure in lan_share_error; Stop sharing stops
// the server and every share and forgets the code.
void press_share_button();
void press_stop_sharing();

// The max-splats drag field's limits.
inline constexpr int kLanMaxSplatsLow = 10000;
inline constexpr int kLanMaxSplatsHigh = 5000000;
