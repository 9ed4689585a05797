#include "survey/fbx_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>

namespace {

constexpr size_t default_buffer_bytes = size_t(1) << 20;
constexpr size_t array_chunk = 4096;  // array elements converted at a time

class FbxNode;

// Where the file goes: bytes appended at its end, and patches of bytes
// appended before. Without a file everything stays in memory; with one,
// bytes collect in a buffer of a fixed size that is written out whenever
// the next bytes would not fit, and a patch lands in the buffer or, for
// bytes already written out, in the file. After the first failure nothing
// more is written.
class FbxStream {
public:
    FbxStream(ReplacingFile* file, size_t buffer_bytes)
        : file_(file), capacity_(file ? std::max<size_t>(1, buffer_bytes) : SIZE_MAX) {
        if (file_) buffer_.reserve(capacity_);
    }

    uint64_t offset() const { return written_ + buffer_.size(); }
    bool ok() const { return !failed_; }
    void fail() { failed_ = true; }

    void put(const void* data, size_t n) {
        if (failed_ || n == 0) return;
        if (file_ && buffer_.size() + n > capacity_) {
            flush();
            if (n >= capacity_) {
                if (!write_replacing_file(*file_, data, n)) failed_ = true;
                written_ += n;
                return;
            }
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + n);
    }
    template <typename T>
    void put_value(T v) {
        put(&v, sizeof v);  // little-endian host
    }
    void put_zeros(size_t n) {
        static const uint8_t zeros[16] = {};
        for (size_t k; n > 0; n -= k) {
            k = std::min(n, sizeof zeros);
            put(zeros, k);
        }
    }

    // Overwrites n bytes from `at`, all of them appended before.
    void patch(uint64_t at, const void* data, size_t n) {
        if (failed_) return;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (at < written_) {
            const size_t on_file = size_t(std::min<uint64_t>(n, written_ - at));
            if (!patch_replacing_file(*file_, at, bytes, on_file)) {
                failed_ = true;
                return;
            }
            at += on_file;
            bytes += on_file;
            n -= on_file;
        }
        if (n > 0) std::memcpy(&buffer_[size_t(at - written_)], bytes, n);
    }

    void flush() {
        if (failed_ || !file_ || buffer_.empty()) return;
        if (!write_replacing_file(*file_, buffer_.data(), buffer_.size())) failed_ = true;
        written_ += buffer_.size();
        buffer_.clear();
    }

    // The whole file when it was kept in memory.
    std::vector<uint8_t> take() { return std::move(buffer_); }

    FbxNode* innermost = nullptr;  // the open record that takes properties and children

private:
    ReplacingFile* file_;
    size_t capacity_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;  // bytes handed to the file
    bool failed_ = false;
};

// One record being written. Its header goes out when it is opened, with the
// end offset, property count and property length zero; its properties
// follow, then its children, each closed before the next is opened. Closing
// it (when it goes out of scope; a temporary closes at the end of its
// statement) adds the null record when it has children or no properties
// and patches the header with the absolute offset just past the record.
// Only the innermost open record takes properties or children, and
// properties only before its first child; a record used otherwise, or one
// whose sizes do not fit the header's 32 bits, fails the stream.
class FbxNode {
public:
    // A top-level record.
    FbxNode(FbxStream& out, std::string_view name) : out_(out), parent_(nullptr) {
        if (out_.innermost) out_.fail();
        open(name);
    }
    FbxNode(const FbxNode&) = delete;
    FbxNode& operator=(const FbxNode&) = delete;

    ~FbxNode() {
        if (out_.innermost != this) {
            out_.fail();
            return;
        }
        const uint64_t props_end = has_children_ ? props_end_ : out_.offset();
        if (has_children_ || prop_count_ == 0) out_.put_zeros(13);  // the null record
        const uint64_t end = out_.offset();
        if (end > UINT32_MAX || props_end - props_start_ > UINT32_MAX) out_.fail();
        const uint32_t header[3] = {uint32_t(end), prop_count_, uint32_t(props_end - props_start_)};
        out_.patch(header_at_, header, sizeof header);
        out_.innermost = parent_;
    }

    FbxNode child(std::string_view name) {
        if (out_.innermost != this) out_.fail();
        if (!has_children_) {
            has_children_ = true;
            props_end_ = out_.offset();
        }
        return FbxNode(*this, name);
    }

    FbxNode& i32(int32_t v) { return scalar('I', v); }
    FbxNode& i64(int64_t v) { return scalar('L', v); }
    FbxNode& f64(double v) { return scalar('D', v); }
    FbxNode& str(std::string_view s) { return bytes('S', s.data(), s.size()); }
    FbxNode& raw(const void* data, size_t n) { return bytes('R', data, n); }

    // Arrays of `count` elements, element i being value(i), converted and
    // written a chunk at a time.
    template <typename F>
    FbxNode& f64_array(size_t count, F value) {
        return array<double>('d', count, value);
    }
    template <typename F>
    FbxNode& i32_array(size_t count, F value) {
        return array<int32_t>('i', count, value);
    }

private:
    FbxNode(FbxNode& parent, std::string_view name) : out_(parent.out_), parent_(&parent) { open(name); }

    void open(std::string_view name) {
        if (name.size() > 255) out_.fail();  // the name's length is one byte
        header_at_ = out_.offset();
        out_.put_zeros(12);
        out_.put_value(uint8_t(name.size()));
        out_.put(name.data(), name.size());
        props_start_ = out_.offset();
        out_.innermost = this;
    }

    bool may_add_property() {
        if (out_.innermost == this && !has_children_) return true;
        out_.fail();
        return false;
    }

    template <typename T>
    FbxNode& scalar(char code, T v) {
        if (!may_add_property()) return *this;
        out_.put_value(uint8_t(code));
        out_.put_value(v);
        ++prop_count_;
        return *this;
    }

    FbxNode& bytes(char code, const void* data, size_t n) {
        if (!may_add_property()) return *this;
        if (n > UINT32_MAX) out_.fail();
        out_.put_value(uint8_t(code));
        out_.put_value(uint32_t(n));
        out_.put(data, n);
        ++prop_count_;
        return *this;
    }

    template <typename T, typename F>
    FbxNode& array(char code, size_t count, F value) {
        if (!may_add_property()) return *this;
        if (count > UINT32_MAX / sizeof(T)) out_.fail();
        out_.put_value(uint8_t(code));
        out_.put_value(uint32_t(count));
        out_.put_value(uint32_t(0));  // not compressed
        out_.put_value(uint32_t(count * sizeof(T)));
        T chunk[array_chunk];
        for (size_t first = 0; first < count && out_.ok(); first += array_chunk) {
            const size_t n = std::min(array_chunk, count - first);
            for (size_t k = 0; k < n; ++k) chunk[k] = T(value(first + k));
            out_.put(chunk, n * sizeof(T));
        }
        ++prop_count_;
        return *this;
    }

    FbxStream& out_;
    FbxNode* parent_;
    uint64_t header_at_ = 0, props_start_ = 0, props_end_ = 0;
    uint32_t prop_count_ = 0;
    bool has_children_ = false;
};

// Object name and class joined the FBX way: name, 0x00 0x01, class.
std::string name_class(const std::string& name, const char* cls) {
    std::string s = name;
    s.push_back('\0');
    s.push_back('\x01');
    s += cls;
    return s;
}

void p_int(FbxNode& p70, const char* name, int32_t v) { p70.child("P").str(name).str("int").str("Integer").str("").i32(v); }
void p_number(FbxNode& p70, const char* name, double v) {
    p70.child("P").str(name).str("double").str("Number").str("").f64(v);
}
void p_colour(FbxNode& p70, const char* name, double r, double g, double b) {
    p70.child("P").str(name).str("Color").str("").str("A").f64(r).f64(g).f64(b);
}
void p_vector(FbxNode& p70, const char* name, double x, double y, double z) {
    p70.child("P").str(name).str(name).str("").str("A").f64(x).f64(y).f64(z);
}

void layer_header(FbxNode& n, const char* name, const char* mapping, const char* reference) {
    n.child("Version").i32(101);
    n.child("Name").str(name);
    n.child("MappingInformationType").str(mapping);
    n.child("ReferenceInformationType").str(reference);
}

void write_geometry(FbxNode& objects, const TexturedMesh& mesh, const double origin[3]) {
    FbxNode geo = objects.child("Geometry");
    geo.i64(1000001).str(name_class("mesh", "Geometry")).str("Mesh");
    geo.child("Vertices").f64_array(mesh.positions.size() * 3, [&](size_t i) {
        return double(mesh.positions[i / 3][int(i % 3)]) + origin[i % 3];
    });
    geo.child("PolygonVertexIndex").i32_array(mesh.indices.size(), [&](size_t i) {
        const int32_t v = int32_t(mesh.indices[i]);
        return i % 3 == 2 ? ~v : v;  // the complement marks the polygon's last corner
    });
    geo.child("GeometryVersion").i32(124);
    {
        FbxNode normals = geo.child("LayerElementNormal");
        normals.i32(0);
        layer_header(normals, "", "ByPolygonVertex", "Direct");
        normals.child("Normals").f64_array(mesh.indices.size() * 3, [&](size_t i) {
            return double(mesh.normals[mesh.indices[i / 3]][int(i % 3)]);
        });
    }
    {
        FbxNode uv = geo.child("LayerElementUV");
        uv.i32(0);
        layer_header(uv, "UVMap", "ByPolygonVertex", "IndexToDirect");
        uv.child("UV").f64_array(mesh.uvs.size() * 2, [&](size_t i) {
            const glm::vec2& t = mesh.uvs[i / 2];
            return double(i % 2 == 0 ? t.x : t.y);
        });
        uv.child("UVIndex").i32_array(mesh.indices.size(), [&](size_t i) { return int32_t(mesh.indices[i]); });
    }
    {
        FbxNode mat = geo.child("LayerElementMaterial");
        mat.i32(0);
        layer_header(mat, "", "AllSame", "IndexToDirect");
        mat.child("Materials").i32_array(1, [](size_t) { return 0; });
    }
    FbxNode layer = geo.child("Layer");
    layer.i32(0);
    layer.child("Version").i32(100);
    for (const char* type : {"LayerElementNormal", "LayerElementMaterial", "LayerElementUV"}) {
        FbxNode e = layer.child("LayerElement");
        e.child("Type").str(type);
        e.child("TypedIndex").i32(0);
    }
}

void write_objects(FbxStream& out, const TexturedMesh& mesh, const std::string& tex, const double origin[3]) {
    FbxNode objects(out, "Objects");
    write_geometry(objects, mesh, origin);
    {
        FbxNode model = objects.child("Model");
        model.i64(1000002).str(name_class("SplatMesh", "Model")).str("Mesh");
        model.child("Version").i32(232);
        FbxNode mp = model.child("Properties70");
        p_vector(mp, "Lcl Translation", 0, 0, 0);
        p_vector(mp, "Lcl Rotation", 0, 0, 0);
        p_vector(mp, "Lcl Scaling", 1, 1, 1);
        p_number(mp, "Visibility", 1.0);
    }
    {
        FbxNode material = objects.child("Material");
        material.i64(1000003).str(name_class("SplatMaterial", "Material")).str("");
        material.child("Version").i32(102);
        material.child("ShadingModel").str("phong");
        material.child("MultiLayer").i32(0);
        FbxNode matp = material.child("Properties70");
        p_colour(matp, "DiffuseColor", 1, 1, 1);
        p_colour(matp, "AmbientColor", 0, 0, 0);
        p_colour(matp, "SpecularColor", 0, 0, 0);
        p_number(matp, "Shininess", 2.0);
    }
    {
        FbxNode texture = objects.child("Texture");
        texture.i64(1000004).str(name_class(tex, "Texture")).str("TextureVideoClip");
        texture.child("Type").str("TextureVideoClip");
        texture.child("Version").i32(202);
        texture.child("TextureName").str(name_class(tex, "Texture"));
        texture.child("Media").str(name_class(tex, "Video"));
        texture.child("FileName").str(tex);
        texture.child("RelativeFilename").str(tex);
    }
    FbxNode video = objects.child("Video");
    video.i64(1000005).str(name_class(tex, "Video")).str("Clip");
    video.child("Type").str("Clip");
    video.child("UseMipMap").i32(0);
    video.child("FileName").str(tex);
    video.child("RelativeFilename").str(tex);
}

// The whole file, header to footer, in order.
void write_file(FbxStream& out, const TexturedMesh& mesh, const std::string& tex, const double origin[3],
                const FbxStamp& stamp) {
    static const char magic[] = "Kaydara FBX Binary  \0\x1a\0";  // 20 characters and 3 bytes
    out.put(magic, 23);
    out.put_value(uint32_t(7400));
    {
        FbxNode h(out, "FBXHeaderExtension");
        h.child("FBXHeaderVersion").i32(1003);
        h.child("FBXVersion").i32(7400);
        h.child("Creator").str("KORVAN");
        FbxNode ts = h.child("CreationTimeStamp");
        ts.child("Version").i32(1000);
        ts.child("Year").i32(stamp.year);
        ts.child("Month").i32(stamp.month);
        ts.child("Day").i32(stamp.day);
        ts.child("Hour").i32(stamp.hour);
        ts.child("Minute").i32(stamp.minute);
        ts.child("Second").i32(stamp.second);
        ts.child("Millisecond").i32(0);
    }
    FbxNode(out, "FileId").raw(stamp.file_id.data(), stamp.file_id.size());
    {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:000", stamp.year, stamp.month, stamp.day,
                      stamp.hour, stamp.minute, stamp.second);
        FbxNode(out, "CreationTime").str(text);
    }
    FbxNode(out, "Creator").str("KORVAN");
    {
        FbxNode g(out, "GlobalSettings");
        g.child("Version").i32(1000);
        FbxNode p = g.child("Properties70");
        p_int(p, "UpAxis", 2);
        p_int(p, "UpAxisSign", 1);
        p_int(p, "FrontAxis", 1);
        p_int(p, "FrontAxisSign", 1);
        p_int(p, "CoordAxis", 0);
        p_int(p, "CoordAxisSign", 1);
        p_int(p, "OriginalUpAxis", 2);
        p_int(p, "OriginalUpAxisSign", 1);
        p_number(p, "UnitScaleFactor", 1.0);
        p_number(p, "OriginalUnitScaleFactor", 1.0);
    }
    {
        FbxNode d(out, "Documents");
        d.child("Count").i32(1);
        FbxNode doc = d.child("Document");
        doc.i64(1000000).str("").str("Scene");
        doc.child("Properties70");
        doc.child("RootNode").i64(0);
    }
    { FbxNode references(out, "References"); }
    {
        FbxNode d(out, "Definitions");
        d.child("Version").i32(100);
        d.child("Count").i32(6);
        for (const char* type : {"GlobalSettings", "Model", "Geometry", "Material", "Texture", "Video"})
            d.child("ObjectType").str(type).child("Count").i32(1);
    }
    write_objects(out, mesh, tex, origin);
    {
        FbxNode c(out, "Connections");
        c.child("C").str("OO").i64(1000001).i64(1000002);
        c.child("C").str("OO").i64(1000002).i64(0);
        c.child("C").str("OO").i64(1000003).i64(1000002);
        c.child("C").str("OP").i64(1000004).i64(1000003).str("DiffuseColor");
        c.child("C").str("OO").i64(1000005).i64(1000004);
    }
    FbxNode(out, "Takes").child("Current").str("");
    out.put_zeros(13);  // closes the top level
    static const uint8_t footer_id[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                                          0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};
    out.put(footer_id, sizeof footer_id);
    const std::vector<uint8_t> tail = fbx_footer_tail(out.offset());
    out.put(tail.data(), tail.size());
}

bool finite_mesh(const TexturedMesh& mesh, const double origin[3]) {
    auto finite3 = [](const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (const glm::vec3& p : mesh.positions)
        if (!finite3(p)) return false;
    for (const glm::vec3& n : mesh.normals)
        if (!finite3(n)) return false;
    for (const glm::vec2& t : mesh.uvs)
        if (!std::isfinite(t.x) || !std::isfinite(t.y)) return false;
    return std::isfinite(origin[0]) && std::isfinite(origin[1]) && std::isfinite(origin[2]);
}

}  // namespace

FbxStamp fbx_stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    FbxStamp stamp;
    stamp.year = local.tm_year + 1900;
    stamp.month = local.tm_mon + 1;
    stamp.day = local.tm_mday;
    stamp.hour = local.tm_hour;
    stamp.minute = local.tm_min;
    stamp.second = local.tm_sec;
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& b : stamp.file_id) b = uint8_t(byte(gen));
    return stamp;
}

std::vector<uint8_t> fbx_file_bytes(const TexturedMesh& mesh, const std::string& texture_name, const double origin[3],
                                    const FbxStamp& stamp) {
    FbxStream out(nullptr, 0);
    write_file(out, mesh, texture_name, origin, stamp);
    return out.take();
}

std::vector<uint8_t> fbx_footer_tail(uint64_t length) {
    std::vector<uint8_t> tail(4, 0);
    tail.resize(tail.size() + 16 - size_t((length + 4) % 16), 0);
    const uint32_t version = 7400;
    const uint8_t* v = reinterpret_cast<const uint8_t*>(&version);
    tail.insert(tail.end(), v, v + 4);
    tail.resize(tail.size() + 120, 0);
    static const uint8_t footer_end[16] = {0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E,
                                           0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B};
    tail.insert(tail.end(), footer_end, footer_end + 16);
    return tail;
}

bool write_fbx(const std::string& path, const TexturedMesh& mesh, const std::string& texture_name,
               const double origin[3], ReplacingFile* staged) {
    return write_fbx(path, mesh, texture_name, origin, fbx_stamp_now(), staged, default_buffer_bytes);
}

bool write_fbx(const std::string& path, const TexturedMesh& mesh, const std::string& texture_name,
               const double origin[3], const FbxStamp& stamp, ReplacingFile* staged, size_t buffer_bytes) {
    if (mesh.positions.empty() || mesh.indices.empty() || !finite_mesh(mesh, origin)) return false;
    if (mesh.normals.size() != mesh.positions.size()) return false;
    for (uint32_t i : mesh.indices)
        if (i >= mesh.positions.size()) return false;
    ReplacingFile own;
    ReplacingFile& file = staged ? *staged : own;
    std::string error;
    if (!open_replacing_file(file, path, error)) return false;
    FbxStream out(&file, buffer_bytes);
    write_file(out, mesh, texture_name, origin, stamp);
    out.flush();
    if (!out.ok()) {
        file.write_failed = true;  // a staged file is never committed
        return false;
    }
    return staged ? finish_replacing_file(file, error) : commit_replacing_file(file, error);
}
