#include "survey/fbx_writer.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

namespace {

template <typename T>
void put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // little-endian host
    out.insert(out.end(), b, b + sizeof(T));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) { put(out, v); }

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

void write_node(std::vector<uint8_t>& out, const FbxNode& n) {
    const size_t start = out.size();
    put_u32(out, 0);
    put_u32(out, uint32_t(n.prop_count));
    put_u32(out, uint32_t(n.props.size()));
    out.push_back(uint8_t(n.name.size()));
    out.insert(out.end(), n.name.begin(), n.name.end());
    out.insert(out.end(), n.props.begin(), n.props.end());
    for (const FbxNode& c : n.children) write_node(out, c);
    if (!n.children.empty() || n.prop_count == 0) out.insert(out.end(), 13, 0);
    const uint32_t end = uint32_t(out.size());
    std::memcpy(&out[start], &end, 4);
}

std::vector<FbxNode> build_tree(const TexturedMesh& mesh, const std::string& tex, const double origin[3]) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::vector<FbxNode> top;
    auto add = [&](const char* name) -> FbxNode& {
        top.push_back(FbxNode{});
        top.back().name = name;
        return top.back();
    };
    {
        FbxNode& h = add("FBXHeaderExtension");
        h.child("FBXHeaderVersion").i32(1003);
        h.child("FBXVersion").i32(7400);
        h.child("Creator").str("KORVAN");
        FbxNode& ts = h.child("CreationTimeStamp");
        ts.child("Version").i32(1000);
        ts.child("Year").i32(local.tm_year + 1900);
        ts.child("Month").i32(local.tm_mon + 1);
        ts.child("Day").i32(local.tm_mday);
        ts.child("Hour").i32(local.tm_hour);
        ts.child("Minute").i32(local.tm_min);
        ts.child("Second").i32(local.tm_sec);
        ts.child("Millisecond").i32(0);
    }
    {
        std::random_device rd;
        std::mt19937 gen(rd());
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<uint8_t> id(16);
        for (uint8_t& b : id) b = uint8_t(byte(gen));
        add("FileId").raw(id);
    }
    {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:000", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        add("CreationTime").str(text);
    }
    add("Creator").str("KORVAN");
    {
        FbxNode& g = add("GlobalSettings");
        g.child("Version").i32(1000);
        FbxNode& p = g.child("Properties70");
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
        FbxNode& d = add("Documents");
        d.child("Count").i32(1);
        FbxNode& doc = d.child("Document").i64(1000000).str("").str("Scene");
        doc.child("Properties70");
        doc.child("RootNode").i64(0);
    }
    add("References");
    {
        FbxNode& d = add("Definitions");
        d.child("Version").i32(100);
        d.child("Count").i32(6);
        for (const char* type : {"GlobalSettings", "Model", "Geometry", "Material", "Texture", "Video"})
            d.child("ObjectType").str(type).child("Count").i32(1);
    }
    {
        FbxNode& objects = add("Objects");
        FbxNode& geo = objects.child("Geometry").i64(1000001).str(name_class("mesh", "Geometry")).str("Mesh");
        std::vector<double> vertices;
        vertices.reserve(mesh.positions.size() * 3);
        for (const glm::vec3& p : mesh.positions)
            for (int k = 0; k < 3; ++k) vertices.push_back(double(p[k]) + origin[k]);
        geo.child("Vertices").f64_array(vertices);
        std::vector<int32_t> polygon(mesh.indices.size());
        for (size_t i = 0; i < mesh.indices.size(); ++i)
            polygon[i] = i % 3 == 2 ? ~int32_t(mesh.indices[i]) : int32_t(mesh.indices[i]);
        geo.child("PolygonVertexIndex").i32_array(polygon);
        geo.child("GeometryVersion").i32(124);
        FbxNode& normals = geo.child("LayerElementNormal").i32(0);
        layer_header(normals, "", "ByPolygonVertex", "Direct");
        std::vector<double> nv;
        nv.reserve(mesh.indices.size() * 3);
        for (uint32_t i : mesh.indices)
            for (int k = 0; k < 3; ++k) nv.push_back(double(mesh.normals[i][k]));
        normals.child("Normals").f64_array(nv);
        FbxNode& uv = geo.child("LayerElementUV").i32(0);
        layer_header(uv, "UVMap", "ByPolygonVertex", "IndexToDirect");
        std::vector<double> uvs;
        uvs.reserve(mesh.uvs.size() * 2);
        for (const glm::vec2& t : mesh.uvs) uvs.push_back(double(t.x)), uvs.push_back(double(t.y));
        uv.child("UV").f64_array(uvs);
        uv.child("UVIndex").i32_array(std::vector<int32_t>(mesh.indices.begin(), mesh.indices.end()));
        FbxNode& mat = geo.child("LayerElementMaterial").i32(0);
        layer_header(mat, "", "AllSame", "IndexToDirect");
        mat.child("Materials").i32_array({0});
        FbxNode& layer = geo.child("Layer").i32(0);
        layer.child("Version").i32(100);
        for (const char* type : {"LayerElementNormal", "LayerElementMaterial", "LayerElementUV"}) {
            FbxNode& e = layer.child("LayerElement");
            e.child("Type").str(type);
            e.child("TypedIndex").i32(0);
        }

        FbxNode& model = objects.child("Model").i64(1000002).str(name_class("SplatMesh", "Model")).str("Mesh");
        model.child("Version").i32(232);
        FbxNode& mp = model.child("Properties70");
        p_vector(mp, "Lcl Translation", 0, 0, 0);
        p_vector(mp, "Lcl Rotation", 0, 0, 0);
        p_vector(mp, "Lcl Scaling", 1, 1, 1);
        p_number(mp, "Visibility", 1.0);

        FbxNode& material =
            objects.child("Material").i64(1000003).str(name_class("SplatMaterial", "Material")).str("");
        material.child("Version").i32(102);
        material.child("ShadingModel").str("phong");
        material.child("MultiLayer").i32(0);
        FbxNode& matp = material.child("Properties70");
        p_colour(matp, "DiffuseColor", 1, 1, 1);
        p_colour(matp, "AmbientColor", 0, 0, 0);
        p_colour(matp, "SpecularColor", 0, 0, 0);
        p_number(matp, "Shininess", 2.0);

        FbxNode& texture =
            objects.child("Texture").i64(1000004).str(name_class(tex, "Texture")).str("TextureVideoClip");
        texture.child("Type").str("TextureVideoClip");
        texture.child("Version").i32(202);
        texture.child("TextureName").str(name_class(tex, "Texture"));
        texture.child("Media").str(name_class(tex, "Video"));
        texture.child("FileName").str(tex);
        texture.child("RelativeFilename").str(tex);

        FbxNode& video = objects.child("Video").i64(1000005).str(name_class(tex, "Video")).str("Clip");
        video.child("Type").str("Clip");
        video.child("UseMipMap").i32(0);
        video.child("FileName").str(tex);
        video.child("RelativeFilename").str(tex);
    }
    {
        FbxNode& c = add("Connections");
        c.child("C").str("OO").i64(1000001).i64(1000002);
        c.child("C").str("OO").i64(1000002).i64(0);
        c.child("C").str("OO").i64(1000003).i64(1000002);
        c.child("C").str("OP").i64(1000004).i64(1000003).str("DiffuseColor");
        c.child("C").str("OO").i64(1000005).i64(1000004);
    }
    add("Takes").child("Current").str("");
    return top;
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

FbxNode& FbxNode::child(const std::string& child_name) {
    children.push_back(FbxNode{});
    children.back().name = child_name;
    return children.back();
}

FbxNode& FbxNode::i32(int32_t v) {
    props.push_back('I');
    put(props, v);
    ++prop_count;
    return *this;
}

FbxNode& FbxNode::i64(int64_t v) {
    props.push_back('L');
    put(props, v);
    ++prop_count;
    return *this;
}

FbxNode& FbxNode::f64(double v) {
    props.push_back('D');
    put(props, v);
    ++prop_count;
    return *this;
}

FbxNode& FbxNode::str(const std::string& s) {
    props.push_back('S');
    put_u32(props, uint32_t(s.size()));
    props.insert(props.end(), s.begin(), s.end());
    ++prop_count;
    return *this;
}

FbxNode& FbxNode::raw(const std::vector<uint8_t>& bytes) {
    props.push_back('R');
    put_u32(props, uint32_t(bytes.size()));
    props.insert(props.end(), bytes.begin(), bytes.end());
    ++prop_count;
    return *this;
}

FbxNode& FbxNode::f64_array(const std::vector<double>& values) {
    props.push_back('d');
    put_u32(props, uint32_t(values.size()));
    put_u32(props, 0);
    put_u32(props, uint32_t(values.size() * 8));
    for (double v : values) put(props, v);
    ++prop_count;
    return *this;
}

FbxNode& FbxNode::i32_array(const std::vector<int32_t>& values) {
    props.push_back('i');
    put_u32(props, uint32_t(values.size()));
    put_u32(props, 0);
    put_u32(props, uint32_t(values.size() * 4));
    for (int32_t v : values) put(props, v);
    ++prop_count;
    return *this;
}

std::vector<uint8_t> fbx_file_bytes(const TexturedMesh& mesh, const std::string& texture_name, const double origin[3]) {
    const std::vector<FbxNode> top = build_tree(mesh, texture_name, origin);
    static const char magic[] = "Kaydara FBX Binary  \0\x1a\0";  // 20 characters and 3 bytes
    std::vector<uint8_t> out(magic, magic + 23);
    out.reserve(mesh.indices.size() * 40 + 4096);
    put_u32(out, 7400);
    for (const FbxNode& n : top) write_node(out, n);
    out.insert(out.end(), 13, 0);
    static const uint8_t footer_id[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                                          0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};
    out.insert(out.end(), footer_id, footer_id + 16);
    append_fbx_footer_tail(out);
    return out;
}

void append_fbx_footer_tail(std::vector<uint8_t>& out) {
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), 16 - out.size() % 16, 0);
    put_u32(out, 7400);
    out.insert(out.end(), 120, 0);
    static const uint8_t footer_end[16] = {0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E,
                                           0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B};
    out.insert(out.end(), footer_end, footer_end + 16);
}

bool write_fbx(const std::string& path, const TexturedMesh& mesh, const std::string& texture_name,
               const double origin[3], ReplacingFile* staged) {
    if (mesh.positions.empty() || mesh.indices.empty() || !finite_mesh(mesh, origin)) return false;
    if (mesh.normals.size() != mesh.positions.size()) return false;
    for (uint32_t i : mesh.indices)
        if (i >= mesh.positions.size()) return false;
    const std::vector<uint8_t> bytes = fbx_file_bytes(mesh, texture_name, origin);
    ReplacingFile own;
    ReplacingFile& file = staged ? *staged : own;
    std::string error;
    if (!open_replacing_file(file, path, error) || !write_replacing_file(file, bytes.data(), bytes.size())) return false;
    return staged ? finish_replacing_file(file, error) : commit_replacing_file(file, error);
}
