// The headset share's pieces: the order of the machine's addresses on a
// made-up interface list, the count line, and the QR code: its geometry and
// the texture read back as PNG, decoded by zbarimg.

#include "web/lan_share.h"

#include <net/if.h>

#include <cstdlib>
#include <filesystem>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "render/gl_functions.h"
#include "tests/support/child_process.h"
#include "tests/support/gl_window.h"
#include "tests/support/temp_dir.h"

// The names decide the rank: plain interfaces lead, while tun, docker, wg, veth, br-, virbr and
// tap follow in the order given. Within the plain ones wlan0 must come before eth0, although the
// list has them the other way round.
TEST(LanShareAddresses, OrdinaryInterfacesComeFirstVirtualOnesLast) {
    const unsigned up = IFF_UP | IFF_RUNNING;
    const std::vector<LanInterface> list = {
        {"lo", "127.0.0.1", up | IFF_LOOPBACK},
        {"tun0", "10.8.0.2", up},
        {"eth0", "192.168.1.20", up},
        {"docker0", "172.17.0.1", up},
        {"wlan0", "192.168.43.7", up},
        {"eth1", "169.254.10.4", up},
        {"eth2", "10.1.1.1", IFF_UP},
        {"eth3", "10.2.2.2", IFF_RUNNING},
        {"wg0", "10.9.0.1", up},
        {"veth1a", "10.3.3.3", up},
        {"br-5e1f", "172.18.0.1", up},
        {"virbr0", "192.168.122.1", up},
        {"tap3", "10.4.4.4", up},
    };
    // Four entries must be missing here: the loopback, the 169.254 link-local address of eth1,
    // eth2 which is up but not running, and eth3 which is running but not up. Both flags are
    // needed.
    const std::vector<std::string> expected = {"192.168.43.7", "192.168.1.20", "10.8.0.2", "172.17.0.1",
                                               "10.9.0.1",     "10.3.3.3",     "172.18.0.1", "192.168.122.1",
                                               "10.4.4.4"};
    EXPECT_EQ(order_lan_addresses(list), expected);
    EXPECT_TRUE(order_lan_addresses({}).empty());
    // This part reads the real interfaces of the machine, so it can only check what holds
    // everywhere; a machine with no network gives an empty list and passes.
    for (const std::string& a : lan_ipv4_addresses()) {
        EXPECT_NE(a, "127.0.0.1");
        EXPECT_FALSE(a.starts_with("169.254."));
    }
}

TEST(LanShareAddresses, CountLineSaysPageOrPages) {
    EXPECT_EQ(shared_pages_text(1), "1 page shared");
    EXPECT_EQ(shared_pages_text(3), "3 pages shared");
    EXPECT_EQ(shared_pages_text(0), "0 pages shared");
}

TEST(LanShareQr, SixPixelsAModuleWithAQuietZoneOfThree) {
    const QrImage v1 = qr_code_image("192.168.1.2/K7QD");  // 16 bytes: version 1 (21 modules) at level M
    // 21 modules plus a quiet zone of 3 on both sides make 27, and 27 times 6 pixels is 162.
    ASSERT_EQ(v1.side, 162);
    ASSERT_EQ(v1.rgba.size(), size_t(162 * 162 * 4));
    // Tests the red byte only, which is enough for a black and white picture.
    auto dark = [&](int x, int y) { return v1.rgba[(size_t(y) * 162 + size_t(x)) * 4] == 0; };
    // The quiet zone covers pixels 0 to 17, the first module 18 to 23, and the second starts at
    // 24. The four probes sit on both sides of these two edges, so an offset of one pixel fails.
    EXPECT_FALSE(dark(17, 17)) << "quiet zone";
    EXPECT_TRUE(dark(18, 18)) << "finder pattern corner";
    EXPECT_TRUE(dark(23, 23));
    EXPECT_FALSE(dark(24, 24)) << "finder pattern's light ring";
    EXPECT_EQ(v1.rgba[3], 255);
    EXPECT_GT(qr_code_image("http://192.168.100.200:8080/" + std::string(40, 'K')).side, 162);
}

TEST(LanShareQr, TextureReadBackDecodesToTheLink) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    GlTestWindow window;
    ASSERT_TRUE(window.ok());
    make_qr_texture("http://127.0.0.1/K7QD");
    ASSERT_NE(lan_share_qr.texture, 0u);
    // 25 modules plus 6 of quiet zone are 31, times 6 pixels is 186.
    ASSERT_EQ(lan_share_qr.side, 186) << "21 bytes take version 2 (25 modules)";
    const unsigned first = lan_share_qr.texture;
    // A second link of the same length keeps the size, and decoding this one at the end shows that
    // the reused texture got new contents.
    make_qr_texture("http://127.0.0.1/AC34");
    EXPECT_EQ(lan_share_qr.texture, first) << "the texture is reused";

    const GlFunctionTable& gl = gl_functions;
    GLuint fbo = 0;
    gl.glGenFramebuffers(1, &fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The texture is attached to a framebuffer so that glReadPixels can fetch it.
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lan_share_qr.texture, 0);
    ASSERT_EQ(gl.glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    const int side = lan_share_qr.side;
    std::vector<uint8_t> pixels(size_t(side * side * 4));
    // Rows are packed without padding, which matches the stride of side * 4 given to the PNG
    // writer.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &fbo);
    GLuint texture = lan_share_qr.texture;
    gl.glDeleteTextures(1, &texture);
    // The global record is cleared along with the texture, while the window's context still
    // exists; otherwise it would keep the name of a deleted texture.
    lan_share_qr = {};

    TempDir dir;
    const std::string png = dir.file("qr.png");
    ASSERT_TRUE(stbi_write_png(png.c_str(), side, side, 4, pixels.data(), side * 4));
    const ChildResult r = run_child({"/usr/bin/zbarimg", "--quiet", "--raw", png}, {}, 30.0);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With --raw the output is the bare link and a line end, without the symbol type in front.
    EXPECT_EQ(r.out, "http://127.0.0.1/AC34\n");
}
