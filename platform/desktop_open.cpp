/*
 * Builds the xdg-open command and starts it detached, logging a failed start; an empty target is
 * refused before anything starts.
 */
#include "platform/desktop_open.h"

#include "platform/log.h"
#include "platform/process.h"

std::vector<std::string> desktop_open_arguments(const std::string& target) {
    // "-a.pdf" becomes "./-a.pdf".
    if (!target.empty() && target[0] == '-') return {"xdg-open", "./" + target};
    return {"xdg-open", target};
}

bool open_with_desktop(const std::string& target) {
    if (target.empty()) return false;
    if (spawn_detached(desktop_open_arguments(target))) return true;
    log_line("[shell] xdg-open is not available to open " + target);
    return false;
}
