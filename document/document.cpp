#include "document/document.h"

std::string scene_path;
