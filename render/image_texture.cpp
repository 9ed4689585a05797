#include "render/image_texture.h"

#include "render/gl_functions.h"

uint32_t create_image_texture(const uint8_t* pixels, int width, int height, bool mipmaps, TextureEdges edges) {
    if (width <= 0 || height <= 0 || !pixels) return 0;
    const GlFunctionTable& gl = gl_functions;
    GLuint id = 0;
    gl.glGenTextures(1, &id);
    gl.glBindTexture(GL_TEXTURE_2D, id);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint wrap = edges == TextureEdges::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (mipmaps) gl.glGenerateMipmap(GL_TEXTURE_2D);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

void delete_image_texture(uint32_t& texture) {
    if (texture == 0) return;
    GLuint id = texture;
    gl_functions.glDeleteTextures(1, &id);
    texture = 0;
}
