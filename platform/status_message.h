#pragma once
// The status message every subsystem reports outcomes through: one text at a
// time with the time it was set; a new one replaces the old at once. The
// shell draws it (app/ui/toast.h).

#include <string>

extern std::string toast_text;  // empty: no toast
extern double toast_time;       // window-clock seconds when it was set

// Sets the message and its time together, and logs a new text.
void post_toast(std::string text);
