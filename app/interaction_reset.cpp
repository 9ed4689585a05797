#include "app/interaction_reset.h"

#include <GLFW/glfw3.h>

#include "analysis/analysis.h"
#include "app/main_loop.h"
#include "collab/collab.h"
#include "edit/edit.h"
#include "media/media.h"
#include "present/present.h"
#include "review/review.h"
#include "survey/survey.h"

void reset_interaction_state_at(double now) {
    panel_fade_start = now;
    explode_window_open = false;
    spline_panel_open = false;
    spline_drawing = false;
    selected_spline_point = -1;
    pin_mode = false;
    media_panel_open = false;
    light_place_mode = 0;  // a spotlight armed in the closed Lighting tab would take the next click
    session_panel_close = true;  // the panel clears both flags at its next draw
    walk.armed = false;
    possess.panel_open = false;
    section_panel_open = false;
    if (measure_mode) leave_measure_mode();
    if (digitize_mode) leave_digitize_mode();
    if (calibrate_mode != 0) leave_calibrate_tool();
    if (point_edit_mode || point_brush_on) leave_point_edit_mode();
    export_tool_open = compare_tool_open = video_tool_open = clash_tool_open = false;
}

void reset_interaction_state() { reset_interaction_state_at(glfwGetTime()); }
