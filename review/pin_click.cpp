#include "review/pin_click.h"

#include "present/present.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "review/issues.h"
#include "scene/picking.h"

bool take_pin_click(int width, int height) {
    ClickRequest& click = viewport_requests.pin_click;
    if (!click.requested) return false;
    if (width < 1 || height < 1) return false;  // kept until the view has a size
    click.requested = false;
    if (!pin_mode) return false;
    const ScreenRay ray = screen_ray(click.pos.x, click.pos.y, width, height);
    glm::vec3 point;
    MeasAnchor hit;
    if (!pick_ray_hit(ray.origin, ray.direction, point, hit)) return false;
    // A pin on a scan leaves the selection alone: selecting the whole layer
    // would put its move handle and box over the pin just placed.
    create_issue(point, hit, hit.kind != 1);
    pin_mode = false;
    return true;
}
