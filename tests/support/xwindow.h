#pragma once
// Looking at the windows of the test's X display from outside, as a person
// would: find a window by its title and take a screenshot of it.

#include <cstdint>
#include <string>
#include <vector>

struct XWindowImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, rows top first
    uint32_t pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The first top-level window whose title starts with prefix; 0 when none.
unsigned long find_window_by_title_prefix(const std::string& prefix);
std::string window_title(unsigned long id);
// Empty image when the capture failed.
XWindowImage capture_window(unsigned long id);
// Parses an XWD dump (ZPixmap, 24 or 32 bits per pixel).
XWindowImage parse_xwd(const std::string& bytes);
