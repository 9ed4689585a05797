// VR calls whose code is not written yet. Delete an entry here when its
// real code lands.

#include "vr/vr.h"

