// Navigation and presentation calls whose code is not written yet: each does
// nothing. Delete an entry here when its real code lands.
