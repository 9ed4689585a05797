#include "tests/support/xwindow.h"

#include <regex>
#include <sstream>

#include "tests/support/child_process.h"

namespace {

struct Listed {
    unsigned long id;
    std::string title;
};

std::vector<Listed> list_windows() {
    ChildResult r = run_child({"/usr/bin/xwininfo", "-root", "-tree"}, {}, 10.0);
    std::vector<Listed> out;
    std::regex line(R"re(^\s*(0x[0-9a-f]+) "(.*)": )re");
    std::istringstream s(r.out);
    std::string l;
    while (std::getline(s, l)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) out.push_back({std::stoul(m[1], nullptr, 16), m[2]});
    }
    return out;
}

uint32_t be32(const std::string& b, size_t at) {
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

int shift_of(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

unsigned long find_window_by_title_prefix(const std::string& prefix) {
    for (const Listed& w : list_windows())
        if (w.title.rfind(prefix, 0) == 0) return w.id;
    return 0;
}

std::string window_title(unsigned long id) {
    for (const Listed& w : list_windows())
        if (w.id == id) return w.title;
    return {};
}

XWindowImage capture_window(unsigned long id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", id);
    ChildResult r = run_child({"/usr/bin/xwd", "-silent", "-id", hex}, {}, 20.0);
    if (r.exit_code != 0) return {};
    return parse_xwd(r.out);
}

XWindowImage parse_xwd(const std::string& b) {
    XWindowImage img;
    if (b.size() < 100) return img;
    uint32_t header_size = be32(b, 0), format = be32(b, 8), width = be32(b, 16), height = be32(b, 20);
    uint32_t byte_order = be32(b, 28), bits_per_pixel = be32(b, 44), bytes_per_line = be32(b, 48);
    uint32_t red_mask = be32(b, 56), green_mask = be32(b, 60), blue_mask = be32(b, 64);
    uint32_t ncolors = be32(b, 76);
    if (format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24)) return img;
    size_t data = header_size + static_cast<size_t>(ncolors) * 12;
    if (b.size() < data + static_cast<size_t>(bytes_per_line) * height) return img;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    img.pixels.resize(static_cast<size_t>(width) * height);
    size_t bpp = bits_per_pixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(&b[data + y * bytes_per_line + x * bpp]);
            uint32_t v = 0;
            for (size_t i = 0; i < bpp; ++i)
                v |= static_cast<uint32_t>(p[i]) << (8 * (byte_order == 0 ? i : bpp - 1 - i));
            uint32_t r = (v & red_mask) >> shift_of(red_mask);
            uint32_t g = (v & green_mask) >> shift_of(green_mask);
            uint32_t bl = (v & blue_mask) >> shift_of(blue_mask);
            img.pixels[static_cast<size_t>(y) * width + x] = (r << 16) | (g << 8) | bl;
        }
    return img;
}
