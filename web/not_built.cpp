// LAN-share calls whose code is not written yet; each reports that the
// feature is not available. Delete an entry here when its real code lands.

#include "web/web.h"

namespace {
std::string share_bind_address;
}

void set_share_bind_address(const std::string& address) { share_bind_address = address; }

bool start_lan_share(std::string& error) {
    error = "the LAN share is not available in this build";
    return false;
}

void stop_share_server() {}
