// Renderer calls whose drawing is not written yet. Each does the least that
// keeps the frame loop honest: no fake drawing, no claimed success beyond
// what it did. Delete an entry here when its real code lands.

#include "platform/log.h"
#include "render/gl_functions.h"
#include "render/render.h"
#include "render/splat_renderer.h"

void sync_clip_state(int, int) {}
