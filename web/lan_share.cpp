/*
 * Turns the open scene into a page on the local network and publishes its link and QR code through
 * the lan_share_ globals. start_lan_share drives the work: server first, then export,
 * registration, host choice, link and texture. The address helpers rank the machine's IPv4
 * interfaces so that the front entry becomes the link's host. A failed start or export returns
 * before those globals change, so they still describe the previous share.
 */
#include "web/lan_share.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include <GLFW/glfw3.h>
#include <qrcodegen.hpp>

#include "document/document.h"
#include "platform/log.h"
#include "render/gl_functions.h"
#include "scene/scene.h"
#include "web/share_registry.h"
#include "web/share_server.h"
#include "web/web.h"
#include "web/web_export.h"

namespace fs = std::filesystem;

int32_t lan_share_max_splats = 400000;
std::string lan_share_code;
std::string lan_share_link;
std::string lan_share_error;
LanShareQr lan_share_qr;

namespace {

// Interfaces of VPNs, virtual machines and containers: rarely the network a
// headset is on.
bool is_virtual_interface(const std::string& name) {
    // Matching is by prefix, so "tun0" and "br-1a2b" count as virtual while a bridge named "br0"
    // does not.
    for (std::string_view prefix : {"tun", "tap", "wg", "virbr", "docker", "veth", "br-"})
        if (name.starts_with(prefix)) return true;
    return false;
}

}  // namespace

// For wlan0, tun0, eth0 in that order the list grows as wlan0; wlan0, tun0; eth0, wlan0, tun0.
// Virtual entries keep their listed order and the others end up reversed.
std::vector<std::string> order_lan_addresses(const std::vector<LanInterface>& interfaces) {
    std::vector<std::string> out;
    for (const LanInterface& i : interfaces) {
        if (!(i.flags & IFF_UP) || !(i.flags & IFF_RUNNING) || (i.flags & IFF_LOOPBACK)) continue;
        // 169.254 addresses are link-local, typically self-assigned when no DHCP server answered,
        // so they make poor links.
        if (i.address.empty() || i.address.starts_with("169.254.")) continue;
        if (is_virtual_interface(i.name)) out.push_back(i.address);
        else out.insert(out.begin(), i.address);
    }
    return out;
}

std::vector<std::string> lan_ipv4_addresses() {
    std::vector<LanInterface> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs may list an interface with a null address, and the family must be IPv4 before
        // the cast to sockaddr_in below.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        // Name and address are copied into strings here, so the list can be freed before the
        // ordering runs.
        interfaces.push_back({a->ifa_name ? a->ifa_name : "", text, a->ifa_flags});
    }
    ::freeifaddrs(list);
    return order_lan_addresses(interfaces);
}

std::vector<std::string> share_link_hosts() {
    const std::string bound = share_bind_address();
    if (!bound.empty()) return {bound};
    return lan_ipv4_addresses();
}

// encodeText picks a code size that fits the text and throws data_too_long when none does.
QrImage qr_code_image(const std::string& text) {
    const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int modules = qr.getSize();
    QrImage image;
    // A 21-module code gives (21 + 6) * 6 = 162 pixels a side.
    image.side = (modules + 6) * 6;
    // Starting from opaque white means only dark modules need writing, and their alpha stays 255.
    image.rgba.assign(size_t(image.side) * size_t(image.side) * 4, 255);
    for (int y = 0; y < image.side; ++y)
        for (int x = 0; x < image.side; ++x) {
            // Pixels 0 to 17 map to modules -3 to -1, the quiet zone; pixel 18 is the first of
            // module 0.
            const int mx = x / 6 - 3, my = y / 6 - 3;
            // getModule answers false outside the code: the quiet zone is light.
            if (!qr.getModule(mx, my)) continue;
            uint8_t* p = &image.rgba[(size_t(y) * size_t(image.side) + size_t(x)) * 4];
            p[0] = p[1] = p[2] = 0;
        }
    return image;
}

void make_qr_texture(const std::string& text) {
    if (!glfwGetCurrentContext()) return;  // no window (a test of the share alone): no texture
    const QrImage image = qr_code_image(text);
    const GlFunctionTable& gl = gl_functions;
    // Later shares reuse the texture name; glTexImage2D replaces its storage, so the side may
    // change between codes.
    if (lan_share_qr.texture == 0) {
        GLuint id = 0;
        gl.glGenTextures(1, &id);
        lan_share_qr.texture = id;
    }
    gl.glBindTexture(GL_TEXTURE_2D, lan_share_qr.texture);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // No mipmaps are uploaded, so the default minifying filter would leave the texture incomplete.
    // Nearest also keeps module edges sharp.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.side, image.side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    image.rgba.data());
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    lan_share_qr.side = image.side;
}

std::string shared_pages_text(size_t count) {
    return std::to_string(count) + (count == 1 ? " page shared" : " pages shared");
}

bool start_lan_share(std::string& message) {
    std::string error;
    if (!start_share_server(error)) {
        message = "Could not start the share server: " + error;
        return false;
    }
    const std::string code = new_share_code();
    const std::string token = new_share_token();
    const std::string file = (fs::u8path(shares_dir()) / (code + ".html")).string();

    // The export reads its budget from the shared page_export_options, so the dialog's value is
    // swapped out and put back before the result is checked, on failure too.
    const int32_t dialog_budget = page_export_options.max_splats;
    page_export_options.max_splats = lan_share_max_splats;
    std::string summary;
    const bool written = export_shared_web_page(file, token, summary);
    page_export_options.max_splats = dialog_budget;
    if (!written) {
        message = "Export failed: " + summary;
        return false;
    }

    const std::string title = page_title(scene_path, scan_name);
    // Registering after the export succeeds keeps a failed page out of the registry. The token is
    // the one the export received.
    register_share(code, file, title, token);
    const std::vector<std::string> hosts = share_link_hosts();
    // With no usable address the link falls back to loopback, which only this machine can open.
    const std::string host = hosts.empty() ? "127.0.0.1" : hosts.front();
    lan_share_code = code;
    lan_share_link = share_url(host, code);
    // The QR text needs a scheme for scanners to treat it as a web address; lan_share_link itself
    // stays as share_url returned it.
    make_qr_texture(lan_share_link.starts_with("https://") ? lan_share_link : "http://" + lan_share_link);

    message = summary;
    log_line("[lan] sharing " + title + " at " + lan_share_link + " (https port " + std::to_string(share_https_port()) +
             ", http " + std::to_string(share_http_port()) + "): " + message);
    return true;
}
