/*
 * Adapts text colours to the current theme and keeps the logo as an OpenGL texture. Coloured text
 * passes through themed_text_color on its way to ImGui, so callers give one colour for either
 * theme. Loading and releasing the logo need a current OpenGL context and loaded gl_functions.
 */
#include "app/theme.h"

#include <cstdarg>

#include <stb_image.h>

#include "app/assets/embedded.h"
#include "platform/log.h"
#include "render/gl_functions.h"

int32_t ui_theme = 1;
float ui_scale = 1.0f;
LogoTexture logo_texture;

ImVec4 themed_text_color(const ImVec4& c) {
    if (ui_theme != 0) return c;
    // Near-white turns dark grey; other colours drop to 60%, so (1, 0.8, 0.2) becomes (0.6, 0.48,
    // 0.12). Alpha stays.
    if (c.x > 0.85f && c.y > 0.85f && c.z > 0.85f) return ImVec4(0.314f, 0.325f, 0.353f, c.w);
    return ImVec4(c.x * 0.6f, c.y * 0.6f, c.z * 0.6f, c.w);
}

void ui_text_colored(const ImVec4& color, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ImGui::TextColoredV(themed_text_color(color), fmt, args);
    va_end(args);
}

bool load_logo(LogoTexture& logo) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(asset_logo_png, static_cast<int>(asset_logo_png_size), &w, &h,
                                            &channels, 4);
    if (!pixels) {
        log_error("Logo: failed to decode embedded PNG");
        return false;
    }
    logo.width = w;
    logo.height = h;
    const GlFunctionTable& gl = gl_functions;
    GLuint id = 0;
    gl.glGenTextures(1, &id);
    gl.glBindTexture(GL_TEXTURE_2D, id);
    // Needs the mipmaps generated below; without them the texture is incomplete and can't be
    // sampled properly.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.glGenerateMipmap(GL_TEXTURE_2D);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    // OpenGL holds its own copy by now.
    stbi_image_free(pixels);
    logo.id = id;
    return true;
}

void release_logo(LogoTexture& logo) {
    // Zero means no texture, so a repeated release does nothing.
    if (logo.id == 0) return;
    GLuint id = logo.id;
    gl_functions.glDeleteTextures(1, &id);
    logo.id = 0;
}
