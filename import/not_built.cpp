// Import calls whose code is not written yet; each reports that the feature
// is not available. Delete an entry here when its real code lands.

#include "import/import.h"
