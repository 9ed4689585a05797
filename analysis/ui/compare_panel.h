#pragma once
// The Compare tab of the Advanced panel: draw_compare_panel
// (analysis/analysis.h). With the reference "Cloud" it loads a reference
// scan, computes the change heatmap (also by itself once a reference asked
// for on the command line is in) and writes the delta report; with "CAD" it
// shows the deviation panel. Main thread, once per frame.
