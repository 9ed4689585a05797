/*
 * Holds the scene's item lists, which start empty, and the indices into them, which start at -1
 * because nothing is selected or running yet.
 */
#include "scene/items.h"

std::vector<Callout> callouts;
std::vector<ExplodeState> explodes;
std::vector<Joint> joints;
std::vector<MeasResult> measurements;
std::vector<SceneCamera> scene_cameras;
std::vector<SceneSound> scene_sounds;
std::vector<SceneSpline> splines;
std::vector<SpotLight> spotlights;
std::vector<PickAnchorRecord> pick_anchor_log;
int32_t explode_animation_index = -1;
int32_t angle_readout_a = -1;
int32_t angle_readout_b = -1;
int32_t volume_plane_ref = -1;
