#pragma once
// The render scale the main splat renderer uses while the view moves.

// Clamped to [0.25, 1]; a value that is not a number counts as full scale.
void set_motion_resolution_scale(float scale);
