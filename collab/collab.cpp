#include "collab/collab.h"

SessionRecord session_role;
