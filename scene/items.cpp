#include "scene/items.h"

std::vector<Callout> callouts;
std::vector<ExplodeState> explodes;
std::vector<Joint> joints;
std::vector<MeasResult> measurements;
std::vector<SceneCamera> scene_cameras;
std::vector<SceneSound> scene_sounds;
std::vector<SceneSpline> splines;
std::vector<PickAnchorRecord> pick_anchor_log;
