#pragma once
// Pinning an issue by a click on a surface: while pin_mode is armed, the
// left click the mouse handler remembered (viewport_requests.pin_click) is
// taken once a frame, after that frame's input: a ray from the camera
// through the click finds the nearest splat, point or CAD part; a hit makes
// an issue there, anchored to what was hit (a scan layer hit is not
// selected, a CAD part is), and disarms pin_mode. A click
// that hits nothing makes nothing and leaves pin_mode armed. Main thread.

// Takes a pending pin click; width and height are the framebuffer's, the
// click's pixels the same. True when an issue was made.
bool take_pin_click(int width, int height);
