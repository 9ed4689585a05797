#pragma once
// The scan-to-CAD deviation controls and results, drawn inside the Compare
// tab when its reference is the CAD: the model choice, tolerance, range and
// sign settings, "Compute Deviation" and "Clear", and, while the scan shows a
// deviation run's colours, the summary, the per-part table (rows select and
// frame their part) and the CSV export. Main thread, once per frame.

void draw_deviation_panel();
