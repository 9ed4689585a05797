#include "media/media.h"

VideoJob video_job;
ProcedurePlayer procedure_player;

// No video or still render exists yet, so nothing sets it: overlays are
// never hidden.
uint8_t hide_overlays = 0;

int32_t light_place_mode = 0;

// The media panel (media/ui) draws from these; the toolbar and the selection
// panel's texture row open it.
bool media_panel_open = false;
int32_t media_panel_tab = kMediaTabSky;
