#include "media/media.h"

#include "media/video_writer.h"  // VideoJob's writer is destroyed here

VideoJob video_job;

// Set around each still or video frame rendered (media/ui/video_job.cpp).
uint8_t hide_overlays = 0;

int32_t light_place_mode = 0;

// The media panel (media/ui) draws from these; the toolbar and the selection
// panel's texture row open it.
bool media_panel_open = false;
float media_panel_drawn_width = 300.0f;
int32_t media_panel_tab = kMediaTabSky;
