#include "media/video_settings.h"

VideoSettings video_settings;
