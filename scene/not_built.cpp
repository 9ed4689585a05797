// Scene calls whose full code is not written yet. Delete an entry here when
// its real code lands. (Nothing is waiting at the moment.)
