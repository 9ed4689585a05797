// The self-tests of primitives, antialiasing, bounding boxes, copies and
// detach (self_test_models.h).

#include "app/self_test_models.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/self_test.h"
#include "app/self_test_text.h"
#include "app/ui/primitives.h"
#include "document/document.h"
#include "document/json_forms.h"
#include "edit/edit.h"
#include "platform/json_read.h"
#include "platform/json_members.h"
#include "platform/log.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/scene_pass.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/selection_box.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "scene/ui/hierarchy_panel.h"
#include "scene/ui/part_tree_actions.h"
#include "scene/undo.h"

using nlohmann::json;

namespace {

template <class... T>
std::string text(const T&... parts) {
    return self_test_text(parts...);
}

// The document as JSON; an empty document when the file is missing or no JSON.
json read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file and unreadable JSON both end as an empty object, so the callers find no
    // entries in it and their round trip check fails without a separate error path.
    if (!in) return json::object();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json doc;
    std::string error;
    if (!read_json_text(text, path, doc, error)) return json::object();
    return doc;
}

// An empty folder gives an empty path, which save_copy refuses. A run without a temporary folder
// therefore reports a failed save instead of leaving files behind.
std::string folder_file(const std::string& folder, const char* name) {
    return folder.empty() ? std::string() : (std::filesystem::path(folder) / name).string();
}

// A save into an empty folder fails without trying: the file would land in
// the working directory.
bool save_copy(const std::string& path) { return !path.empty() && save_scene_file(path, true); }

// The model's computed bounds in model space: the edited tree's, else the
// geometry's.
void computed_local_bounds(const SceneMesh& m, glm::vec3& lo, glm::vec3& hi) {
    // The bounding box override is not looked at here, so the bbox test can build its override
    // from the plain geometry. A model with neither source of bounds gives a zero box at the
    // origin.
    lo = hi = glm::vec3(0.0f);
    if (m.boundsValid) {
        lo = m.boundsMin;
        hi = m.boundsMax;
    } else if (m.model) {
        lo = m.model->boundsMin;
        hi = m.model->boundsMax;
    }
}

// An index outside either array counts as not drawn. The -1 that mesh_node_of returns for a group
// can therefore be passed in without a check.
bool mesh_node_drawn(const SceneMesh& m, int32_t k) {
    return m.model && k >= 0 && size_t(k) < m.model->nodes.size() && size_t(k) < m.instanceHidden.size() &&
           m.instanceHidden[size_t(k)] == 0;
}

int32_t drawn_count(const SceneMesh& m) {
    int32_t n = 0;
    for (int32_t k = 0; m.model && k < int32_t(m.model->nodes.size()); ++k) n += mesh_node_drawn(m, k) ? 1 : 0;
    return n;
}

// Translates a part tree index into a mesh node index. The two numberings differ, because groups
// take a tree index without having a mesh node; they give -1, as does an index out of range.
int32_t mesh_node_of(const SceneMesh& m, int32_t node) {
    return node >= 0 && size_t(node) < m.hierarchy.size() ? m.hierarchy[size_t(node)].instance : -1;
}

// Top-level folder (parent -1) or a folder inside another, recorded for undo.
int32_t add_folder(const std::string& name, int32_t parent) {
    push_undo_folders();
    scene_folders.push_back(SceneFolder{name, parent});
    scene_modified = true;
    // The index of the new entry serves both as the parent of a nested folder and as the folder
    // field of a model or layer.
    return int32_t(scene_folders.size()) - 1;
}

}  // namespace

// ============================================================================
// The run's folder
// ============================================================================

std::string self_test_run_folder() {
    static std::string folder;
    // The outcome of the first call is kept, success or failure. After a failure the later calls
    // return the empty string at once, so the reason is logged a single time.
    static bool tried = false;
    if (tried) return folder;
    tried = true;
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        log_line("[selftest] no temporary folder for the self-tests' files: " + ec.message() +
                 "; set TMPDIR to a writable folder");
        return folder;
    }
    // mkdtemp writes the unique suffix over the six X characters in this buffer and creates the
    // folder. The string must therefore be writable, and it holds the real path afterwards.
    std::string pattern = (temp / "korvan-selftest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        log_line("[selftest] cannot make a folder for the self-tests' files in " + temp.string() + ": " +
                 std::strerror(errno) + "; set TMPDIR to a writable folder");
        return folder;
    }
    folder = pattern;
    return folder;
}

// ============================================================================
// --primitive-test
// ============================================================================

std::vector<std::string> primitive_test_lines(const std::string& folder) {
    std::vector<std::string> lines;
    // Models from this index on are the ones added here; what the scene held before is left out of
    // the bounds check and the name search.
    const size_t m0 = scene_models.size();
    for (const char* kind : {"box", "cylinder", "sphere", "cone", "plane"}) add_primitive(kind);
    const bool five_added = scene_models.size() == m0 + 5;

    bool all_good = true;
    for (size_t i = m0; i < scene_models.size(); ++i) {
        const SceneMesh& m = scene_models[i];
        const uint64_t triangles = m.model ? m.model->triangleCount : 0;
        // Equal minimum and maximum are accepted, so a flat shape such as a plane passes, while
        // inverted bounds or a mesh without triangles are marked BAD.
        const bool good = m.model && triangles > 0 && m.model->boundsMin.x <= m.model->boundsMax.x &&
                          m.model->boundsMin.y <= m.model->boundsMax.y && m.model->boundsMin.z <= m.model->boundsMax.z;
        all_good = all_good && good;
        lines.push_back(text("[primitive] ", m.primitive, " '", m.name, "': ", triangles, " triangles",
                             good ? "" : "  BAD"));
    }

    const std::string path = folder_file(folder, "korvan_primitive_test.korvan");
    const bool saved = save_copy(path);
    const json doc = read_json_file(path);
    const json& meshes = json_members::member(doc, "meshes");
    int entries = 0;
    bool all_match = true;
    if (meshes.is_array())
        for (const json& e : meshes) {
            const json& primitive = json_members::member(e, "primitive");
            // Models saved without a primitive object are not counted and do not affect the
            // verdict.
            if (!primitive.is_object()) continue;
            ++entries;
            const json& kind_value = json_members::member(primitive, "kind");
            const std::string kind = kind_value.is_string() ? kind_value.get<std::string>() : std::string();
            const json& name_value = json_members::member(e, "name");
            const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string("?");
            const SceneMesh* found = nullptr;
            // The saved entry is tied to its model by name. If two of the added models shared a
            // name, the later one would be used; without a match found stays null and the entry
            // fails.
            for (size_t i = m0; i < scene_models.size(); ++i)
                if (scene_models[i].name == name) found = &scene_models[i];
            const json& sides_value = json_members::member(primitive, "sides");
            const int32_t sides = sides_value.is_number() ? sides_value.get<int32_t>() : 0;
            const glm::vec3 params =
                vec3_from_json_or(json_members::member(primitive, "params"), glm::vec3(0.0f));
            // Builds a fresh mesh from nothing but the saved values, which shows that the file
            // alone can restore the shape. With no builder installed the result is null and counts
            // as a mismatch.
            const std::shared_ptr<MeshModel> rebuilt =
                primitive_builder ? primitive_builder(kind, params, sides, "rt") : nullptr;
            // A match means equal triangle counts; vertex positions are not compared.
            const bool match = found && found->model && rebuilt &&
                               rebuilt->triangleCount == found->model->triangleCount;
            all_match = all_match && match;
            lines.push_back(text("[primitive] saved '", name, "' kind ", kind, ", rebuilt from JSON ",
                                 match ? "matches" : "DOES NOT MATCH"));
        }
    // entries counts the primitives of the whole saved scene, so the test expects a scene that
    // held none before. With two already present the count would be 7 and the verdict FAILED.
    const bool ok = five_added && all_good && saved && all_match && entries == 5;
    lines.push_back(text("[primitive] ", ok ? "OK" : "FAILED", " (", entries, " round-tripped)"));
    return lines;
}

// ============================================================================
// --aa-test
// ============================================================================

int hard_edge_steps(const std::vector<unsigned char>& rgba, int width, int height) {
    // Nine rows are the least that reach the first sampled row, 8, and two columns the least that
    // form a pair. A buffer too short for the stated size gives 0 instead of being read past its
    // end.
    if (height < 9 || width < 2 || rgba.size() < size_t(width) * size_t(height) * 4) return 0;
    int steps = 0;
    // Samples every third row. An image 600 high gives rows 8, 11, ... 599, which is 198 rows, and
    // a width of 800 gives 799 neighbour pairs in each.
    for (int y = 8; y < height; y += 3) {
        const unsigned char* row = rgba.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x + 1 < width; ++x) {
            const unsigned char* a = row + size_t(x) * 4;
            const unsigned char* b = a + 4;
            // The sum over red, green and blue runs from 0 to 765; alpha is left out.
            const int d = std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) +
                          std::abs(int(a[2]) - int(b[2]));
            // A jump of 200 between two neighbours counts as one hard step. If smoothing puts a
            // halfway pixel between them, it becomes two jumps of 100 and neither counts, which is
            // why the number falls with antialiasing.
            if (d >= 151) ++steps;
        }
    }
    return steps;
}

// Draws the same view twice, once at 800 x 600 and once at double size scaled down, and compares
// their hard steps. It needs a current OpenGL context. Pose and selection are set once before both
// draws, so the resolution is what differs between them.
std::vector<std::string> aa_test_lines() {
    if (scene_models.empty()) add_primitive("box");
    set_camera_pose(glm::vec3(0.0f), look_rotation(glm::normalize(glm::vec3(1.0f, 0.6f, -0.35f)), {0, 0, 1}), 4.0f);
    clear_selection();

    const int w = 800, h = 600;
    GlFunctionTable& gl = gl_functions;
    GLuint framebuffer = 0, color = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glGenRenderbuffers(1, &color);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, color);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);

    std::vector<unsigned char> plain(size_t(w) * h * 4, 0), supersampled(size_t(w) * h * 4, 0);
    draw_scene(w, h, false);
    // Binds the target again so that the read does not depend on which framebuffer draw_scene left
    // bound.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // With alignment 1 the rows are packed without padding, 800 x 4 = 3200 bytes each, which is
    // the row length hard_edge_steps assumes.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, plain.data());

    if (ensure_offscreen_target(std::max(1, 2 * w), std::max(1, 2 * h))) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, offscreen_target.framebuffer);
        draw_scene(2 * w, 2 * h, false);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreen_target.framebuffer);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        // At exactly 2:1 each output pixel centre lies on the corner shared by four source pixels,
        // so linear filtering averages a 2 x 2 block with equal weights. Another ratio would
        // weight them unevenly.
        gl.glBlitFramebuffer(0, 0, 2 * w, 2 * h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, supersampled.data());
    } else {
        // No supersampled frame: the same image twice, which shows no softening.
        supersampled = plain;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glDeleteRenderbuffers(1, &color);

    const int off = hard_edge_steps(plain, w, h), high = hard_edge_steps(supersampled, w, h);
    // The plain frame must show at least one hard step; otherwise an empty picture, with 0 steps
    // in both images, could pass for a softened one.
    const bool ok = off > 0 && high < off;
    return {text("[aa] hard edge steps: off ", off, ", high ", high, " (",
                 ok ? "OK, softened by AA" : "FAILED, no measurable softening", ")")};
}

// ============================================================================
// --bbox-test
// ============================================================================

std::vector<std::string> bbox_test_lines(const std::string& folder) {
    if (scene_models.empty()) add_primitive("box");
    std::vector<std::string> lines;
    if (scene_models.empty()) {
        // Not even a box could be built: nothing to check the override on.
        lines.push_back("[bbox] no model to put an override on");
        lines.push_back("[bbox] FAILED");
        return lines;
    }
    // selection_box further down works on the current selection, so model 0 has to be selected
    // before it is called.
    select_only(ItemKind::model, 0, -1);
    glm::vec3 b0_min, b0_max;
    model_world_bounds(scene_models[0], b0_min, b0_max);

    glm::vec3 lo, hi;
    computed_local_bounds(scene_models[0], lo, hi);
    {
        SceneMesh& m = scene_models[0];
        m.bboxOverrideOn = true;
        // The override is given in model space and reaches 50 units past the computed box on each
        // side. Computed bounds of -1 to 1 become -51 to 51.
        m.bboxLo = lo - glm::vec3(50.0f);
        m.bboxHi = hi + glm::vec3(50.0f);
        scene_modified = true;
        // The cached scene bounds have to be refreshed after the override is switched, here and
        // again when it is turned off.
        update_scene_bounds_cache();
    }
    glm::vec3 b1_min, b1_max;
    model_world_bounds(scene_models[0], b1_min, b1_max);
    // Asks for a margin of just 1 although 50 were added, because the model's own scale also acts
    // on the way to world space: at scale 0.1 the 50 units become 5.
    const bool wider = glm::all(glm::lessThan(b1_min, b0_min - glm::vec3(1.0f))) &&
                       glm::all(glm::greaterThan(b1_max, b0_max + glm::vec3(1.0f)));
    lines.push_back(text("[bbox] world bounds with override: ", wider ? "OK, wider than computed" : "FAILED"));

    glm::vec3 s_min, s_max;
    glm::mat3 rotation;
    const bool boxed = selection_box(s_min, s_max, rotation);
    // At scale 1 the size grows by 100 along each axis, 50 on either side, so asking for more than
    // 50 leaves room to spare.
    const bool inspector = boxed && glm::all(glm::greaterThan(s_max - s_min, (b0_max - b0_min) + glm::vec3(50.0f)));
    lines.push_back(text("[bbox] Inspector Size with override: ", inspector ? "OK, reflects it" : "FAILED"));

    const std::string path = folder_file(folder, "korvan_bbox_test.korvan");
    bool round_trip = false;
    // The scene is saved while the override is still on, since the loop below looks for its entry
    // in the file. Turning it off has to come after this.
    if (save_copy(path)) {
        const json doc = read_json_file(path);
        const json& meshes = json_members::member(doc, "meshes");
        if (meshes.is_array())
            for (const json& e : meshes) {
                const json& box = json_members::member(e, "bboxOverride");
                if (!box.is_object()) continue;
                const glm::vec3 saved_lo = vec3_from_json_or(json_members::member(box, "lo"), glm::vec3(0.0f));
                const glm::vec3 saved_hi = vec3_from_json_or(json_members::member(box, "hi"), glm::vec3(0.0f));
                const SceneMesh& m = scene_models[0];
                // Each entry with an override is compared with model 0 and the last one decides,
                // so model 0 is expected to be the only model carrying one. With no such entry
                // round_trip stays false.
                round_trip = glm::distance(saved_lo, m.bboxLo) < 0.0001f && glm::distance(saved_hi, m.bboxHi) < 0.0001f;
            }
    }
    lines.push_back(text("[bbox] saved scene round trip: ", round_trip ? "OK" : "FAILED"));

    // Only the switch is cleared; the two corners keep their values. The bounds must then return
    // to the computed ones measured at the start.
    scene_models[0].bboxOverrideOn = false;
    update_scene_bounds_cache();
    glm::vec3 b2_min, b2_max;
    model_world_bounds(scene_models[0], b2_min, b2_max);
    const bool restored = glm::distance(b2_min, b0_min) < 0.0001f && glm::distance(b2_max, b0_max) < 0.0001f;
    lines.push_back(
        text("[bbox] world bounds after turning it off: ", restored ? "OK, matches the original" : "FAILED"));
    lines.push_back(text("[bbox] ", wider && inspector && round_trip && restored ? "OK" : "FAILED"));
    return lines;
}

// ============================================================================
// --dup-test
// ============================================================================

std::vector<std::string> dup_test_lines() {
    std::vector<std::string> lines;
    if (scene_models.empty()) return lines;
    int32_t p = -1;
    {
        const SceneMesh& m = scene_models[0];
        // Takes the first tree node that has both a mesh node and a parent, so that the copy has a
        // group to be placed in.
        for (int32_t n = 0; n < int32_t(m.hierarchy.size()) && p < 0; ++n)
            if (mesh_node_of(m, n) >= 0 && m.hierarchy[size_t(n)].parent >= 0) p = n;
    }
    if (p < 0 || !scene_models[0].model) {
        lines.push_back("[dup] model has no part inside a group to copy");
        lines.push_back("[dup] FAIL");
        return lines;
    }
    {
        SceneMesh& m = scene_models[0];
        // A turn of 15 degrees and a shift of 0.2 give the part an edit of its own. Without it, a
        // copy that lost the node's edit could still land on the original.
        m.nodeEdits[size_t(p)].euler = glm::vec3(0.0f, 0.0f, 15.0f);
        m.nodeEdits[size_t(p)].pos = glm::vec3(0.2f, 0.0f, 0.0f);
        update_model_nodes(m);
    }
    // Here m0 counts mesh nodes and n0 tree nodes, both before any copy. A new mesh node appended
    // to the model therefore gets index m0.
    const size_t m0 = scene_models[0].model->nodes.size();
    const size_t n0 = scene_models[0].hierarchy.size();
    const int32_t k = mesh_node_of(scene_models[0], p);

    // 1. The part copy.
    select_only(ItemKind::part, 0, p);
    duplicate_selection();
    bool part_ok = false;
    {
        const SceneMesh& m = scene_models[0];
        // duplicate_selection leaves the copy selected, and that is how its tree node is found. A
        // selection still on p means that no copy was made.
        const bool made = selection.kind == ItemKind::part && selection.object == 0 && selection.node != p &&
                          size_t(selection.node) < m.hierarchy.size();
        const int32_t copy = made ? selection.node : -1;
        glm::mat4 a(1.0f), b(1.0f);
        // 1e9 stands for a placement that could not be compared; it lies far above the tolerance
        // and so fails the check.
        const float error = made && mesh_node_world_matrix(m, k, a) && mesh_node_world_matrix(m, mesh_node_of(m, copy), b)
                                ? absolute_matrix_difference(a, b)
                                : 1e9f;
        const size_t nodes = m.model->nodes.size();
        const bool same_parent = made && m.hierarchy[size_t(copy)].parent == m.hierarchy[size_t(p)].parent;
        lines.push_back(text("[dup] part '", made ? node_name_or_number(m, copy) : std::string(), "' instances ", m0,
                             " -> ", nodes, ", copy off original by ", error, ", same parent ", same_parent ? 1 : 0));
        // The parent comparison appears in the logged line but does not count towards the verdict.
        part_ok = error < 0.0001f && nodes == m0 + 1;
    }

    // 2. Undo takes the part copy away.
    undo();
    bool part_undo_ok = false;
    {
        const SceneMesh& m = scene_models[0];
        // Undo shortens the part tree back to n0 nodes but leaves the mesh node in the model,
        // marked hidden. With 10 mesh nodes at the start, the copy is number 10 and its hidden
        // flag must be set afterwards.
        const bool hidden = m0 < m.instanceHidden.size() && m.instanceHidden[m0] != 0;
        lines.push_back(text("[dup] undo: nodes ", m.hierarchy.size(), " (was ", n0, "), copy hidden ", hidden ? 1 : 0));
        part_undo_ok = m.hierarchy.size() == n0 && hidden;
    }

    // 3. A part copy that stays, then a copy of the whole model.
    select_only(ItemKind::part, 0, p);
    // This copy is kept, so the model copied next also contains a part that was added after
    // loading.
    duplicate_selection();
    const size_t c0 = scene_models.size();
    select_only(ItemKind::model, 0, -1);
    duplicate_selection();
    bool model_ok = false;
    {
        const bool made = scene_models.size() == c0 + 1;
        float error = made ? 0.0f : 1e9f;
        // The reference is taken after the copy was made, because adding a model can move the
        // vector's elements and leave an older reference dangling.
        const SceneMesh& source = scene_models[0];
        if (made) {
            const SceneMesh& copy = scene_models.back();
            for (int32_t i = 0; source.model && i < int32_t(source.model->nodes.size()); ++i) {
                if (!mesh_node_drawn(source, i)) continue;
                glm::mat4 a(1.0f), b(1.0f);
                // Both matrices are asked for with the same index, so the copied model must keep
                // the mesh node numbering of its source.
                const bool both = mesh_node_world_matrix(source, i, a) && mesh_node_world_matrix(copy, i, b);
                error = std::max(error, both ? absolute_matrix_difference(a, b) : 1e9f);
            }
        }
        lines.push_back(text("[dup] model copy '", made ? scene_models.back().name : std::string(), "' off original by ",
                             error));
        model_ok = error < 0.0001f && made;
    }

    // 4. Undo takes the model copy away; a model copy that stays.
    undo();
    lines.push_back(text("[dup] undo: models ", scene_models.size(), " (was ", c0, ")"));
    const bool model_undo_ok = scene_models.size() == c0;
    select_only(ItemKind::model, 0, -1);
    // Copied again after the undo, and this copy stays; as the last model it is the one put into
    // the inner folder in step 6.
    duplicate_selection();

    // 5. A copy of the first layer, and its undo.
    bool cloud_ok = true;
    if (!scene_clouds.empty()) {
        const size_t l0 = scene_clouds.size();
        const size_t s0 = scene_splats.splats.size();
        // The count is read before the copy, as is the size of the splat store that all layers
        // share. With 1000 splats in the store and 300 in the layer, the copy must bring it to
        // 1300 and the undo back to 1000.
        const uint32_t source_count = scene_clouds[0].splatCount;
        select_only(ItemKind::cloud, 0, -1);
        duplicate_selection();
        const bool made = scene_clouds.size() == l0 + 1;
        const uint32_t copy_count = made ? scene_clouds.back().splatCount : 0;
        lines.push_back(text("[dup] cloud copy '", made ? scene_clouds.back().name : std::string(), "' ", copy_count,
                             " splats (original ", source_count, ")"));
        const bool copied = made && copy_count == source_count && scene_splats.splats.size() == s0 + source_count;
        undo();
        lines.push_back(text("[dup] undo: clouds ", scene_clouds.size(), " splats ", scene_splats.splats.size()));
        // cloud_ok starts as true, so a scene without layers passes this part unchecked.
        cloud_ok = copied && scene_clouds.size() == l0 && scene_splats.splats.size() == s0;
    }

    // 6. Folders, for inspection only.
    const int32_t site = add_folder("Site", -1);
    // The second folder lies inside the first, since add_folder returned the index passed here as
    // its parent. Nothing in this step enters the verdict.
    const int32_t inner = add_folder("Folder 1", site);
    scene_models.back().folder = inner;
    if (!scene_clouds.empty()) scene_clouds[0].folder = site;
    lines.push_back(text("[dup] folder 'Site' holds ", items_in_folder(site).size(), " items"));

    clear_selection();
    scene_modified = true;
    const bool ok = part_ok && part_undo_ok && model_ok && model_undo_ok && cloud_ok;
    lines.push_back(std::string("[dup] ") + (ok ? "OK" : "FAIL"));
    return lines;
}

// ============================================================================
// --detach-test
// ============================================================================

namespace {

using PlacementMap = std::map<std::pair<int32_t, int32_t>, glm::mat4>;

// Every drawn mesh node of every model, by (model, mesh node).
PlacementMap drawn_placements() {
    PlacementMap map;
    for (int32_t mi = 0; mi < int32_t(scene_models.size()); ++mi) {
        const SceneMesh& m = scene_models[size_t(mi)];
        for (int32_t k = 0; m.model && k < int32_t(m.model->nodes.size()); ++k) {
            glm::mat4 w;
            // A drawn node whose world matrix cannot be obtained is left out of the map. If it was
            // present before the detach, the comparison then misses it and reports 1e9.
            if (mesh_node_drawn(m, k) && mesh_node_world_matrix(m, k, w)) map[{mi, k}] = w;
        }
    }
    return map;
}

// Detaches the part into folder 0 through the Hierarchy's deferred action.
void detach_into_first_folder(int32_t node) {
    clear_selection();
    // Posting merely queues the action. Running it directly afterwards makes the detach take
    // effect before the caller measures, instead of at some later point.
    post_detach_part(0, node, 0);
    run_deferred_action();
}

}  // namespace

std::vector<std::string> detach_test_lines() {
    std::vector<std::string> lines;
    if (scene_models.empty()) return lines;
    int32_t g = -1, p = -1;
    {
        const SceneMesh& m = scene_models[0];
        // Looks for the first group that has no mesh node, is not at the top of the tree and has a
        // direct child with one. That child is p, the part to detach.
        for (int32_t n = 0; n < int32_t(m.hierarchy.size()) && g < 0; ++n) {
            const ModelTreeNode& node = m.hierarchy[size_t(n)];
            if (mesh_node_of(m, n) >= 0 || node.children.empty() || node.parent < 0) continue;
            for (int32_t c : node.children)
                if (mesh_node_of(m, c) >= 0) {
                    g = n;
                    p = c;
                    break;
                }
        }
    }
    if (g < 0 || !scene_models[0].model) {
        lines.push_back("[detach] model has no group holding a part to detach");
        lines.push_back("[detach] FAIL");
        return lines;
    }
    {
        SceneMesh& m = scene_models[0];
        // Model, group and part each get a transform of their own. The detached part stays in
        // place only if the whole chain is carried over; losing the group's 30 degree turn, for
        // example, would show as a placement change.
        m.trsPos = glm::vec3(1.0f, 2.0f, 0.5f);
        m.trsEuler = glm::vec3(0.0f, 0.0f, 20.0f);
        m.trsScale = 1.1f;
        NodeEdit& ge = m.nodeEdits[size_t(g)];
        ge.euler = glm::vec3(0.0f, 0.0f, 30.0f);
        ge.pos = glm::vec3(0.5f, 0.0f, 0.0f);
        ge.scale = glm::vec3(1.2f);
        m.nodeEdits[size_t(p)].euler = glm::vec3(10.0f, 0.0f, 0.0f);
        update_model_nodes(m);
    }
    const int32_t k = mesh_node_of(scene_models[0], p);

    // Recorded after the edits and before the detach, so the differences measured later come from
    // the detach alone.
    const PlacementMap before = drawn_placements();
    // Makes sure that folder 0 exists. In a scene that already has folders, index 0 is an earlier
    // one and the part goes there.
    add_folder("Detached", -1);
    const size_t models_before = scene_models.size();
    detach_into_first_folder(p);
    const PlacementMap after = drawn_placements();
    const bool made = scene_models.size() == models_before + 1;
    const int32_t added = made ? int32_t(scene_models.size()) - 1 : -1;

    float change = 0.0f;
    for (const auto& [key, matrix] : before) {
        // The detached part is expected in the new model under its old mesh node number, and all
        // other nodes where they were. With one model and k = 3, the entry (0, 3) is looked up as
        // (1, 3). If no model was added the index is -1 and the lookup fails.
        const std::pair<int32_t, int32_t> now = key == std::make_pair(0, k) ? std::make_pair(added, k) : key;
        const auto it = after.find(now);
        change = std::max(change, it == after.end() ? 1e9f : absolute_matrix_difference(matrix, it->second));
    }
    const int32_t new_draws = made ? drawn_count(scene_models.back()) : 0;
    const bool original_draws = mesh_node_drawn(scene_models[0], k);
    // Comparing the placements covers just the nodes drawn before. The equal count also catches
    // extra ones, such as the part drawn in both models at once.
    const bool same_count = before.size() == after.size();
    float box = 0.0f;
    if (made) {
        glm::vec3 lo, hi;
        model_world_bounds(scene_models.back(), lo, hi);
        box = glm::length(hi - lo);
    }
    lines.push_back(text("[detach] '", made ? scene_models.back().name : std::string(), "' in folder ",
                         made ? scene_models.back().folder : -1, ": draws ", new_draws, " part(s), original draws it ",
                         original_draws ? 1 : 0, ", same drawn count ", same_count ? 1 : 0, ", max placement change ",
                         change, ", box ", box, " m"));
    const bool detach_ok = change < 0.001f && new_draws >= 1 && !original_draws && same_count;

    // The folder was recorded as its own undo step earlier, so this single undo has to take back
    // the entire detach: the new model goes and the original part is drawn again.
    undo();
    const bool back = mesh_node_drawn(scene_models[0], k);
    lines.push_back(text("[detach] undo: models ", scene_models.size(), ", original draws it ", back ? 1 : 0));
    const bool undo_ok = scene_models.size() == models_before && back;

    // Detaches once more so that the scene is left with the part in its own model; this second
    // result is not measured.
    detach_into_first_folder(p);
    clear_selection();
    lines.push_back(std::string("[detach] ") + (detach_ok && undo_ok ? "OK" : "FAIL"));
    return lines;
}

// ============================================================================
// The steps in the fixed order
// ============================================================================

void primitive_test_step() {
    // No wait for a model is needed here, as the test adds its own. The option is disarmed before
    // the work starts, so the step is not taken again.
    disarm_self_test("--primitive-test");
    log_lines(primitive_test_lines(self_test_run_folder()));
}

// Draws with OpenGL, so it must be called on the thread where the context is current. An empty
// scene is no obstacle, because the test then adds a box.
void aa_test_step() {
    disarm_self_test("--aa-test");
    log_lines(aa_test_lines());
}

void bbox_test_step() {
    disarm_self_test("--bbox-test");
    log_lines(bbox_test_lines(self_test_run_folder()));
}

void dup_test_step() {
    if (scene_models.empty()) return;  // waits for a CAD model
    // Disarmed after the check above, so that returning early leaves the option armed and the step
    // gets another chance once a model is loaded.
    disarm_self_test("--dup-test");
    log_lines(dup_test_lines());
}

void detach_test_step() {
    // Returns with the option still armed while the scene has no model, as in dup_test_step.
    // Disarming first would drop the test without a logged line.
    if (scene_models.empty()) return;
    disarm_self_test("--detach-test");
    log_lines(detach_test_lines());
}
