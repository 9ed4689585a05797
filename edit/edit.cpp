/*
 * Defines five globals declared in the header, at their idle values.
 */
#include "edit/edit.h"

float explode_dock_height = 0.0f;
bool place_at_click = false;
int32_t gizmo_operation = 0;
bool gizmo_hovered = false;
float selection_panel_bottom = 0.0f;
