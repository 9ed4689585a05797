/*
 * Turns a WebPage into one HTML file in two stages. First build_meta copies the bulk arrays into a
 * single byte payload and describes them, with the rest of the page, in a JSON object;
 * page_meta_text then makes that object fit to sit inside a script element. After that write_page
 * puts template pieces, meta, Base64 payload and 3D library through a replacing file, which takes
 * the target's place at the commit. Meta and payload are complete in memory before the file is
 * opened, and they belong together, since the meta refers to the payload by offset.
 */
#include "web/page_writer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <type_traits>

#include <unistd.h>

#include "render/thumbnail_block.h"
#include "platform/replace_file.h"
#include "platform/work_progress.h"
#include "web/page_assets.h"

using nlohmann::json;

namespace {

json vec3_json(const std::array<float, 3>& v) { return json::array({v[0], v[1], v[2]}); }

// Joins the points into one flat list: {1, 2, 3} and {4, 5, 6} become [1, 2, 3, 4, 5, 6].
json flat_points(const std::vector<std::array<float, 3>>& points) {
    json out = json::array();
    for (const auto& p : points)
        for (float c : p) out.push_back(c);
    return out;
}

// Appends one array; from a page the writer owns, the array is released
// once it is in the payload, so the bulk data is held about once.
template <typename V>
json append_vector(std::vector<uint8_t>& payload, V& values, size_t multiple = 1) {
    using T = typename std::remove_cv_t<V>::value_type;
    size_t bytes = values.size() * sizeof(T);
    // Drops trailing bytes that do not fill a whole multiple: 10 bytes with a multiple of 4 are
    // written as 8.
    bytes -= bytes % multiple;
    json ref = append_payload_array(payload, values.data(), bytes);
    // Swapping with an empty vector gives the memory back, which clear() need not do. It has to
    // follow the append, which still reads the data. For a const page this branch is not compiled
    // and the array stays.
    if constexpr (!std::is_const_v<V>) std::remove_cv_t<V>().swap(values);
    return ref;
}

// The 3 is the most zero fill that append_payload_array can put before one array.
template <typename V>
size_t padded(const V& values) { return values.size() * sizeof(typename V::value_type) + 3; }

// An upper bound of the payload's size, so it is allocated once.
size_t payload_bound(const WebPage& page) {
    // Meshes that build_meta skips and uvs it leaves out are counted too, which is fine for an
    // upper bound. An array added to build_meta belongs here as well, or the payload may have to
    // grow and be copied while it is filled.
    size_t n = 0;
    for (const WebPageMesh& m : page.meshes)
        n += padded(m.positions) + padded(m.normals) + padded(m.indices) + padded(m.uvs);
    n += padded(page.splatPositions) + padded(page.splatScales) + padded(page.splatRotations) + padded(page.splatColours);
    for (const WebPageTexture& t : page.textures) n += padded(t.data);
    return n;
}

// Replaces every occurrence of from with to, searching on after the insert.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // Going on behind the inserted text keeps the loop finite even when the replacement contains
    // the searched text. The searched text must not be empty, as that would match at every
    // position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// The fill goes before the new array, not after it, so the payload may end unaligned: 3 bytes and
// then 5 bytes land at offsets 0 and 4, and the size is 9. The data must not lie inside the
// payload itself, because the insert may move that memory.
json append_payload_array(std::vector<uint8_t>& payload, const void* data, size_t size) {
    while (payload.size() % 4 != 0) payload.push_back(0);
    const size_t offset = payload.size();
    if (size > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        payload.insert(payload.end(), bytes, bytes + size);
    }
    return json::array({offset, size});
}

json page_view_json(const WebPageView& view, bool with_thumb) {
    json v = {{"name", view.name}, {"target", vec3_json(view.target)}, {"dir", vec3_json(view.dir)},
              {"up", vec3_json(view.up)}, {"dist", view.dist}};
    if (with_thumb && !view.thumb.empty()) v["thumb"] = view.thumb;
    return v;
}

namespace {

// Page is either const WebPage or WebPage, and this decides in append_vector whether the arrays
// are kept or released as they are copied.
template <typename Page>
json build_meta(Page& page, std::vector<uint8_t>& payload) {
    // Has to come before the first append: the bound is computed from the arrays, which a consumed
    // page loses one by one.
    payload.reserve(payload.size() + payload_bound(page));
    json meta = json::object();
    meta["title"] = page.title;
    meta["subtitle"] = page.subtitle;
    meta["origin"] = json::array({page.origin[0], page.origin[1], page.origin[2]});
    meta["fov"] = page.fov;
    meta["metresPerUnit"] = page.metresPerUnit;
    meta["camera"] = page_view_json(page.camera, false);
    if (!page.logo.empty()) meta["logo"] = page.logo;

    json meshes = json::array();
    for (auto& m : page.meshes) {
        // A skipped mesh leaves no gap, so positions in the meta's list can differ from those in
        // page.meshes.
        if (m.indices.empty()) continue;
        json o = {{"color", json::array({m.colour[0], m.colour[1], m.colour[2], m.colour[3]})}};
        o["pos"] = append_vector(payload, m.positions, 4);
        o["nrm"] = append_vector(payload, m.normals);
        o["idx"] = append_vector(payload, m.indices, 4);
        if (m.texture >= 0 && m.uvs.size() / 2 == m.positions.size() / 3) {
            o["uv"] = append_vector(payload, m.uvs);
            o["tex"] = m.texture;
        }
        if (m.group >= 0) o["group"] = m.group;
        if (m.hidden) o["hidden"] = true;
        meshes.push_back(std::move(o));
    }
    meta["meshes"] = std::move(meshes);

    if (page.splatPositions.empty()) {
        meta["splats"] = nullptr;
    } else {
        // The count is read before the positions are appended, since that may empty them.
        json s = {{"count", page.splatPositions.size() / 3}};
        s["pos"] = append_vector(payload, page.splatPositions, 4);
        s["scale"] = append_vector(payload, page.splatScales, 2);
        s["rot"] = append_vector(payload, page.splatRotations);
        s["rgba"] = append_vector(payload, page.splatColours);
        meta["splats"] = std::move(s);
    }

    // No texture is left out, even an empty one, so an index into page.textures also holds for
    // this list.
    json textures = json::array();
    for (auto& t : page.textures)
        textures.push_back({{"mime", t.mime}, {"data", append_vector(payload, t.data)}});
    meta["textures"] = std::move(textures);

    json views = json::array();
    for (const WebPageView& v : page.views) views.push_back(page_view_json(v, true));
    meta["views"] = std::move(views);

    json issues = json::array();
    for (const WebPageIssue& i : page.issues) {
        json o = {{"number", i.number}, {"status", i.status},   {"priority", i.priority}, {"title", i.title},
                  {"comment", i.comment}, {"author", i.author}, {"date", i.date},         {"on", i.on},
                  {"pos", vec3_json(i.pos)}, {"view", page_view_json(i.view, false)}};
        if (!i.shot.empty()) o["shot"] = i.shot;
        issues.push_back(std::move(o));
    }
    meta["issues"] = std::move(issues);

    // These three arrive as finished JSON text and are parsed so that they nest as objects rather
    // than as quoted strings. Malformed text makes json::parse throw, which happens before any
    // file is opened.
    auto parsed = [](const std::string& text) { return text.empty() ? json(nullptr) : json::parse(text); };
    meta["training"] = parsed(page.training);
    meta["explodes"] = parsed(page.explodes);
    meta["callouts"] = parsed(page.callouts);

    json measures = json::array();
    for (const WebPageMeasure& m : page.measures) {
        json pts = json::array();
        for (const auto& p : m.pts) pts.push_back(vec3_json(p));
        json tags = json::array();
        for (const WebPageTag& t : m.tags) tags.push_back({{"t", t.text}, {"p", vec3_json(t.pos)}});
        measures.push_back({{"label", m.label}, {"pts", std::move(pts)}, {"closed", m.closed},
                            {"lines", flat_points(m.lines)}, {"fill", flat_points(m.fill)}, {"tags", std::move(tags)},
                            {"color", vec3_json(m.colour)}});
    }
    meta["measures"] = std::move(measures);
    if (!page.shareToken.empty()) meta["shareToken"] = page.shareToken;
    return meta;
}

// Writes the pieces and the data through a temporary file beside path.
bool write_page(const std::string& path, const std::string& title, const std::string& meta,
                const std::vector<uint8_t>& payload, std::string& error);

}  // namespace

std::function<double()> web_page_clock = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
};

json build_page_meta(const WebPage& page, std::vector<uint8_t>& payload) { return build_meta(page, payload); }

bool write_web_page_html(const std::string& path, const WebPage& page, std::string& error) {
    std::vector<uint8_t> payload;
    const std::string meta = page_meta_text(build_meta(page, payload));
    return write_page(path, page.title, meta, payload, error);
}

bool write_web_page_html(const std::string& path, WebPage&& page, std::string& error) {
    std::vector<uint8_t> payload;
    // Although declared as an rvalue reference, page is a named, non-const object here, so
    // build_meta picks its releasing form. The title is not among the released arrays and can
    // still be used below.
    const std::string meta = page_meta_text(build_meta(page, payload));
    return write_page(path, page.title, meta, payload, error);
}

std::string page_meta_text(const json& meta) {
    // The default error handler would throw on invalid UTF-8; this one writes U+FFFD instead.
    std::string text = meta.dump(-1, ' ', false, json::error_handler_t::replace);
    // In JSON these sequences can occur just inside strings, where both escapes are legal, so a
    // parser reads back the same values.
    replace_all(text, "</", "<\\/");
    replace_all(text, "<!--", "\\u003c!--");
    return text;
}

std::string escape_page_title(const std::string& title) {
    std::string out;
    out.reserve(title.size());
    // One pass over the original characters, so the ampersand of an inserted entity is not escaped
    // again: "<" becomes "&lt;" and not "&amp;lt;".
    for (char c : title) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

namespace {

bool write_page(const std::string& path, const std::string& title, const std::string& meta,
                const std::vector<uint8_t>& payload, std::string& error) {
    std::string head(page_pieces[0]);
    const size_t marker = head.find("%%TITLE%%");
    // 9 is the length of the marker. A template without it is written unchanged.
    if (marker != std::string::npos) head.replace(marker, 9, escape_page_title(title));

    // Through the atomic writer: the old page stays until the new one is
    // complete, and no link at the target or the temporary name is followed.
    ReplacingFile out;
    std::string reason;
    if (!open_replacing_file(out, path, reason)) {
        error = "could not create " + path;
        return false;
    }
    // Results are not checked here: a failed write is remembered in the file object, ends the loop
    // below and makes the commit fail.
    auto piece = [&](std::string_view text) { write_replacing_file(out, text.data(), text.size()); };
    piece(head);
    piece(meta);
    piece(page_pieces[1]);
    // The data is the page's bulk: its encoding and writing is the work
    // that is reported, in megabytes of data.
    const std::function<double()>& clock = web_page_clock;
    constexpr size_t megabyte = 1048576;
    // Sizes are rounded up to whole megabytes, so a single byte counts as 1 MB. An empty payload
    // reports 0, and the loop does not run.
    begin_blocking_work("[web]", "Writing " + std::filesystem::u8path(path).filename().string(),
                        (payload.size() + megabyte - 1) / megabyte, "MB", clock());
    for (size_t at = 0; at < payload.size() && !out.write_failed; at += kBase64SliceBytes) {
        // The last slice may be shorter, and it alone can carry Base64 padding.
        const size_t n = std::min(kBase64SliceBytes, payload.size() - at);
        piece(base64_encode(payload.data() + at, n));
        advance_work((at + n + megabyte - 1) / megabyte, clock());
    }
    end_work();
    for (size_t i = 2; i <= 11; ++i) piece(page_pieces[i]);
    // As text/plain the browser keeps the library as text and does not run it on loading.
    piece("<script type=\"text/plain\" id=\"lib-three\">");
    piece(page_three_library);
    piece("</script>\n");
    piece(page_pieces[12]);
    if (commit_replacing_file(out, reason)) return true;
    error = "write failed (disk full?)";
    return false;
}

}  // namespace
