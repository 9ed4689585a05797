#pragma once
// The offscreen target that video frames, stills and the frame-time
// benchmark render into: a main framebuffer at width x height x factor with
// colour and depth-stencil renderbuffers, and for factor 2 or more a resolve
// framebuffer at width x height (colour only) that the main one is filtered
// down into. Main thread, context current; freed explicitly, never by a
// destructor (the context may already be gone then).

#include <cstdint>

// One framebuffer with an RGBA8 colour renderbuffer and, when asked, a
// DEPTH24_STENCIL8 renderbuffer on the depth-stencil attachment.
struct RenderTarget {
    uint32_t framebuffer = 0;
    uint32_t color = 0;
    uint32_t depth_stencil = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct VideoTarget {
    RenderTarget main;     // width x factor by height x factor
    RenderTarget resolve;  // width x height, only for factor >= 2
    int32_t width = 0;     // the output size
    int32_t height = 0;
    int32_t factor = 0;    // 0: no target
};
extern VideoTarget video_target;

// Makes the target; whether it is complete. Any previous target is freed
// first, and an incomplete one frees everything again. Sizes that are not
// positive or exceed the driver's renderbuffer limit are refused before any
// GL object is made. Leaves no framebuffer bound.
bool create_video_target(int32_t width, int32_t height, int32_t factor);
void free_video_target();

// The framebuffer to draw a frame into (the main one); 0 without a target.
uint32_t video_target_framebuffer();

// One framebuffer as described above; whether it is complete. An incomplete
// one is freed again (target left empty). Leaves no framebuffer bound.
bool create_render_target(RenderTarget& target, int32_t width, int32_t height, bool with_depth);
void free_render_target(RenderTarget& target);
