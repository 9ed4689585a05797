/*
 * Builds and frees offscreen framebuffers, held as GL names in structs where 0 means nothing to
 * delete. Making the video target drops the old one, checks the enlarged size against the driver's
 * limit, then makes the main framebuffer and, from factor 2 up, the resolve one. The output size
 * and factor are stored last, once each framebuffer needed is complete.
 */
#include "media/video_target.h"

#include "render/gl_functions.h"

VideoTarget video_target;

namespace {

// The largest renderbuffer side the driver takes; a size beyond it would
// only give an incomplete framebuffer after allocating what it could.
int32_t max_renderbuffer_side() {
    GLint side = 0;
    gl_functions.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &side);
    // The side stays 0 if the query writes nothing, and the fallback then gives a limit to check
    // against.
    return side > 0 ? side : 4096;
}

bool fits(int64_t width, int64_t height) {
    const int64_t limit = max_renderbuffer_side();
    return width > 0 && height > 0 && width <= limit && height <= limit;
}

}  // namespace

bool create_render_target(RenderTarget& t, int32_t width, int32_t height, bool with_depth) {
    // Freed before the size check, so a refused size also leaves the target empty instead of
    // holding the old one.
    free_render_target(t);
    if (!fits(width, height)) return false;
    GlFunctionTable& gl = gl_functions;
    gl.glGenFramebuffers(1, &t.framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    gl.glGenRenderbuffers(1, &t.color);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, t.color);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.color);
    if (with_depth) {
        gl.glGenRenderbuffers(1, &t.depth_stencil);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, t.depth_stencil);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth_stencil);
    }
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        free_render_target(t);
        return false;
    }
    t.width = width;
    t.height = height;
    return true;
}

void free_render_target(RenderTarget& t) {
    GlFunctionTable& gl = gl_functions;
    if (t.framebuffer != 0) gl.glDeleteFramebuffers(1, &t.framebuffer);
    if (t.color != 0) gl.glDeleteRenderbuffers(1, &t.color);
    if (t.depth_stencil != 0) gl.glDeleteRenderbuffers(1, &t.depth_stencil);
    // Zeroed names make a second free delete nothing.
    t = RenderTarget{};
}

bool create_video_target(int32_t width, int32_t height, int32_t factor) {
    free_video_target();
    // Checked in 64 bits: width x factor must not wrap into a small size.
    if (factor < 1 || !fits(int64_t(width) * factor, int64_t(height) * factor)) return false;
    VideoTarget& v = video_target;
    // These 32-bit products cannot overflow: fits has already held them to the driver's limit,
    // itself a GLint.
    bool complete = create_render_target(v.main, width * factor, height * factor, true);
    if (complete && factor >= 2) complete = create_render_target(v.resolve, width, height, false);
    if (!complete) {
        // The main framebuffer may be complete when the resolve one fails, so both are dropped.
        free_video_target();
        return false;
    }
    v.width = width;
    v.height = height;
    v.factor = factor;
    return true;
}

void free_video_target() {
    free_render_target(video_target.main);
    free_render_target(video_target.resolve);
    video_target = VideoTarget{};
}

uint32_t video_target_framebuffer() { return video_target.main.framebuffer; }
