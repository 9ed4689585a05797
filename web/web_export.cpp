/*
 * Turns the open scene into a WebPage in memory and then into one HTML file. Both export functions
 * end in export_shared_web_page, which has build_web_page fill the page from the scene's globals
 * and page_export_options, writes it and sums it up in a line. Moving-part groups are collected
 * before the meshes, since a mesh is tagged with its group's number while its vertices are baked
 * into world space. Splats, meshes and textures are appended to the page's arrays, so a build
 * needs an empty page.
 */
#include "web/web_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include <stb/stb_image_write.h>

#include "analysis/digitize.h"
#include "document/document.h"
#include "platform/log.h"
#include "platform/local_time.h"
#include "present/saved_views.h"
#include "present/viewport_edit.h"
#include "render/camera.h"
#include "render/thumbnail_block.h"
#include "review/records.h"
#include "scene/references.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "web/page_assets.h"
#include "web/page_measures.h"
#include "media/procedures.h"
#include "scene/items.h"
#include "web/page_training.h"
#include "web/page_writer.h"
#include "web/web.h"

PageExportOptions page_export_options;

namespace {

std::array<float, 3> arr(const glm::vec3& v) { return {v.x, v.y, v.z}; }

uint8_t unit_byte(float c) { return static_cast<uint8_t>(std::floor(255.0f * std::clamp(c, 0.0f, 1.0f) + 0.5f)); }

// Expects a component of a unit vector, since nothing is clamped here: -1 to 1 becomes -127 to
// 127.
int8_t normal_byte(float c) { return static_cast<int8_t>(std::lround(127.0f * c)); }

}  // namespace

PageSplatSelection select_page_splats(const std::vector<SplatRecord>& store, const PointMask& mask,
                                      int32_t max_splats) {
    PageSplatSelection s;
    s.kept.reserve(store.size());
    for (size_t i = 0; i < store.size(); ++i)
        if (!mask.test(i) && store[i].opacity > 1.0f / 255.0f) s.kept.push_back(static_cast<uint32_t>(i));
    s.candidates = s.kept.size();
    // The floor also keeps a negative limit from turning into a huge size_t: -5 gives 1000.
    const size_t keep = max_splats <= 1000 ? 1000 : static_cast<size_t>(max_splats);
    if (s.kept.size() > keep) {
        auto greater = [&](uint32_t a, uint32_t b) { return splat_importance_greater(store, a, b); };
        // A partial ordering is enough to find the top group: with 1500 candidates and a limit of
        // 1200, the 300 least important end up behind the first 1200, with neither side sorted.
        std::nth_element(s.kept.begin(), s.kept.begin() + static_cast<std::ptrdiff_t>(keep), s.kept.end(), greater);
        s.kept.resize(keep);
        s.kept.shrink_to_fit();
        // nth_element scrambled the indices; this restores the store order callers are promised.
        std::sort(s.kept.begin(), s.kept.end());
    }
    return s;
}

// Writes behind splats already in the page. Each splat takes 3 positions, 3 scales, 4 rotation
// bytes and 4 colour bytes, and base is derived from the positions alone, so the four arrays must
// hold the same number of splats. Indices in kept are not checked against the store.
void encode_page_splats(const std::vector<SplatRecord>& store, const std::vector<uint32_t>& kept, WebPage& page) {
    const size_t base = page.splatPositions.size() / 3;
    page.splatPositions.resize((base + kept.size()) * 3);
    page.splatScales.resize((base + kept.size()) * 3);
    page.splatRotations.resize((base + kept.size()) * 4);
    page.splatColours.resize((base + kept.size()) * 4);
    for (size_t k = 0; k < kept.size(); ++k) {
        const SplatRecord& r = store[kept[k]];
        const size_t i = base + k;
        for (int a = 0; a < 3; ++a) {
            page.splatPositions[3 * i + a] = r.position[a];
            // Scales are stored as log2 in steps of 1/1024: 1 becomes 0, 2 becomes 1024 and 0.5
            // becomes -1024. The floor of 1e-9 keeps a zero scale from giving minus infinity and
            // lands at -30615; 1e30 would give about 102000 and is clamped to 32767.
            const double v = std::round(std::log2(std::max(1e-9, static_cast<double>(r.scale[a]))) * 1024.0);
            page.splatScales[3 * i + a] = static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
        }
        glm::vec4 q = r.rotation;
        const float len = glm::length(q);
        // A zero quaternion cannot be normalised, so (0, 0, 0, 1) takes its place.
        q = len > 0.0f ? q / len : glm::vec4(0, 0, 0, 1);
        for (int a = 0; a < 4; ++a)
            page.splatRotations[4 * i + a] = static_cast<uint8_t>(std::clamp(std::lround(127.5f * q[a] + 127.5f), 0L, 255L));
        // A colour of 0 is mid grey, 128; 1 gives 0.782 and so 199, and values far outside clamp
        // to 0 or 255.
        for (int c = 0; c < 3; ++c) page.splatColours[4 * i + c] = unit_byte(0.5f + 0.2820948f * r.color[c]);
        page.splatColours[4 * i + 3] = unit_byte(r.opacity);
    }
}

WebPageTexture encode_page_texture(const MeshImage& source) {
    int w = source.width, h = source.height;
    std::vector<uint8_t> px = source.pixels;
    // Stops as well once a side is down to 1, so a 4096 x 1 image keeps its width. An odd side
    // loses its last row or column: 2050 x 4 becomes 1025 x 2, then 512 x 1.
    while (std::max(w, h) > 1024 && w >= 2 && h >= 2) {
        const int nw = w / 2, nh = h / 2;
        std::vector<uint8_t> half(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 4);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](int xx, int yy) { return px[(static_cast<size_t>(yy) * static_cast<size_t>(w) + static_cast<size_t>(xx)) * 4 + static_cast<size_t>(c)]; };
                    const unsigned sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                    half[(static_cast<size_t>(y) * static_cast<size_t>(nw) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)] = static_cast<uint8_t>((sum + 2) / 4);
                }
        px.swap(half);
        w = nw, h = nh;
    }
    bool alpha = false;
    // Judged on the shrunken pixels: one alpha of 240 among three of 255 averages to 251 and no
    // longer asks for PNG.
    for (size_t i = 3; i < px.size(); i += 4)
        if (px[i] < 250) {
            alpha = true;
            break;
        }
    WebPageTexture t;
    if (alpha) {
        t.mime = "image/png";
        stbi_write_png_to_func(append_to_byte_vector, &t.data, w, h, 4, px.data(), w * 4);
    } else {
        t.mime = "image/jpeg";
        stbi_write_jpg_to_func(append_to_byte_vector, &t.data, w, h, 4, px.data(), 88);
    }
    return t;
}

// Bakes each node's placement into its vertices and merges a model's primitives by group and
// material, so one mesh can hold many nodes and needs no transform of its own.
uint64_t add_page_meshes(WebPage& page, bool textures, const PageGroupMap& groups) {
    uint64_t triangles = 0;
    for (size_t mi = 0; mi < scene_models.size(); ++mi) {
        const SceneMesh& model = scene_models[mi];
        if (!model.model) continue;
        const MeshModel& mm = *model.model;
        std::map<std::pair<int32_t, int32_t>, size_t> mesh_of_material;  // (group, material), this model's only
        // An image index means something only within its model; the map has each image encoded
        // once, however many meshes use it.
        std::map<int32_t, int32_t> page_texture_of_image;
        const glm::mat4 world = model_world_matrix(model);
        for (size_t k = 0; k < mm.nodes.size(); ++k) {
            // The key is the model's place in scene_models and the node's place in the model, so
            // skipped models and nodes must still be counted.
            const auto grouped = groups.find(PageGroupKey{int32_t(mi), int32_t(k)});
            const int32_t group = grouped == groups.end() ? -1 : grouped->second;
            const bool shown = node_export_visible(model, k);
            if (group < 0 && !shown) continue;
            const MeshNode& node = mm.nodes[k];
            if (node.group < 0 || static_cast<size_t>(node.group) >= mm.groupPrimitives.size()) continue;
            const glm::mat4 edit = k < model.instanceMatrix.size() ? model.instanceMatrix[k] : glm::mat4(1.0f);
            // Read from the right: the node's own matrix, then its instance matrix, then the
            // model's placement. A node past the end of instanceMatrix gets the identity.
            const glm::mat4 M = world * edit * node.matrix;
            const glm::mat3 M3(M);
            // The inverse transpose keeps normals square to their faces when the scale differs
            // between axes.
            const glm::mat3 N = glm::transpose(glm::inverse(M3));
            const bool mirrored = glm::determinant(M3) < 0.0f;
            for (int32_t pi : mm.groupPrimitives[static_cast<size_t>(node.group)]) {
                if (pi < 0 || static_cast<size_t>(pi) >= mm.primitives.size()) continue;
                const MeshPrimitive& prim = mm.primitives[static_cast<size_t>(pi)];
                if (prim.indices.size() < 3) continue;
                const int32_t m = prim.material;
                const bool valid_material = m >= 0 && static_cast<size_t>(m) < mm.materials.size();
                auto found = mesh_of_material.find({group, m});
                if (found == mesh_of_material.end()) {
                    WebPageMesh mesh;
                    if (valid_material) {
                        const MeshMaterial& mat = mm.materials[static_cast<size_t>(m)];
                        mesh.colour = {mat.baseColor.r, mat.baseColor.g, mat.baseColor.b, mat.baseColor.a};
                        const int32_t img = mat.texture;
                        if (textures && img >= 0 && static_cast<size_t>(img) < mm.images.size() &&
                            !mm.images[static_cast<size_t>(img)].pixels.empty()) {
                            auto t = page_texture_of_image.find(img);
                            if (t == page_texture_of_image.end()) {
                                page.textures.push_back(encode_page_texture(mm.images[static_cast<size_t>(img)]));
                                t = page_texture_of_image.emplace(img, static_cast<int32_t>(page.textures.size() - 1)).first;
                            }
                            mesh.texture = t->second;
                        }
                    }
                    mesh.colour[3] *= model.opacity;
                    mesh.group = group;
                    mesh.hidden = !shown;  // a group is one node, so all its meshes agree
                    page.meshes.push_back(std::move(mesh));
                    found = mesh_of_material.emplace(std::make_pair(group, m), page.meshes.size() - 1).first;
                }
                // Looked up only after the push_back above, which may move the meshes and would
                // leave an earlier reference dangling.
                WebPageMesh& mesh = page.meshes[found->second];
                const size_t vertices = prim.positions.size();
                // Vertices already in the mesh, read before this primitive adds its own: after one
                // triangle it is 3, so indices 0, 1, 2 become 3, 4, 5.
                const uint32_t base = static_cast<uint32_t>(mesh.positions.size() / 3);
                std::vector<glm::vec3> normals;
                // Without one normal per vertex they are summed from the faces. The cross
                // product's length is twice the triangle's area, so larger faces weigh more; the
                // length is taken out when the normal is written.
                if (prim.normals.size() == vertices) {
                    normals = prim.normals;
                } else {
                    normals.assign(vertices, glm::vec3(0.0f));
                    for (size_t t = 0; t + 2 < prim.indices.size(); t += 3) {
                        const uint32_t a = prim.indices[t], b = prim.indices[t + 1], c = prim.indices[t + 2];
                        if (a >= vertices || b >= vertices || c >= vertices) continue;
                        const glm::vec3 n = glm::cross(prim.positions[b] - prim.positions[a], prim.positions[c] - prim.positions[a]);
                        normals[a] += n, normals[b] += n, normals[c] += n;
                    }
                }
                // Primitives in a mesh share its texture, so either all of them add uvs or none
                // does. A vertex without a texcoord starts from (0, 0), which keeps two values per
                // vertex.
                if (mesh.texture >= 0) {
                    const glm::mat3 t = valid_material ? mm.materials[static_cast<size_t>(m)].uvTransform : glm::mat3(1.0f);
                    for (size_t v = 0; v < vertices; ++v) {
                        const glm::vec2 uv = v < prim.texcoords.size() ? prim.texcoords[v] : glm::vec2(0.0f);
                        mesh.uvs.push_back(t[0][0] * uv.x + t[1][0] * uv.y + t[2][0]);
                        mesh.uvs.push_back(t[0][1] * uv.x + t[1][1] * uv.y + t[2][1]);
                    }
                }
                for (size_t v = 0; v < vertices; ++v) {
                    const glm::vec4 p = M * glm::vec4(prim.positions[v], 1.0f);
                    mesh.positions.insert(mesh.positions.end(), {p.x, p.y, p.z});
                    glm::vec3 n = N * normals[v];
                    const float len = glm::length(n);
                    // A vertex no face touched, or whose faces cancel out, has no direction; it
                    // gets +Z rather than a division by zero.
                    if (len > 0.0f) {
                        n /= len;
                        mesh.normals.insert(mesh.normals.end(), {normal_byte(n.x), normal_byte(n.y), normal_byte(n.z)});
                    } else {
                        mesh.normals.insert(mesh.normals.end(), {int8_t(0), int8_t(0), int8_t(127)});
                    }
                }
                const size_t whole = prim.indices.size() / 3 * 3;
                for (size_t t = 0; t < whole; t += 3) {
                    const uint32_t a = base + prim.indices[t], b = base + prim.indices[t + 1], c = base + prim.indices[t + 2];
                    // A mirror turns the winding around; swapping two corners keeps the front side
                    // in front.
                    if (mirrored) mesh.indices.insert(mesh.indices.end(), {a, c, b});
                    else mesh.indices.insert(mesh.indices.end(), {a, b, c});
                }
                triangles += prim.indices.size() / 3;
            }
        }
    }
    return triangles;
}

std::string page_title(const std::string& scene, const std::string& scan) {
    namespace fs = std::filesystem;
    if (!scene.empty()) return fs::u8path(scene).stem().string();
    if (!scan.empty()) return fs::u8path(scan).stem().string();
    return "KORVAN scene";
}

// The order matters: explodes and callouts first put their parts into groups, then one of the two
// branches below works through that set with map, and just then can the texts be written against
// map.
void add_page_groups(WebPage& page, PageGroupMap& map) {
    const PageExportOptions& o = page_export_options;
    PageGroupSet groups;
    std::vector<WebPageExplode> page_explodes;
    std::vector<WebPageCallout> page_callouts;
    if (o.explodes) {
        if (!explodes.empty()) page_explodes = collect_page_explodes(groups);
        page_callouts = collect_page_callouts(groups);
    }
    if (o.training && !procedures.empty()) page.training = web_training_json(groups, map).dump();
    else number_page_groups(groups, map);
    page.explodes = page_explodes_text(page_explodes, map);
    page.callouts = page_callouts_text(page_callouts, map);
}

namespace {

// An issue as the page shows it: its texts, the comments people wrote
// (not the program's own notes), what it is on, its pin and its view.
WebPageIssue issue_to_page(const ReviewIssue& issue) {
    WebPageIssue w;
    w.number = issue.number;
    w.status = issue.status;
    w.priority = issue.priority;
    w.title = issue.title;
    for (const IssueComment& c : issue.comments) {
        if (c.system) continue;
        // The blank line goes between comments only; a skipped one leaves no gap.
        if (!w.comment.empty()) w.comment += "\n\n";
        w.comment += c.body;
    }
    w.author = issue.author;
    w.date = issue.date;
    w.on = ref_display_name(issue.anchor.kind, issue.anchor.object, issue.anchor.inst);
    w.pos = arr(issue.pos);
    if (issue.view.thumbnail) w.shot = encode_png_base64(*issue.view.thumbnail);
    w.view.name = issue.view.name;
    w.view.target = arr(issue.view.target);
    w.view.dir = arr(issue.view.direction);
    w.view.up = arr(issue.view.up);
    w.view.dist = issue.view.distance;
    return w;
}

}  // namespace

// Needs a fresh page and zeroed counts: lists are appended to, and a part that is switched off
// leaves its counts as they were.
void build_web_page(WebPage& page, PageExportCounts& counts) {
    const PageExportOptions& o = page_export_options;
    page.title = page_title(scene_path, scan_name);
    page.subtitle = local_time_text("%Y-%m-%d %H:%M");
    page.origin = {scene_origin.x, scene_origin.y, scene_origin.z};
    page.fov = main_camera.fov_y * 57.29578f;
    page.metresPerUnit = metres_per_unit;
    page.logo = base64_encode(reinterpret_cast<const uint8_t*>(page_logo_png.data()), page_logo_png.size());
    page.camera.target = arr(main_camera.target);
    page.camera.dir = arr(main_camera.direction);
    page.camera.up = arr(main_camera.up);
    page.camera.dist = main_camera.distance;

    if (o.cad) {
        PageGroupMap groups;
        // add_page_meshes looks each node up in groups, so the map must be filled first. With CAD
        // off, explodes, callouts and training stay out as well.
        add_page_groups(page, groups);
        counts.triangles = add_page_meshes(page, o.textures, groups);
    }

    if (o.scan && !scene_splats.splats.empty()) {
        const PageSplatSelection s = select_page_splats(scene_splats.splats, active_point_mask(), o.max_splats);
        counts.candidates = s.candidates;
        counts.kept_splats = s.kept.size();
        encode_page_splats(scene_splats.splats, s.kept, page);
    }

    for (const SavedView& v : saved_views) {
        WebPageView w;
        w.name = v.name;
        if (v.thumbnail) w.thumb = encode_png_base64(*v.thumbnail);
        w.target = arr(v.target);
        w.dir = arr(v.direction);
        w.up = arr(v.up);
        w.dist = v.distance;
        page.views.push_back(std::move(w));
    }

    if (o.issues)
        for (const ReviewIssue& issue : review_issues) page.issues.push_back(issue_to_page(issue));

    if (o.measurements) {
        for (const MeasResult& m : measurements)
            if (!m.pts.empty() || m.radius > 0.0f) page.measures.push_back(measure_to_page(m));
        for (const DigitizeFeature& d : digitize_paths) {
            if (!d.visible || d.pts.empty()) continue;
            WebPageMeasure w;
            w.label = d.name;
            for (const glm::vec3& p : d.pts) w.pts.push_back(arr(p));
            // Closing takes three points; with two the closing line would run back over the first.
            w.closed = d.closed && d.pts.size() >= 3;
            w.colour = {130.0f / 255.0f, 1.0f, 130.0f / 255.0f};
            page.measures.push_back(std::move(w));
        }
    }
}

std::string page_summary(uint64_t file_bytes, const PageExportCounts& c, size_t views, size_t issues) {
    // Room for the worst case: five 20-digit counts, 16 characters of size and 45 of fixed text
    // make 161.
    char text[200];
    std::snprintf(text, sizeof text, "%.1f MB: %zu of %zu splats, %llu triangles, %zu views, %zu issues",
                  static_cast<double>(file_bytes) / 1048576.0, c.kept_splats, c.candidates,
                  static_cast<unsigned long long>(c.triangles), views, issues);
    return text;
}

bool export_web_page(const std::string& path, std::string& message) { return export_shared_web_page(path, "", message); }

bool export_shared_web_page(const std::string& path, const std::string& share_token, std::string& message) {
    WebPage page;
    PageExportCounts counts;
    // Building comes before any writing, so a throw here leaves a file already at path as it was.
    try {
        build_web_page(page, counts);
    } catch (const std::exception& e) {
        message = std::string("the page could not be built: ") + e.what();
        return false;
    }
    page.shareToken = share_token;
    // Counted now, because page is moved into the writer right after.
    const size_t views = page.views.size(), issues = page.issues.size();
    if (!write_web_page_html(path, std::move(page), message)) return false;
    std::error_code ec;
    // A size that cannot be read does not fail an export already written; the summary then says
    // 0.0 MB.
    const auto bytes = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    message = page_summary(ec ? 0 : bytes, counts, views, issues);
    log_line("[web] wrote " + path + " (" + message + ")");
    return true;
}
