#include "platform/run_mode.h"

bool batch_mode = false;
