/*
 * Defines the shared frame rate and motion settings, starting at full quality.
 */
#include "app/ui/motion_quality.h"

double frame_rate = 0.0;
MotionQuality motion_quality;
