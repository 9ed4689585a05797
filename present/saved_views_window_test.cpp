// The GL side of saved-view pictures: a view read from JSON gets a texture
// of its own, and a copy still draws its picture after the original is
// deleted from the list.

#include "present/saved_views.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "present/saved_view_json.h"
#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

namespace {

// Whether name is a live texture of the current context.
bool is_texture(uint32_t name) {
    using IsTexture = unsigned char (*)(unsigned int);
    auto fn = reinterpret_cast<IsTexture>(glfwGetProcAddress("glIsTexture"));
    return fn && fn(name) != 0;
}

SavedView view_with_picture() {
    SavedView v;
    v.thumbnail = new_view_picture();
    v.thumbnail->width = 8;
    v.thumbnail->height = 4;
    v.thumbnail->pixels.assign(8 * 4 * 4, 200);
    upload_view_thumbnail(v);
    return v;
}

}  // namespace

TEST(SavedViewsGl, ACopyKeepsItsTextureWhenTheOriginalIsDeleted) {
    GlTestWindow w(64, 64);
    if (!w.ok()) GTEST_SKIP() << "no display";
    clear_saved_views();
    saved_views.push_back(view_with_picture());
    const uint32_t texture = saved_views[0].thumbnail->texture;
    ASSERT_NE(texture, 0u);
    const SavedView copy = saved_views[0];  // a review issue's or an undo snapshot's copy
    delete_saved_view(0);
    EXPECT_TRUE(is_texture(copy.thumbnail->texture));
    EXPECT_EQ(copy.thumbnail->texture, texture);
    clear_saved_views();
    EXPECT_EQ(gl_functions.glGetError(), GLenum(GL_NO_ERROR));
}

TEST(SavedViewsGl, AViewReadBackHasANewTexture) {
    GlTestWindow w(64, 64);
    if (!w.ok()) GTEST_SKIP() << "no display";
    const SavedView v = view_with_picture();
    const SavedView r = saved_view_from_json(saved_view_to_json(v));
    ASSERT_TRUE(r.thumbnail);
    EXPECT_NE(r.thumbnail->texture, 0u);
    EXPECT_NE(r.thumbnail->texture, v.thumbnail->texture);
    EXPECT_TRUE(is_texture(r.thumbnail->texture));
    EXPECT_EQ(r.thumbnail->pixels, v.thumbnail->pixels);
}

namespace {
int window_library_errors = 0;
void count_window_library_error(int, const char*) { ++window_library_errors; }
}  // namespace

TEST(SavedViewsGl, PicturesOutlivingTheWindowAreDroppedWithoutTheWindowLibrary) {
    SavedView held_elsewhere;  // a copy in a review issue, kept past shutdown
    SavedView only_elsewhere;  // a picture the list never held
    uint32_t listed_texture = 0;
    {
        GlTestWindow w(64, 64);
        if (!w.ok()) GTEST_SKIP() << "no display";
        clear_saved_views();
        saved_views.push_back(view_with_picture());
        held_elsewhere = saved_views[0];
        only_elsewhere = view_with_picture();
        listed_texture = saved_views[0].thumbnail->texture;
        ASSERT_TRUE(is_texture(listed_texture));
        release_view_pictures();  // shutdown, before the window goes
        EXPECT_FALSE(is_texture(listed_texture));
        EXPECT_EQ(held_elsewhere.thumbnail->texture, 0u);
        EXPECT_FALSE(held_elsewhere.thumbnail->pixels.empty());
    }
    GLFWerrorfun before = glfwSetErrorCallback(count_window_library_error);
    window_library_errors = 0;
    clear_saved_views();
    held_elsewhere = SavedView{};
    only_elsewhere = SavedView{};
    glfwSetErrorCallback(before);
    EXPECT_EQ(window_library_errors, 0);
}
