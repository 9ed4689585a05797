#pragma once
// "Share to headset": the open scene becomes a web page served on the local
// network in one step, reached by a short link or its QR code. Main thread
// only; the server's threads see a new share through the share registry.
//
//   start_lan_share: start_share_server -> new_share_code + token
//     -> export_shared_web_page (splat budget lan_share_max_splats)
//     -> register_share -> link from the LAN address -> make_qr_texture
//
// With a bind address set (--lan-loopback) the link and QR code use it.

#include <cstdint>
#include <string>
#include <vector>

struct LanShareQr {
    unsigned texture = 0;  // GL texture name, 0 until the first share
    int side = 0;          // pixels
};

extern int32_t lan_share_max_splats;  // default 400,000
extern std::string lan_share_code;    // the newest share's code; empty when none from the window
extern std::string lan_share_link;
extern std::string lan_share_error;   // the Share button's last failure
extern LanShareQr lan_share_qr;

// Shares the scene; true with the export's summary in message, else false
// with "Could not start the share server: ..." or "Export failed: ...".
bool start_lan_share(std::string& message);

// One IPv4 address of a network interface, as the system lists it.
struct LanInterface {
    std::string name;     // "wlan0", "tun0", ...
    std::string address;  // dotted
    unsigned flags = 0;   // IFF_UP, IFF_RUNNING, IFF_LOOPBACK
};
// The addresses for links: interfaces up and running, not loopback, no
// 169.254.* address; tun, tap, wg, virbr, docker, veth and br- interfaces go
// to the end, every other one to the front (so the last listed comes first).
std::vector<std::string> order_lan_addresses(const std::vector<LanInterface>& interfaces);
// The machine's addresses in that order (getifaddrs); empty when none.
std::vector<std::string> lan_ipv4_addresses();
// The hosts links are made for: the bind address when one is set, else the
// LAN addresses.
std::vector<std::string> share_link_hosts();

// The QR code of text (error correction medium) as opaque RGBA: 6 pixels a
// module and a quiet zone of 3 modules, (modules + 6) * 6 pixels a side.
struct QrImage {
    int side = 0;
    std::vector<uint8_t> rgba;
};
QrImage qr_code_image(const std::string& text);
// Uploads the QR code of text into lan_share_qr (made on the first call).
// Needs the GL context.
void make_qr_texture(const std::string& text);

// "N page(s) shared": "1 page shared", "3 pages shared".
std::string shared_pages_text(size_t count);
