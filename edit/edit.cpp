#include "edit/edit.h"

bool drag_in_progress = false;
float explode_dock_height = 0.0f;
int32_t explode_animation_index = -1;
