#include "document/scene_frame.h"

#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "analysis/point_edit.h"
#include "analysis/section.h"
#include "media/procedures.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "review/issues.h"
#include "review/records.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/transforms.h"

namespace {

// Beyond this a thing is taken to be in coordinates of its own, as the
// import hand-over takes a model whose centre lies that far from the origin.
constexpr double kOwnCoordinates = 50000.0;

struct FrameMove {
    glm::dvec3 from, to;
    glm::vec3 by;  // from - to

    // Whether a thing at scene position p belongs to the scan's world.
    bool moves(const glm::vec3& p) const { return glm::length(glm::dvec3(p) + from - to) <= kOwnCoordinates; }
    glm::vec3 moved(const glm::vec3& p) const { return glm::vec3(glm::dvec3(p) + from - to); }
    void point(glm::vec3& p) const {
        if (moves(p)) p = moved(p);
    }
    // A list of points moves as one thing, decided by its first point.
    void points(std::vector<glm::vec3>& list) const {
        if (list.empty() || !moves(list.front())) return;
        for (glm::vec3& p : list) p = moved(p);
    }
    // The plane unit(n) . x = d through a moved point.
    float plane_offset(const glm::vec3& normal, float d) const {
        const float length = glm::length(normal);
        const glm::vec3 n = length > 0.0f ? normal / length : glm::vec3(0.0f, 1.0f, 0.0f);
        return float(double(d) + glm::dot(glm::dvec3(n), from - to));
    }
};

// A plane or box never placed keeps its start values, by which the Section
// tool knows to put it in the middle of the scene when it is first used.
void move_section(const FrameMove& f, SectionState& s) {
    const bool plane_placed = s.offset != 0.0f || s.planePoint != glm::vec3(0.0f);
    if (plane_placed && f.moves(s.planePoint)) {
        s.offset = f.plane_offset(s.normal, s.offset);
        s.planePoint = f.moved(s.planePoint);
    }
    const bool box_placed = s.boxCentre != glm::vec3(0.0f) || s.boxSize != glm::vec3(2.0f);
    if (box_placed) f.point(s.boxCentre);
}

void move_view(const FrameMove& f, SavedView& v) {
    if (!f.moves(v.target)) return;
    v.target = f.moved(v.target);
    v.crop_center = f.moved(v.crop_center);
    v.plane_dist = f.plane_offset(v.plane_normal, v.plane_dist);
    v.cylinder_center = f.moved(v.cylinder_center);
    move_section(f, v.section_tool);
}

void move_models(const FrameMove& f) {
    glm::mat4 shift(1.0f);
    shift[3] = glm::vec4(f.by, 1.0f);
    for (SceneMesh& m : scene_models) {
        if (!m.model) continue;
        glm::vec3 lo, hi;
        model_world_bounds(m, lo, hi);
        if (!(hi.x >= lo.x) || !f.moves((lo + hi) * 0.5f)) continue;
        // The base transform alone: the user's move, turn and scale about
        // the pivot keep their values, and the model moves as a whole.
        m.baseXf = shift * m.baseXf;
    }
}

void move_items(const FrameMove& f) {
    for (MeasResult& m : measurements) {
        const glm::vec3 at = m.pts.empty() ? m.center : m.pts.front();
        if (!f.moves(at)) continue;
        for (glm::vec3& p : m.pts) p = f.moved(p);
        m.center = f.moved(m.center);
    }
    for (SceneCamera& c : scene_cameras) {
        if (!f.moves(c.pos)) continue;
        c.pos = f.moved(c.pos);
        c.target = f.moved(c.target);
    }
    for (SceneSound& s : scene_sounds) f.point(s.pos);
    for (SceneSpline& s : splines) {
        if (s.pts.empty() || !f.moves(s.pts.front())) continue;
        f.points(s.pts);
        s.pathHash = 0;  // sampled again at the next update
    }
    for (SpotLight& l : spotlights) {
        if (!f.moves(l.pos)) continue;
        l.pos = f.moved(l.pos);
        l.aim = f.moved(l.aim);
    }
    for (DigitizeFeature& d : digitize_paths) f.points(d.pts);
    f.points(digitize_points);
    f.points(measure_points);
    f.point(crop_cyl_center);
}

void move_views_and_issues(const FrameMove& f) {
    for (SavedView& v : saved_views) move_view(f, v);
    move_section(f, section_state);
    for (ReviewIssue& i : review_issues) {
        f.point(i.pos);
        move_view(f, i.view);
        for (IssueComment& c : i.comments)
            if (c.hasView) move_view(f, c.view);
    }
    move_view(f, pending_comment_view);
    for (Procedure& p : procedures)
        for (ProcedureStep& s : p.steps)
            if (s.cam) f.point(s.camTarget);
}

void move_camera(const FrameMove& f) {
    ViewportCamera& cam = main_camera;
    if (!f.moves(cam.target)) return;
    cam.target = f.moved(cam.target);
    cam.eye = f.moved(cam.eye);
}

}  // namespace

void move_scene_to_origin(const glm::dvec3& from, const glm::dvec3& to) {
    if (from == to) return;
    const FrameMove f{from, to, glm::vec3(from - to)};
    move_models(f);
    move_items(f);
    move_views_and_issues(f);
    move_camera(f);
}
