#include "document/document.h"

std::string scene_path;

uint32_t saved_generation = 0;
