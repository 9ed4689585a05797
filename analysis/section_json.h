#pragma once
// The section tool's state as a JSON object, the form scene documents keep
// under "section", saved views under "sectionTool" and session state sends:
// the 13 keys "boxCentre", "boxEuler", "boxSize", "capColour", "caps", "d",
// "mode", "normal", "on", "outline", "p0", "scan", "sliceBand".

#include <nlohmann/json.hpp>

#include "analysis/section.h"

// Every key, whatever the values.
nlohmann::json section_box_to_json(const SectionState& state);

// Starts from the defaults; each vector only from a list of exactly three
// numbers; "mode" taken as read. The normal is made unit length, and one
// shorter than 1e-6 becomes (0, 0, 1). A scalar of the wrong JSON type
// raises JsonMemberError (platform/json_members.h); a value that is no
// object reads as the defaults.
SectionState section_box_from_json(const nlohmann::json& value);
