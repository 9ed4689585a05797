#pragma once
// The "Input devices" window: the connected gamepads and 3D mice shown live,
// the mapping rows of pads the window library does not recognise, and the
// input settings. Every change is saved at the end of the frame. Drawn every
// frame by the main loop after the panels; nothing while show_input_devices
// is off.

#include <cstdint>

struct GamepadState;
struct PadMap;

void draw_input_devices_panel();

// The 14 mapping rows: 0-3 stick axes, 4-5 triggers, 6-13 buttons A to Start.
inline constexpr int kPadMapRows = 14;
extern const char* const kPadMapRowLabels[kPadMapRows];
// The row's mapping as the window shows it: "axis 1 (inv)", "button 6", "-".
const char* pad_map_row_text(const PadMap& map, int row, char* buffer, int size);
// One frame of the mapping capture on the pad (pad_capture): an axis row
// takes the first raw axis that moved more than 0.5 from the baseline
// (inverted when it moved negative), another row the first raw button
// held. True when the capture took a value and ended.
bool advance_pad_capture(const GamepadState& pad, PadMap& map);
