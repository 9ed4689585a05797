// [SECTION] Document and file access   (the only file that sees tinygltf)
// [SECTION] Views and accessors
// [SECTION] Images
// [SECTION] Materials
// [SECTION] Primitives and nodes
// [SECTION] import_gltf

#include "import/gltf_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <span>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <tiny_gltf.h>

#include "import/gltf_accessor.h"
#include "platform/inside_folder.h"
#include "import/meshopt_view.h"
#include "import/triangle_tree.h"
#include "platform/json_read.h"
#include "platform/log.h"

using nlohmann::json;

// -----------------------------------------------------------------------------
// [SECTION] Document and file access
// -----------------------------------------------------------------------------

struct GltfDocument {
    // Lists here and in doc come from the same JSON text, so one index names the same material or
    // buffer view in both.
    tinygltf::Model model;
    // The same JSON read on its own: tinygltf does not say whether a material
    // had a metallic-roughness block, and its extension values assert on
    // wrong types, so extensions are read from here.
    json doc;
    // Runs parallel to model.bufferViews, as does view_decoded. decode_meshopt_views sizes both,
    // and view_bytes indexes view_decoded without a length check of its own, so decoding has to
    // run before any view is read.
    std::vector<std::vector<uint8_t>> view_data;  // decoded meshopt views
    std::vector<uint8_t> view_decoded;            // 1: view_data[i] holds view i's bytes
    std::string base_dir;                         // the model's folder, as the file callbacks confine to it
};

namespace {

// Starts boxes inside out (min at +max, max at -max), so that the first point folded in replaces
// both ends.
constexpr float kFloatMax = std::numeric_limits<float>::max();
const char* const kNotReadable = "not a readable glTF file";
const char* const kBuffersFailed = "glTF buffers could not be loaded";

// Thrown inside the importer for a reference or range that does not fit the
// document; import_gltf turns it into kNotReadable.
struct BadFile {};

// True only when the whole file arrived: the size is found by seeking to the end, and a short read
// leaves the stream failed. An empty file succeeds with an empty vector.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;  // no devices, FIFOs, folders
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg reports failure as -1, which must not reach the cast to size_t below.
    if (size < 0) return false;
    in.seekg(0, std::ios::beg);
    out.resize(size_t(size));
    if (size > 0) in.read(reinterpret_cast<char*>(out.data()), size);
    return bool(in);
}

// tinygltf resolves a URI as base_dir + "/" + decoded URI (and retries with
// "./" + URI). Only files inside the model's folder may be read: the decoded
// URI must be relative and free of ".." steps, and the file it names,
// resolved through every symbolic link, must still lie inside the folder
// (a link placed in the folder does not lead out of it).
struct FsContext {
    std::string base_dir;  // as handed to tinygltf, without a trailing separator
};

// Sets path even when it refuses, since fs_read puts it into its message. With base_dir "a/b",
// "a/b/tex/c.png" leaves rel "tex/c.png" and goes on, while "a/bc/x.png" shares the prefix but is
// refused because the next character is 'c' and not '/'.
bool confined(const std::string& raw_path, const FsContext& ctx, std::string& path) {
    path = raw_path.substr(0, raw_path.find('\0'));  // a %00 in the URI ends the name
    std::string rel;
    if (ctx.base_dir.empty()) {
        rel = path;
    } else {
        if (path.compare(0, ctx.base_dir.size(), ctx.base_dir) != 0) return false;
        rel = path.substr(ctx.base_dir.size());
        // A model directly under the root has base_dir "/", which already ends in the separator,
        // so there is none left to strip from rel.
        if (ctx.base_dir.back() != '/') {
            if (rel.empty() || rel[0] != '/') return false;
            rel.erase(0, 1);
        }
    }
    // An empty rest names the folder itself, and a leading slash of either kind would make the
    // rest absolute.
    if (rel.empty() || rel[0] == '/' || rel[0] == '\\') return false;
    size_t start = 0;
    // Checks one path step at a time, splitting at both slash kinds. "a/../b" is refused at its
    // second step, while a file called "..b" passes because the whole step must equal "..". The
    // last step ends at rel.size(), which moves start past the end and stops the loop.
    while (start <= rel.size()) {
        size_t end = rel.find_first_of("/\\", start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return resolves_inside_folder(ctx.base_dir, path);
}

// A refused path is reported as absent, so tinygltf treats it like any file that does not exist.
// The user pointer is the FsContext that parse_document keeps alive for the whole load.
bool fs_file_exists(const std::string& abs_filename, void* user) {
    std::string path;
    if (!confined(abs_filename, *static_cast<FsContext*>(user), path)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string fs_expand(const std::string& filepath, void*) { return filepath; }

// Appends to err instead of replacing it, so messages already gathered by the loader survive.
bool fs_read(std::vector<unsigned char>* out, std::string* err, const std::string& filepath, void* user) {
    std::string path;
    if (!confined(filepath, *static_cast<FsContext*>(user), path) || !read_whole_file(path, *out)) {
        if (err) *err += "cannot read " + path;
        return false;
    }
    return true;
}

// The importer only reads, so every write request is turned down.
bool fs_write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// The image loader keeps the raw bytes of external image files only; images
// in buffer views are read from the (possibly decoded) view later, and data:
// URIs are never used. Decoding waits until a material reaches the image.
bool keep_raw_image(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
    // The real size is read from the encoded bytes in load_gltf_image.
    image->width = image->height = 0;
    if (image->bufferView < 0 && !image->uri.empty() && bytes && size > 0) image->image.assign(bytes, bytes + size);
    // Success is reported even when nothing was kept: an unusable image costs its texture, not the
    // whole model.
    return true;
}

// GLB container: 12-byte header, then chunks of (length u32, type u32, data).
bool split_glb(const std::vector<uint8_t>& bytes, std::string& json_text, std::span<const uint8_t>& bin) {
    // Copies through memcpy because the offset need not be aligned for a uint32_t. It does no
    // range check, so each call must already know that four bytes exist at that offset.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // 20 bytes are the container header (12) plus the length and type of the first chunk (8), the
    // least that the reads below touch.
    if (bytes.size() < 20) return false;
    // The declared total is cut to the bytes really present, so every later check against length
    // also holds for the vector.
    const uint64_t length = std::min<uint64_t>(u32(8), bytes.size());
    const uint64_t json_len = u32(12);
    // The sum is done in 64 bits, so a chunk length near the 32-bit limit cannot wrap round and
    // pass the check.
    if (u32(16) != 0x4E4F534Au || 20 + json_len > length) return false;
    json_text.assign(reinterpret_cast<const char*>(bytes.data() + 20), size_t(json_len));
    const uint64_t at = 20 + json_len;
    // With length 100 and json_len 40 the second chunk's header sits at 60 and its data at 68,
    // leaving at most 32 bytes. When there is no such chunk, or it has another type, bin stays
    // empty and the split still succeeds.
    if (at + 8 <= length && u32(size_t(at) + 4) == 0x004E4942u) {
        const uint64_t bin_len = std::min<uint64_t>(u32(size_t(at)), length - at - 8);
        // Only a view into bytes, so it is valid just as long as the caller leaves that vector
        // alone.
        bin = std::span<const uint8_t>(bytes.data() + at + 8, size_t(bin_len));
    }
    return true;
}

// Rebuilds a container around changed JSON. Both chunks are padded to multiples of 4, the text
// with spaces so that it still parses and the data with zeros. For 10 bytes of text and 5 of data
// the total is 12 + 8 + 12 + 8 + 8 = 48.
std::vector<uint8_t> make_glb(const std::string& json_text, std::span<const uint8_t> bin) {
    std::string text = json_text;
    while (text.size() % 4) text += ' ';
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    const size_t bin_padded = (bin.size() + 3) / 4 * 4;
    put(0x46546C67u);
    put(2);
    // The total must count the padded sizes and leave out the second chunk's 8-byte header when
    // there is no binary data, matching what is written below.
    put(uint32_t(12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin_padded)));
    put(uint32_t(text.size()));
    put(0x4E4F534Au);
    out.insert(out.end(), text.begin(), text.end());
    if (!bin.empty()) {
        put(uint32_t(bin_padded));
        put(0x004E4942u);
        out.insert(out.end(), bin.begin(), bin.end());
        out.resize(out.size() + (bin_padded - bin.size()), 0);
    }
    return out;
}

// A meshopt fallback buffer has no data of its own (no uri, often a byteLength
// larger than the file); tinygltf refuses such a buffer. It gets one zero byte
// instead: every view that carries the extension is replaced by its decoded
// bytes before anything reads it, and any other view of it fails its range check.
bool patch_fallback_buffers(json& doc) {
    // The result tells parse_document whether the JSON text has to be written out again; an
    // untouched document keeps its original bytes.
    bool changed = false;
    if (!doc.contains("buffers") || !doc["buffers"].is_array()) return false;
    for (json& b : doc["buffers"]) {
        // A buffer with a uri has data of its own to load and is left as it is.
        if (!b.is_object() || b.contains("uri")) continue;
        const json* ext = nullptr;
        if (b.contains("extensions") && b["extensions"].is_object() &&
            b["extensions"].contains("EXT_meshopt_compression"))
            ext = &b["extensions"]["EXT_meshopt_compression"];
        if (!ext || !ext->is_object() || !ext->contains("fallback") || (*ext)["fallback"] != true) continue;
        b["uri"] = "data:application/octet-stream;base64,AA==";
        // tinygltf compares the decoded size with byteLength, so the length has to shrink to the
        // one byte given above.
        b["byteLength"] = 1;
        changed = true;
    }
    return changed;
}

// The texts of tinygltf's buffer-loading failures, told apart from parse
// failures so that the caller gets the right one of the two messages.
bool is_buffer_error(const std::string& err) {
    // These are substrings of the library's own wording. If a tinygltf update rewords one, that
    // failure is reported as kNotReadable instead of kBuffersFailed.
    for (const char* key : {"in Buffer", "File not found", "File read error", "File is empty", "File size mismatch",
                            "binary data in `Buffer'", "binary size"})
        if (err.find(key) != std::string::npos) return true;
    return false;
}

// Number, integer and string members of the side JSON, with defaults.
double num(const json& o, const char* key, double fallback) {
    // A member of the wrong type counts as absent. Callers that need the member pass a fallback
    // outside its legal range, such as -1, and reject that value.
    if (!o.is_object()) return fallback;
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : fallback;
}

// The pointer leads into the document itself and holds only while that document is not changed.
const json* member(const json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

// Accepts null so that it can be chained straight onto array_item or member without a check in
// between.
const json* extension(const json* o, const char* name) {
    if (!o) return nullptr;
    const json* exts = member(*o, "extensions");
    return exts ? member(*exts, name) : nullptr;
}

// Null stands for a missing list, a list of another type and an index past its end alike.
const json* array_item(const json& doc, const char* list, size_t index) {
    const json* l = member(doc, list);
    if (!l || !l->is_array() || index >= l->size()) return nullptr;
    return &(*l)[index];
}

// -----------------------------------------------------------------------------
// [SECTION] Views and accessors
// -----------------------------------------------------------------------------

// The bytes of a buffer view: its decoded data, else its slice of the buffer.
std::span<const uint8_t> view_bytes(const GltfDocument& d, int index) {
    // Indices come straight from the file, hence the check before either vector is touched. The
    // returned span points into d and must not outlive it.
    if (index < 0 || size_t(index) >= d.model.bufferViews.size()) throw BadFile{};
    if (d.view_decoded[size_t(index)]) return d.view_data[size_t(index)];
    const tinygltf::BufferView& v = d.model.bufferViews[size_t(index)];
    if (v.buffer < 0 || size_t(v.buffer) >= d.model.buffers.size()) throw BadFile{};
    const std::vector<unsigned char>& data = d.model.buffers[size_t(v.buffer)].data;
    // Compares against the space left instead of adding offset and length, which could wrap. With
    // 100 bytes of data, offset 90 and length 20, only 10 are left, so the view is refused.
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset) throw BadFile{};
    return std::span<const uint8_t>(data.data() + v.byteOffset, v.byteLength);
}

// Matrix types and unknown values give 0, which fails the component comparisons in add_primitive.
int type_components(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        default: return 0;
    }
}

const tinygltf::Accessor& accessor_at(const GltfDocument& d, int index) {
    if (index < 0 || size_t(index) >= d.model.accessors.size()) throw BadFile{};
    return d.model.accessors[size_t(index)];
}

// Gathers what the unpack functions need into one description. Nothing is copied: the spans refer
// to data owned by d.
AccessorLayout layout_of(const GltfDocument& d, const tinygltf::Accessor& a) {
    AccessorLayout l;
    l.count = a.count;
    l.component_type = a.componentType;
    l.components = type_components(a.type);
    l.normalized = a.normalized;
    l.byte_offset = a.byteOffset;
    // An accessor may have no view at all; has_view and the stride then keep their defaults.
    if (a.bufferView >= 0) {
        l.has_view = true;
        l.view = view_bytes(d, a.bufferView);
        l.byte_stride = d.model.bufferViews[size_t(a.bufferView)].byteStride;
    }
    if (a.sparse.isSparse) {
        // These fields are signed in tinygltf. A negative one has to be refused before the casts
        // below, which would turn -1 into the largest 64-bit number.
        if (a.sparse.count < 0 || a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0) throw BadFile{};
        l.sparse = true;
        l.sparse_count = uint64_t(a.sparse.count);
        l.sparse_indices = view_bytes(d, a.sparse.indices.bufferView);
        l.sparse_indices_offset = uint64_t(a.sparse.indices.byteOffset);
        l.sparse_index_type = a.sparse.indices.componentType;
        l.sparse_values = view_bytes(d, a.sparse.values.bufferView);
        l.sparse_values_offset = uint64_t(a.sparse.values.byteOffset);
    }
    return l;
}

// Regroups a flat float array into vectors, so 9 floats become 3 vec3. The accessor must have as
// many components as Vec, which add_primitive checks first; otherwise values would slide from one
// vector into the next.
template <typename Vec>
void read_vectors(const GltfDocument& d, const tinygltf::Accessor& a, std::vector<Vec>& out) {
    std::vector<float> flat;
    if (!unpack_accessor_floats(layout_of(d, a), flat)) throw BadFile{};
    constexpr int n = Vec::length();
    out.resize(flat.size() / n);
    for (size_t i = 0; i < out.size(); ++i)
        for (int c = 0; c < n; ++c) out[i][c] = flat[i * n + size_t(c)];
}

// Decodes every EXT_meshopt_compression view in file order; "" when all went well.
std::string decode_meshopt_views(GltfDocument& d) {
    const size_t n = d.model.bufferViews.size();
    // Both lists get an entry for every view, compressed or not, so view_bytes can index them by
    // view number.
    d.view_data.assign(n, {});
    d.view_decoded.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const json* ext = extension(array_item(d.doc, "bufferViews", i), "EXT_meshopt_compression");
        if (!ext) continue;
        // The compressed bytes lie in the buffer named by the extension, not in the one the view
        // itself names. A missing number becomes -1 and fails the check below.
        const double buffer = num(*ext, "buffer", -1);
        if (!(buffer >= 0 && buffer < double(d.model.buffers.size())) ||
            d.model.buffers[size_t(buffer)].data.empty())
            return "meshopt buffer not loaded";
        MeshoptView v;
        // Only byteOffset may be left out and then means 0. The other three fall back to -1, which
        // the loop below rejects.
        const double fields[4] = {num(*ext, "byteOffset", 0), num(*ext, "byteLength", -1),
                                  num(*ext, "byteStride", -1), num(*ext, "count", -1)};
        // The limit lies just under 2^53, up to which a double holds every whole number exactly.
        // Negative values and fractions such as 16.5 are refused here, before the casts to
        // uint64_t.
        for (double f : fields)
            if (!(f >= 0 && f <= 9.0e15) || f != std::floor(f)) return "meshopt decode failed";
        v.byte_offset = uint64_t(fields[0]);
        v.byte_length = uint64_t(fields[1]);
        v.byte_stride = uint64_t(fields[2]);
        v.count = uint64_t(fields[3]);
        // A mode that is absent or not a string leaves the default of MeshoptView in place.
        if (const json* m = member(*ext, "mode"); m && m->is_string()) v.mode = m->get<std::string>();
        v.filter = "NONE";
        if (const json* f = member(*ext, "filter"); f && f->is_string()) v.filter = f->get<std::string>();
        std::string err = decode_meshopt_view(d.model.buffers[size_t(buffer)].data, v, d.view_data[i]);
        if (!err.empty()) return err;
        // Set only after a successful decode, because from here on view_bytes returns view_data[i]
        // without looking at the buffer.
        d.view_decoded[i] = 1;
    }
    return {};
}

// -----------------------------------------------------------------------------
// [SECTION] Images
// -----------------------------------------------------------------------------

constexpr int kMaxTextureSide = 2048;
constexpr uint64_t kMaxDecodedPixels = uint64_t(1) << 28;  // 1 GiB of RGBA8

}  // namespace

// Each new pixel is the average of a 2 x 2 block, channel by channel, and expects 4 bytes per
// pixel. Sizes round down but not below 1: 5 x 3 becomes 2 x 1, with the odd last column and row
// dropped.
void halve_image(MeshImage& img) {
    if (img.width <= 0 || img.height <= 0) return;
    const int w = std::max(1, img.width / 2), h = std::max(1, img.height / 2);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    auto at = [&](int x, int y, int c) {
        // The clamp matters only for a side of length 1, where the second sample would lie
        // outside; it then repeats the first.
        x = std::min(x, img.width - 1);
        y = std::min(y, img.height - 1);
        return unsigned(img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * 4 + size_t(c)]);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                // The added 2 rounds to nearest instead of down: samples 0, 0, 1, 1 give (2 + 2) /
                // 4 = 1, where plain division would give 0.
                const unsigned sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                                     at(2 * x + 1, 2 * y + 1, c) + 2;
                out[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = uint8_t(sum / 4);
            }
    // The size changes only after the loops, since the sampling lambda reads the old width and
    // height from img.
    img.width = w;
    img.height = h;
    img.pixels.swap(out);
}

// Finds the encoded bytes in a buffer view or in what keep_raw_image stored, then decodes them to
// RGBA8. False means no texture and is not a reason to refuse the model.
bool load_gltf_image(const GltfDocument& d, int index, MeshImage& out) {
    if (index < 0 || size_t(index) >= d.model.images.size()) return false;
    const tinygltf::Image& image = d.model.images[size_t(index)];
    std::span<const uint8_t> bytes;
    if (image.bufferView >= 0) {
        // BadFile is caught here because a bad view used by an image should cost only that
        // texture; passed on, it would end the whole import.
        try {
            bytes = view_bytes(d, image.bufferView);
        } catch (const BadFile&) {
            return false;
        }
    } else {
        if (image.uri.empty() || image.uri.rfind("data:", 0) == 0) return false;
        // Nothing stored means that the file callbacks did not deliver the file, either refused or
        // unread.
        if (image.image.empty()) {
            log_line("[import] texture not loaded (missing, unreadable or outside the model's folder): " + image.uri);
            return false;
        }
        bytes = image.image;
    }
    // stb_image takes the length as an int, so a larger block could not be passed on whole.
    if (bytes.empty() || bytes.size() > size_t(std::numeric_limits<int>::max())) return false;

    int w = 0, h = 0, comp = 0;
    // Reads only the image header, so that the size limit is applied before memory for the pixels
    // is allocated. A 16384 x 16384 image has exactly 2^28 pixels and still passes.
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp)) return false;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxDecodedPixels) return false;
    // The final 4 asks for four channels whatever the file holds; comp still reports the file's
    // own count, so it must not be used to size the copy.
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4);
    if (!pixels) return false;
    out.width = w;
    out.height = h;
    // The pixels are copied because stb_image owns its buffer and it is freed next. Halving then
    // repeats until the longer side fits: 5000 x 3000 goes to 2500 x 1500 and then to 1250 x 750.
    out.pixels.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    while (std::max(out.width, out.height) > kMaxTextureSide) halve_image(out);
    return true;
}

namespace {

// -----------------------------------------------------------------------------
// [SECTION] Materials
// -----------------------------------------------------------------------------

glm::vec4 vec4_of(const json* arr, glm::vec4 fallback) {
    // All or nothing: a wrong length or a single entry that is no number yields the whole
    // fallback, never a mix of both.
    if (!arr || !arr->is_array() || arr->size() != 4) return fallback;
    glm::vec4 v;
    for (int i = 0; i < 4; ++i) {
        if (!(*arr)[size_t(i)].is_number()) return fallback;
        v[i] = (*arr)[size_t(i)].get<float>();
    }
    return v;
}

// T * R * S of KHR_texture_transform, applied to (u, v, 1).
glm::mat3 texture_transform(const json& t) {
    // Each part that is missing or malformed stays at its neutral value without affecting the
    // others.
    glm::vec2 offset(0.0f), scale(1.0f);
    if (const json* o = member(t, "offset"); o && o->is_array() && o->size() == 2 && (*o)[0].is_number() &&
                                             (*o)[1].is_number())
        offset = {(*o)[0].get<float>(), (*o)[1].get<float>()};
    if (const json* s = member(t, "scale"); s && s->is_array() && s->size() == 2 && (*s)[0].is_number() &&
                                            (*s)[1].is_number())
        scale = {(*s)[0].get<float>(), (*s)[1].get<float>()};
    const float r = float(num(t, "rotation", 0.0));
    const glm::mat3 T(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(offset, 1));
    // glm takes columns, so this reads as u' = cos * u + sin * v and v' = -sin * u + cos * v. A
    // quarter turn moves (1, 0) to (0, -1).
    const glm::mat3 R(glm::vec3(std::cos(r), -std::sin(r), 0), glm::vec3(std::sin(r), std::cos(r), 0),
                      glm::vec3(0, 0, 1));
    const glm::mat3 S(glm::vec3(scale.x, 0, 0), glm::vec3(0, scale.y, 0), glm::vec3(0, 0, 1));
    // Scale acts first and offset last: with scale 2, offset 0.5 and no rotation, u = 0.25 becomes
    // 0.5 + 0.5 = 1.
    return T * R * S;
}

// Why an image file named by the document gave no texture: 1 it lies
// outside the model's folder, 2 it is missing or unreadable, 0 no file.
int image_file_left_out(const GltfDocument& d, int index) {
    // The index is used unchecked; build_materials has already tested it.
    const tinygltf::Image& image = d.model.images[size_t(index)];
    if (image.bufferView >= 0 || image.uri.empty() || image.uri.rfind("data:", 0) == 0) return 0;
    FsContext ctx{d.base_dir};
    std::string resolved;
    const std::string joined = d.base_dir.empty() ? image.uri : d.base_dir + "/" + image.uri;
    // A path that passes the folder check must have failed for another reason, so 2 also covers a
    // file that was read but could not be decoded.
    return confined(joined, ctx, resolved) ? 2 : 1;
}

// Empty when nothing was left out. One outside and three missing give "1 texture not loaded
// (outside the model's folder), 3 textures not loaded (missing or unreadable)".
std::string textures_left_out_note(int outside, int missing) {
    const auto count = [](int n) { return std::to_string(n) + (n == 1 ? " texture" : " textures"); };
    std::string note;
    if (outside > 0) note = count(outside) + " not loaded (outside the model's folder)";
    if (missing > 0) note += (note.empty() ? "" : ", ") + count(missing) + " not loaded (missing or unreadable)";
    return note;
}

void build_materials(const GltfDocument& d, MeshModel& model) {
    // Maps a document image to its place in model.images. Materials that share an image share one
    // decoded copy, and a failed image is tried, logged and counted once, not once per material.
    std::vector<int> image_slot(d.model.images.size(), -2);  // -2 not tried, -1 failed
    int outside = 0, missing = 0;
    for (size_t i = 0; i < d.model.materials.size(); ++i) {
        const tinygltf::Material& src = d.model.materials[i];
        const json* mj = array_item(d.doc, "materials", i);
        const json* pbr = mj ? member(*mj, "pbrMetallicRoughness") : nullptr;
        const bool has_pbr = pbr && pbr->is_object();
        const json* specgloss = extension(mj, "KHR_materials_pbrSpecularGlossiness");

        MeshMaterial m;
        // The metallic-roughness block wins when both are present. In either block a missing
        // factor means white; the grey is for materials with neither.
        if (has_pbr) {
            m.baseColor = vec4_of(member(*pbr, "baseColorFactor"), glm::vec4(1.0f));
        } else if (specgloss && specgloss->is_object()) {
            m.baseColor = vec4_of(member(*specgloss, "diffuseFactor"), glm::vec4(1.0f));
        } else {
            m.baseColor = glm::vec4(0.8f, 0.8f, 0.8f, 1.0f);
        }
        // A texture is taken from the metallic-roughness block alone; a specular-glossiness
        // material contributes just its colour.
        if (has_pbr) {
            const int tex = src.pbrMetallicRoughness.baseColorTexture.index;
            if (tex >= 0) {
                // A texture index out of range refuses the file, whereas a texture whose image
                // source is absent or out of range just leaves the material untextured.
                if (size_t(tex) >= d.model.textures.size()) throw BadFile{};
                const int img = d.model.textures[size_t(tex)].source;
                if (img >= 0 && size_t(img) < d.model.images.size()) {
                    if (image_slot[size_t(img)] == -2) {
                        MeshImage loaded;
                        // Marked as failed before trying, so that only success has to change the
                        // entry.
                        image_slot[size_t(img)] = -1;
                        if (load_gltf_image(d, img, loaded)) {
                            // The slot is the list's length before the push, which is the index
                            // the new image is about to get.
                            image_slot[size_t(img)] = int(model.images.size());
                            model.images.push_back(std::move(loaded));
                        } else if (const int why = image_file_left_out(d, img); why == 1) {
                            ++outside;
                        } else if (why == 2) {
                            ++missing;
                        }
                    }
                    // May be -1 for a failed image, and add_primitive then does not read texture
                    // coordinates for this material.
                    m.texture = image_slot[size_t(img)];
                    if (const json* tt = extension(member(*pbr, "baseColorTexture"), "KHR_texture_transform");
                        tt && tt->is_object())
                        m.uvTransform = texture_transform(*tt);
                }
            }
        }
        m.doubleSided = src.doubleSided ? 1 : 0;
        m.blend = src.alphaMode == "BLEND" ? 1 : 0;
        // Every source material adds exactly one entry in file order, so a primitive's material
        // number works unchanged as an index into model.materials.
        model.materials.push_back(m);
    }
    model.loadNote = textures_left_out_note(outside, missing);
}

// -----------------------------------------------------------------------------
// [SECTION] Primitives and nodes
// -----------------------------------------------------------------------------

int attribute(const tinygltf::Primitive& p, const char* name) {
    // -1 stands for an absent attribute, and callers test for a negative value before looking up
    // the accessor.
    auto it = p.attributes.find(name);
    return it == p.attributes.end() ? -1 : it->second;
}

// Appends the primitive when it is a triangle list with positions; returns its index or -1.
int32_t add_primitive(const GltfDocument& d, const tinygltf::Primitive& src, MeshModel& model) {
    // Returning -1 skips this primitive and keeps the rest of the file, while BadFile refuses the
    // whole import. Other drawing modes are legal glTF and are therefore skipped.
    if (src.mode != TINYGLTF_MODE_TRIANGLES) return -1;
    const int pos_index = attribute(src, "POSITION");
    if (pos_index < 0) return -1;
    const tinygltf::Accessor& pos = accessor_at(d, pos_index);
    // From here on there is at least one vertex, which the index repair and the bounds below rely
    // on.
    if (pos.count < 1) return -1;
    if (type_components(pos.type) != 3) throw BadFile{};
    // Compares with the finished material list, so build_materials has to run first.
    if (src.material >= int(model.materials.size())) throw BadFile{};

    MeshPrimitive p;
    p.material = src.material < 0 ? -1 : src.material;
    read_vectors(d, pos, p.positions);

    // Normals are optional, and a set whose count or type does not fit is dropped. The array is
    // thus either empty or as long as positions.
    if (int ni = attribute(src, "NORMAL"); ni >= 0) {
        const tinygltf::Accessor& a = accessor_at(d, ni);
        if (a.count == pos.count && type_components(a.type) == 3) read_vectors(d, a, p.normals);
    }
    // Texture coordinates are read only when the material really has a loaded image, as nothing
    // would be sampled with them otherwise.
    if (int ti = attribute(src, "TEXCOORD_0"); ti >= 0 && p.material >= 0 &&
                                               model.materials[size_t(p.material)].texture >= 0) {
        const tinygltf::Accessor& a = accessor_at(d, ti);
        if (a.count == pos.count && type_components(a.type) == 2) read_vectors(d, a, p.texcoords);
    }
    if (src.indices >= 0) {
        if (!unpack_accessor_indices(layout_of(d, accessor_at(d, src.indices)), p.indices)) throw BadFile{};
    } else {
        // Without an index list the vertices are used in order, so the identity list 0, 1, 2, ...
        // lets later code treat every primitive as indexed.
        p.indices.resize(p.positions.size());
        std::iota(p.indices.begin(), p.indices.end(), 0u);
    }
    // Drops an unfinished last triangle: 8 indices become 6.
    p.indices.resize(p.indices.size() / 3 * 3);
    // An index past the vertices is pointed at vertex 0, which exists because empty primitives
    // were skipped above. Every stored index can then be used without a check.
    for (uint32_t& i : p.indices)
        if (i >= p.positions.size()) i = 0;

    p.boundsMin = glm::vec3(kFloatMax);
    p.boundsMax = glm::vec3(-kFloatMax);
    for (const glm::vec3& v : p.positions) {
        p.boundsMin = glm::min(p.boundsMin, v);
        p.boundsMax = glm::max(p.boundsMax, v);
    }
    model.primitives.push_back(std::move(p));
    return int32_t(model.primitives.size() - 1);
}

glm::mat4 local_transform(const tinygltf::Node& n) {
    // glTF stores matrices column by column, as glm does, so the 16 numbers are copied straight
    // across. A matrix takes precedence over separate translation, rotation and scale.
    if (n.matrix.size() == 16) {
        glm::mat4 m;
        for (int i = 0; i < 16; ++i) glm::value_ptr(m)[i] = float(n.matrix[size_t(i)]);
        return m;
    }
    // Parts that the node does not give stay identity.
    glm::mat4 t(1.0f), r(1.0f), s(1.0f);
    if (n.translation.size() == 3)
        t[3] = glm::vec4(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]), 1.0f);
    // glTF orders a quaternion x, y, z, w, but this glm constructor takes w first, hence element 3
    // in front.
    if (n.rotation.size() == 4)
        r = glm::mat4_cast(glm::quat(float(n.rotation[3]), float(n.rotation[0]), float(n.rotation[1]),
                                     float(n.rotation[2])));
    if (n.scale.size() == 3) s = glm::scale(glm::mat4(1.0f), glm::vec3(float(n.scale[0]), float(n.scale[1]),
                                                                   float(n.scale[2])));
    return t * r * s;
}

// An unnamed node borrows its mesh's name; the result is empty when neither has one.
std::string node_name(const GltfDocument& d, const tinygltf::Node& n) {
    if (!n.name.empty()) return n.name;
    if (n.mesh >= 0 && size_t(n.mesh) < d.model.meshes.size()) return d.model.meshes[size_t(n.mesh)].name;
    return {};
}

// glTF is +Y up, the scene +Z up: (x, y, z) -> (x, -z, y).
const glm::mat4 kAxis(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));

// Depth-first, pre-order, children in file order, with an explicit stack so
// that a deep chain cannot overflow the thread's stack. A node reached a
// second time (a cycle or a node with two parents, both invalid glTF) is
// skipped instead of looping.
void traverse_nodes(const GltfDocument& d, MeshModel& model, std::vector<uint8_t>& placed) {
    const auto& nodes = d.model.nodes;
    std::vector<int> roots;
    // The default scene is used when given, else the first one. A document without scenes starts
    // from every node that no other node lists as a child.
    if (d.model.defaultScene >= 0 || !d.model.scenes.empty()) {
        const int s = d.model.defaultScene >= 0 ? d.model.defaultScene : 0;
        if (size_t(s) >= d.model.scenes.size()) throw BadFile{};
        roots = d.model.scenes[size_t(s)].nodes;
    } else {
        std::vector<uint8_t> has_parent(nodes.size(), 0);
        // Child numbers are not yet validated at this point, so bad ones are passed over here and
        // refused when the walk reaches them.
        for (const tinygltf::Node& n : nodes)
            for (int c : n.children)
                if (c >= 0 && size_t(c) < nodes.size()) has_parent[size_t(c)] = 1;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!has_parent[i]) roots.push_back(int(i));
    }

    // Carries everything a node needs from its parent, so the walk can leave a branch and come
    // back without recursion.
    struct Visit {
        // Index into the document's nodes, unlike parent below.
        int node;
        // Index into model.tree, or -1 for a root.
        int32_t parent;
        glm::mat4 parent_world;
    };
    std::vector<uint8_t> visited(nodes.size(), 0);
    std::vector<Visit> stack;
    // Pushed in reverse so that the first root is popped first; the children at the end of the
    // loop are handled the same way.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, -1, glm::mat4(1.0f)});
    while (!stack.empty()) {
        // A copy, since the pushes below may move the stack's storage.
        const Visit v = stack.back();
        stack.pop_back();
        // Roots and children both pass through here, so this one check covers every node number in
        // use.
        if (v.node < 0 || size_t(v.node) >= nodes.size()) throw BadFile{};
        if (visited[size_t(v.node)]) continue;
        visited[size_t(v.node)] = 1;
        const tinygltf::Node& n = nodes[size_t(v.node)];
        if (n.mesh >= int(d.model.meshes.size())) throw BadFile{};

        // Parents are appended before their children, so a parent's entry already exists when a
        // child links to it.
        const int32_t tree_index = int32_t(model.tree.size());
        ModelTreeNode tn;
        tn.name = node_name(d, n);
        tn.parent = v.parent;
        model.tree.push_back(std::move(tn));
        if (v.parent < 0) model.roots.push_back(tree_index);
        else model.tree[size_t(v.parent)].children.push_back(tree_index);

        // Stays in glTF axes all the way down. The axis change is applied once per instance below;
        // put in here, it would be repeated at every level.
        const glm::mat4 world = v.parent_world * local_transform(n);
        // Nodes without drawable primitives still get a tree entry, which keeps the hierarchy
        // whole, but no instance. groupPrimitives must be filled before the walk.
        if (n.mesh >= 0 && !model.groupPrimitives[size_t(n.mesh)].empty()) {
            MeshNode mn;
            mn.treeNode = tree_index;
            mn.group = n.mesh;
            mn.matrix = kAxis * world;
            mn.inverse = glm::inverse(mn.matrix);
            // Taken from the tree because tn was moved from above.
            mn.name = model.tree[size_t(tree_index)].name;
            // Read before the push, so it is the index the instance is about to get.
            model.tree[size_t(tree_index)].instance = int32_t(model.nodes.size());
            model.nodes.push_back(std::move(mn));
            placed[size_t(n.mesh)] = 1;
        }
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
            stack.push_back({*it, tree_index, world});
    }
}

// -----------------------------------------------------------------------------
// [SECTION] import_gltf
// -----------------------------------------------------------------------------

void set_progress(std::atomic<float>* progress, float value) {
    // Callers that do not want progress pass null.
    if (progress) progress->exchange(value);
}

// Reads the file, splits a GLB container, parses the JSON (patching
// fallback buffers) and loads the buffers; "" on success, else the
// failure's text.
std::string parse_document(const std::string& path, GltfDocument& d) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) return kNotReadable;
    // A binary container is recognised by its first four bytes, not by the file's extension.
    const bool glb = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    // The loader takes the size as an unsigned int, and GLB lengths are 32-bit too.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kNotReadable;

    std::string json_text;
    std::span<const uint8_t> bin;
    if (glb) {
        if (!split_glb(bytes, json_text, bin)) return kNotReadable;
    } else {
        json_text.assign(bytes.begin(), bytes.end());
    }
    const size_t slash = path.find_last_of("\\/");
    std::string error;
    if (!read_json_text(json_text, slash == std::string::npos ? path : path.substr(slash + 1), d.doc, error)) {
        // Nesting that deep is refused before any tree is built, and said so.
        if (json_nesting_depth(json_text) > kJsonMaxDepth) return error;
        return kNotReadable;
    }
    if (!d.doc.is_object()) return kNotReadable;
    // Writing the JSON out again is needed only after a patch, because tinygltf parses the bytes
    // and not d.doc.
    if (patch_fallback_buffers(d.doc)) {
        json_text = d.doc.dump();
        if (glb) {
            // bin still points into bytes here: make_glb copies it before the assignment replaces
            // the vector, and bin must not be used afterwards.
            bytes = make_glb(json_text, bin);
        } else {
            bytes.assign(json_text.begin(), json_text.end());
        }
    }

    const size_t cut = path.find_last_of("\\/");
    FsContext ctx;
    // "models/a.glb" gives "models" and "a.glb" gives an empty string, while "/a.glb" keeps the
    // "/" because cutting it would leave no folder.
    ctx.base_dir = cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
    d.base_dir = ctx.base_dir;
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&keep_raw_image, nullptr);
    // The callbacks hold a pointer to ctx, which therefore has to live until loading ends.
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&fs_file_exists, &fs_expand, &fs_read, &fs_write, &ctx});
    std::string err, warn;
    bool ok = false;
    try {
        if (glb)
            ok = loader.LoadBinaryFromMemory(&d.model, &err, &warn, bytes.data(), unsigned(bytes.size()), ctx.base_dir);
        else
            ok = loader.LoadASCIIFromString(&d.model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                            unsigned(bytes.size()), ctx.base_dir);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The parser indexes some arrays with at(); a damaged file lands here.
        ok = false;
    }
    if (!ok) return is_buffer_error(err) ? kBuffersFailed : kNotReadable;
    return {};
}

std::shared_ptr<MeshModel> build_model(GltfDocument& d, std::string& error, std::atomic<float>* progress) {
    // Every required extension must be one we read.
    static const char* const kSupported[] = {"KHR_mesh_quantization", "EXT_meshopt_compression",
                                             "KHR_texture_transform", "KHR_materials_unlit"};
    // Only required extensions can stop the import; ones that are merely used are ignored when
    // unknown.
    for (const std::string& name : d.model.extensionsRequired) {
        if (std::find_if(std::begin(kSupported), std::end(kSupported), [&](const char* s) { return name == s; }) ==
            std::end(kSupported)) {
            error = "requires unsupported glTF extension " + name;
            return nullptr;
        }
    }
    // Meshopt-compressed views are decoded before any accessor is read.
    if (std::string err = decode_meshopt_views(d); !err.empty()) {
        error = err;
        return nullptr;
    }

    auto model = std::make_shared<MeshModel>();
    // Has to precede the primitives, which check their material number and texture against this
    // list.
    build_materials(d, *model);

    // Primitives, mesh after mesh.
    const auto& meshes = d.model.meshes;
    // One entry per mesh, even if it stays empty, so a node's mesh number can index it directly.
    model->groupPrimitives.assign(meshes.size(), {});
    size_t total = 0;
    for (const tinygltf::Mesh& m : meshes) total += m.primitives.size();
    size_t k = 0;
    for (size_t mi = 0; mi < meshes.size(); ++mi) {
        for (const tinygltf::Primitive& p : meshes[mi].primitives) {
            // Primitives fill the first nine tenths: with 10 of them, the third (k = 2) reports
            // 0.18. The max avoids dividing by zero.
            set_progress(progress, 0.9f * float(k) / float(std::max<size_t>(total, 1)));
            ++k;
            if (int32_t index = add_primitive(d, p, *model); index >= 0) model->groupPrimitives[mi].push_back(index);
        }
    }

    // The node tree: placed instances and the part hierarchy.
    std::vector<uint8_t> placed(meshes.size(), 0);
    traverse_nodes(d, *model, placed);
    // Reached, for example, when the scene has only lines or points, or when its nodes carry no
    // mesh. Past this check there is at least one instance.
    if (model->nodes.empty()) {
        error = "glTF scene has no triangle meshes";
        return nullptr;
    }

    // Meshes of no visited node keep their entries, emptied.
    for (size_t mi = 0; mi < meshes.size(); ++mi) {
        // Emptied instead of erased, because erasing would shift the primitive numbers held by
        // groupPrimitives.
        if (placed[mi]) continue;
        for (int32_t pi : model->groupPrimitives[mi]) {
            MeshPrimitive& p = model->primitives[size_t(pi)];
            p.positions.clear();
            p.normals.clear();
            p.texcoords.clear();
            p.indices.clear();
            p.material = -1;
            p.boundsMin = p.boundsMax = glm::vec3(0.0f);
        }
    }

    // One triangle tree per placed mesh, shared by all its instances.
    model->groupTriangleTrees.assign(meshes.size(), {});
    for (size_t mi = 0; mi < meshes.size(); ++mi)
        if (placed[mi]) build_part_triangle_tree(*model, int32_t(mi));

    // Triangle count and the nodes' boxes.
    for (size_t ni = 0; ni < model->nodes.size(); ++ni) {
        // The box comes from the eight transformed corners of each primitive's box, not from every
        // vertex. It encloses the mesh but can be larger than needed when the node is rotated.
        MeshNode& n = model->nodes[ni];
        n.boundsMin = glm::vec3(kFloatMax);
        n.boundsMax = glm::vec3(-kFloatMax);
        for (int32_t pi : model->groupPrimitives[size_t(n.group)]) {
            const MeshPrimitive& p = model->primitives[size_t(pi)];
            // Counted per instance: a mesh of 100 triangles placed by three nodes adds 300.
            model->triangleCount += p.indices.size() / 3;
            for (int c = 0; c < 8; ++c) {
                // Each bit of c picks one axis's end, so c = 5 means maximum x, minimum y, maximum
                // z.
                const glm::vec3 corner((c & 1) ? p.boundsMax.x : p.boundsMin.x, (c & 2) ? p.boundsMax.y : p.boundsMin.y,
                                       (c & 4) ? p.boundsMax.z : p.boundsMin.z);
                const glm::vec3 w(n.matrix * glm::vec4(corner, 1.0f));
                n.boundsMin = glm::min(n.boundsMin, w);
                n.boundsMax = glm::max(n.boundsMax, w);
            }
        }
        // The first node sets the model's box and the others widen it, so the box needs no
        // starting value.
        if (ni == 0) {
            model->boundsMin = n.boundsMin;
            model->boundsMax = n.boundsMax;
        } else {
            model->boundsMin = glm::min(model->boundsMin, n.boundsMin);
            model->boundsMax = glm::max(model->boundsMax, n.boundsMax);
        }
    }
    set_progress(progress, 1.0f);
    return model;
}

}  // namespace

// Returns null with a text in error on failure; on success error is empty, though loadNote may
// still mention textures left out. The parsed document lives only for this call.
std::shared_ptr<MeshModel> import_gltf(const std::string& path, std::string& error, std::atomic<float>* progress) {
    error.clear();
    GltfDocument d;
    if (std::string err = parse_document(path, d); !err.empty()) {
        error = err;
        return nullptr;
    }
    // BadFile can come from any depth of build_model, and the half-built model is released as the
    // exception passes through.
    try {
        return build_model(d, error, progress);
    } catch (const BadFile&) {
        error = kNotReadable;
        return nullptr;
    }
}
