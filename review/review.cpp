/*
 * Reads the default author name from the environment during static initialisation.
 */
#include "review/review.h"

#include "platform/paths.h"

std::string user_name = env_is_set("USERNAME") ? env_text("USERNAME") : env_text("USER");
