#pragma once
// The one place that bridges the UI library's versions. The code is written
// against the Debian build (1.86), whose names for some colour slots are the
// older ones and which lacks a few slots the themes set.

#include <imgui.h>

// Slots renamed after 1.86.
#if IMGUI_VERSION_NUM >= 19050
inline constexpr ImGuiCol kColTabSelected = ImGuiCol_TabSelected;
inline constexpr ImGuiCol kColTabDimmed = ImGuiCol_TabDimmed;
inline constexpr ImGuiCol kColTabDimmedSelected = ImGuiCol_TabDimmedSelected;
inline constexpr ImGuiCol kColTabSelectedOverline = ImGuiCol_TabSelectedOverline;
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavCursor;
#else
inline constexpr ImGuiCol kColTabSelected = ImGuiCol_TabActive;
inline constexpr ImGuiCol kColTabDimmed = ImGuiCol_TabUnfocused;
inline constexpr ImGuiCol kColTabDimmedSelected = ImGuiCol_TabUnfocusedActive;
// 1.86 draws no line over the selected tab: the colour has nowhere to go.
inline constexpr ImGuiCol kColTabSelectedOverline = -1;
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;
#endif

// Tree rows with buttons over them: the flag was renamed after 1.86.
#if IMGUI_VERSION_NUM >= 18904
inline constexpr ImGuiTreeNodeFlags kTreeNodeAllowOverlap = ImGuiTreeNodeFlags_AllowOverlap;
#else
inline constexpr ImGuiTreeNodeFlags kTreeNodeAllowOverlap = ImGuiTreeNodeFlags_AllowItemOverlap;
#endif

// Sets a colour slot; a slot this version lacks (-1) is skipped.
inline void set_style_color(ImGuiStyle& style, ImGuiCol slot, const ImVec4& color) {
    if (slot >= 0 && slot < ImGuiCol_COUNT) style.Colors[slot] = color;
}
