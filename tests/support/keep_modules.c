/* Preloaded into sanitizer test runs only. The graphics driver unloads its
 * modules when the display closes; LeakSanitizer then reports the memory
 * those modules still pointed to as leaked, with no way to tell whose it
 * was. Keeping every module loaded leaves only real leaks to report. */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
