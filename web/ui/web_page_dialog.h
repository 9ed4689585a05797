#pragma once
// The "Share as a web page" popup: the page export's options and the
// Export... button that asks for a file and writes the page. The Views tab
// opens the popup "##webShare" and calls draw_web_page_dialog inside it
// every frame (through views_tab_hooks, set at start-up). Main thread only.

#include <functional>
#include <string>

// Draws the popup's rows into the current popup.
void draw_web_page_dialog();

// Where the dialog gets its file and writes the page; the defaults are the
// save dialog and export_web_page. Tests script them.
struct WebPageDialogServices {
    std::function<std::string()> ask_path;  // empty when cancelled
    std::function<bool(const std::string&, std::string&)> export_page;
};
extern WebPageDialogServices web_page_dialog_services;

// The max-splats drag field's limits.
inline constexpr int kPageMaxSplatsLow = 10000;
inline constexpr int kPageMaxSplatsHigh = 20000000;
