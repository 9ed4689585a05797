#pragma once
// The scene's splat store: the splats of every layer, one layer after the
// other; a layer names its range (SceneCloud::firstSplat, splatCount). The
// main view's renderer draws this very set: main_splat_renderer.store
// refers to it. Main thread only.
//
// Replacing the store as a whole (never editing it in place) is what lets
// the renderer's sort thread keep working on its own copy of the positions.

#include "scene/splat.h"

extern SplatSet scene_splats;

// Puts next in place of the store and has it uploaded at once through
// scene_hooks.splats_replaced, so that picks and counts right after the call
// see the new store. Moves no counter: callers move edit_generation and the
// point masks as their change needs.
void replace_scene_splats(SplatSet&& next);
