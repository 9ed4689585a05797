#include "vr/vr.h"

VrState vr_state;
