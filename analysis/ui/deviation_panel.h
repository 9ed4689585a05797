#pragma once
// The scan-to-CAD deviation controls and results, drawn inside the Compare
// tab when its reference is the CAD: the model choice, tolerance, range and
// sign settings, "Compute Deviation" and "Clear", and, while the scan shows a
// deviation run's colours, the summary, the per-part table (rows select and
// frame their part) and the CSV export. Main thread, once per frame.

#include "analysis/deviation.h"

void draw_deviation_panel();

// A click on a part row: the row's part becomes the primary selection, as
// the tree would select it. False, the selection untouched, when its model
// was removed or no longer has that part.
bool select_deviation_row(const DeviationPartRow& row);

// The "Clear" of the Compare tab's two sides: the scan's own colours back,
// and no deviation or change colouring shown.
void clear_value_colours();

// The text as the tooltip of the item drawn last, while it is hovered.
void item_tooltip(const char* text);
