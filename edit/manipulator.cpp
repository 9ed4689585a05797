#include "edit/manipulator.h"

#include <imgui.h>

namespace gizmo {

namespace {

struct Context {
    bool orthographic = false;
    ImDrawList* draw_list = nullptr;
    float rect[4] = {0, 0, 0, 0};
    bool rect_set = false;
    int next_id = -1;
    bool using_now = false;
    bool over_now = false;
};

Context g;

}  // namespace

void BeginFrame() {}
void SetOrthographic(bool orthographic) { g.orthographic = orthographic; }
void SetDrawlist(ImDrawList* draw_list) { g.draw_list = draw_list; }
void SetRect(float x, float y, float width, float height) {
    g.rect[0] = x;
    g.rect[1] = y;
    g.rect[2] = width;
    g.rect[3] = height;
    g.rect_set = true;
}
void SetID(int id) { g.next_id = id; }

bool Manipulate(const float*, const float*, OPERATION, MODE, float*, float*, const float*) { return false; }

bool IsUsing() { return g.using_now; }
bool IsOver() { return g.over_now; }

}  // namespace gizmo
