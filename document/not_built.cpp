// Scene-document calls whose code is not written yet; each reports that the
// feature is not available. Delete an entry here when its real code lands.

#include "document/document.h"
#include "platform/log.h"

void open_file(const std::string& path, bool) {
    log_line("[scene] opening files is not available in this build: " + path);
}
