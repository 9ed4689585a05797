#pragma once
// The possess panel: mode and settings before taking over, the live readout
// and the help while driving. Drawn every frame by the main loop; nothing
// unless possess.panel_open or possess.active.

void draw_possess_panel();
