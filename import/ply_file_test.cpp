#include "import/ply_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "import/splat_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PlyTypes, SizeTable) {
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {{"char", 1},   {"uchar", 1},  {"int8", 1},    {"uint8", 1},   {"short", 2},   {"ushort", 2},
                 {"int16", 2},  {"uint16", 2}, {"int", 4},     {"uint", 4},    {"int32", 4},   {"uint32", 4},
                 {"float", 4},  {"float32", 4}, {"double", 8}, {"float64", 8}, {"int64", 8},   {"uint64", 8},
                 {"float16", 0}, {"", 0},      {"list", 0},    {"Float", 0}};
    for (const Case& c : cases) EXPECT_EQ(ply_type_size(c.name), c.size) << c.name;
}

TEST(PlyHeader, ParsesElementsPropertiesCommentsAndLayout) {
    const std::string text =
        "ply\r\nformat binary_big_endian 1.0\r\ncomment first one \r\nobj_info whatever\n"
        "element vertex 3\nproperty float x\nproperty uchar red\nproperty list uchar int idx\nproperty double d\n"
        "element face 2\nproperty list int uint vertex_indices\nend_header\n";
    PlyFile f;
    std::string error;
    ASSERT_TRUE(parse_ply_header(text, f, error)) << error;
    EXPECT_EQ(f.format, PlyFormat::BinaryBigEndian);
    ASSERT_EQ(f.comments.size(), 1u);
    EXPECT_EQ(f.comments[0], "first one");
    ASSERT_EQ(f.elements.size(), 2u);
    const PlyElement& v = f.elements[0];
    EXPECT_EQ(v.count, 3u);
    EXPECT_EQ(v.stride, 4u + 1u + 8u);  // the list is not stored
    EXPECT_EQ(v.find("d")->offset, 5u);
    EXPECT_TRUE(v.find("idx")->is_list);
    EXPECT_EQ(f.elements[1].stride, 0u);
    EXPECT_EQ(ply_header_end(text), text.size());
}

TEST(PlyHeader, RejectsWhatItDoesNotUnderstand) {
    const char* bad[] = {
        "",
        "plyx\nformat ascii 1.0\nend_header\n",
        "ply\nend_header\n",                                         // no format
        "ply\nformat ebcdic 1.0\nend_header\n",                      // unknown format
        "ply\nformat ascii 1.0\nproperty float x\nend_header\n",     // property before element
        "ply\nformat ascii 1.0\nelement v 1\nproperty half x\nend_header\n",
        "ply\nformat ascii 1.0\nelement v -1\nend_header\n",
        "ply\nformat ascii 1.0\nelement v 99999999999999999999999\nend_header\n",
        "ply\nformat ascii 1.0\nelement v 1\nproperty list float int x\nend_header\n",  // float count type
        "ply\nformat ascii 1.0\nelement v 1\nproperty float\nend_header\n",
        "ply\nformat ascii 1.0\nbogus line\nend_header\n",
        "ply\nformat ascii 1.0\nelement v 1\n",  // no end_header
    };
    for (const char* text : bad) {
        PlyFile f;
        std::string error;
        EXPECT_FALSE(parse_ply_header(text, f, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A header line may be 64 KiB long; a longer one fails with its number,
// whether the header text is parsed or read from a file, and a file whose
// header runs on without a line end is given up once that much of the line
// is in, not read to the end.
TEST(PlyHeader, ALineLongerThan64KiBFailsAtOnce) {
    TempDir tmp;
    const std::string head = "ply\nformat binary_little_endian 1.0\n";
    const std::string tail = "\nelement vertex 0\nproperty float x\nend_header\n";
    struct Case {
        const char* what;
        size_t comment;  // length of the comment line, "comment " included
        bool ok;
    } cases[] = {{"at the bound", kPlyMaxHeaderLine, true}, {"one past it", kPlyMaxHeaderLine + 1, false},
                 {"ten megabytes", size_t(10) << 20, false}};
    for (const Case& c : cases) {
        const std::string text = head + "comment " + std::string(c.comment - 8, 'x') + tail;
        PlyFile f;
        std::string error;
        EXPECT_EQ(parse_ply_header(text, f, error), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(error, "PLY header line 3 is longer than 64 KiB") << c.what;
        }
        const std::string path = tmp.file("long.ply");
        write_bytes(path, text);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        uint64_t body = 0;
        error.clear();
        EXPECT_EQ(read_ply_header(file, f, body, error), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(error, "PLY header line 3 is longer than 64 KiB") << c.what;
            EXPECT_LT(std::ftell(file), long(2 * kPlyMaxHeaderLine)) << c.what << ": read on past the bound";
            try {
                read_ply(path);
                ADD_FAILURE() << c.what;
            } catch (const PlyError& e) {
                EXPECT_NE(std::string(e.what()).find("PLY header line 3 is longer than 64 KiB"), std::string::npos)
                    << e.what();
            }
        } else {
            EXPECT_EQ(body, text.size()) << c.what;
        }
        std::fclose(file);
    }
    // A header without any line end at all is the same.
    write_bytes(tmp.file("one.ply"), "ply" + std::string(size_t(1) << 20, ' '));
    std::FILE* file = std::fopen(tmp.file("one.ply").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    PlyFile f;
    std::string error;
    uint64_t body = 0;
    EXPECT_FALSE(read_ply_header(file, f, body, error));
    EXPECT_EQ(error, "PLY header line 1 is longer than 64 KiB");
    std::fclose(file);
}

// One element with a property of every scalar type holding its extremes.
PlyFile every_type_file() {
    PlyFile f;
    f.comments = {"made by a test"};
    PlyElement e;
    e.name = "vertex";
    const PlyType types[] = {PlyType::Int8,  PlyType::UInt8,  PlyType::Int16, PlyType::UInt16,  PlyType::Int32,
                             PlyType::UInt32, PlyType::Int64, PlyType::UInt64, PlyType::Float32, PlyType::Float64};
    for (PlyType t : types) add_ply_property(e, std::string("p_") + ply_type_name(t), t);
    resize_ply_rows(e, 3);
    auto put = [&](size_t row, const char* name, auto v) {
        std::memcpy(e.rows.data() + row * e.stride + e.find(name)->offset, &v, sizeof v);
    };
    for (size_t r = 0; r < 3; ++r) {
        const bool lo = r == 0, hi = r == 1;
        put(r, "p_char", lo ? std::numeric_limits<int8_t>::min() : hi ? std::numeric_limits<int8_t>::max() : int8_t(-5));
        put(r, "p_uchar", uint8_t(lo ? 0 : hi ? 255 : 7));
        put(r, "p_short", lo ? std::numeric_limits<int16_t>::min() : int16_t(hi ? 32767 : -300));
        put(r, "p_ushort", uint16_t(hi ? 65535 : 12));
        put(r, "p_int", lo ? std::numeric_limits<int32_t>::min() : hi ? std::numeric_limits<int32_t>::max() : -70000);
        put(r, "p_uint", hi ? std::numeric_limits<uint32_t>::max() : uint32_t(r));
        put(r, "p_int64", lo ? std::numeric_limits<int64_t>::min() : hi ? std::numeric_limits<int64_t>::max() : int64_t(-1));
        put(r, "p_uint64", hi ? std::numeric_limits<uint64_t>::max() : uint64_t(r * 1000000007ull));
        put(r, "p_float", lo ? std::numeric_limits<float>::denorm_min() : hi ? std::numeric_limits<float>::max() : 0.1f);
        put(r, "p_double", lo ? -std::numeric_limits<double>::min() : hi ? 1e300 : 1.0 / 3.0);
    }
    f.elements.push_back(e);
    PlyElement empty;
    empty.name = "nothing";
    add_ply_property(empty, "q", PlyType::Float32);
    resize_ply_rows(empty, 0);
    f.elements.push_back(empty);
    return f;
}

TEST(PlyFile, EveryScalarTypeRoundTripsInEveryFormat) {
    TempDir tmp;
    const PlyFile f = every_type_file();
    for (PlyFormat format : {PlyFormat::Ascii, PlyFormat::BinaryLittleEndian, PlyFormat::BinaryBigEndian}) {
        const std::string path = tmp.file("types.ply");
        std::string error;
        ASSERT_TRUE(write_ply(path, f, format, error)) << error;
        const PlyFile back = read_ply(path);
        EXPECT_EQ(back.format, format);
        ASSERT_EQ(back.elements.size(), 2u);
        EXPECT_EQ(back.elements[0].rows, f.elements[0].rows) << int(format);
        EXPECT_EQ(back.elements[1].count, 0u);
        ASSERT_EQ(back.comments.size(), 2u);
        EXPECT_EQ(back.comments[0], "made by a test");
        EXPECT_EQ(back.comments[1], "written by korvan");
    }
}

TEST(PlyFile, ListsAreSkippedInEveryFormat) {
    TempDir tmp;
    const std::string head = "element face 2\nproperty uchar flag\nproperty list uchar int vertex_indices\n"
                             "element vertex 2\nproperty float x\nproperty list ushort float extra\nproperty short y\n"
                             "end_header\n";
    // ASCII
    write_bytes(tmp.file("a.ply"), "ply\nformat ascii 1.0\n" + head + "1 3 0 1 2\n2 0\n1.5 2 7 8 -3\n2.5 0 4\n");
    // Binary, both byte orders, built by hand.
    auto binary = [&](bool big) {
        std::string b = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") + " 1.0\n" + head;
        auto put = [&](auto v) {
            std::string raw(reinterpret_cast<const char*>(&v), sizeof v);
            if (big) std::reverse(raw.begin(), raw.end());
            b += raw;
        };
        put(uint8_t(1)), put(uint8_t(3)), put(int32_t(0)), put(int32_t(1)), put(int32_t(2));
        put(uint8_t(2)), put(uint8_t(0));
        put(1.5f), put(uint16_t(2)), put(7.0f), put(8.0f), put(int16_t(-3));
        put(2.5f), put(uint16_t(0)), put(int16_t(4));
        return b;
    };
    write_bytes(tmp.file("le.ply"), binary(false));
    write_bytes(tmp.file("be.ply"), binary(true));
    for (const char* name : {"a.ply", "le.ply", "be.ply"}) {
        const PlyFile f = read_ply(tmp.file(name));
        const PlyElement& v = ply_element(f, "vertex");
        EXPECT_EQ(ply_property_values<float>(v, "x"), (std::vector<float>{1.5f, 2.5f})) << name;
        EXPECT_EQ(ply_property_values<int16_t>(v, "y"), (std::vector<int16_t>{-3, 4})) << name;
        EXPECT_EQ(ply_property_values<uint8_t>(ply_element(f, "face"), "flag"), (std::vector<uint8_t>{1, 2})) << name;
        EXPECT_THROW(ply_property_values<float>(v, "extra"), PlyError);
    }
}

TEST(PlyFile, PromotesWithinAFamilyOnly) {
    TempDir tmp;
    write_bytes(tmp.file("p.ply"), "ply\nformat ascii 1.0\nelement vertex 1\nproperty float f\nproperty double d\n"
                                   "property uchar u\nproperty short s\nend_header\n0.5 0.25 200 -7\n");
    const PlyFile f = read_ply(tmp.file("p.ply"));
    const PlyElement& v = ply_element(f, "vertex");
    EXPECT_EQ(ply_property_values<double>(v, "f")[0], 0.5);
    EXPECT_EQ(ply_property_values<uint32_t>(v, "u")[0], 200u);
    EXPECT_EQ(ply_property_values<int64_t>(v, "s")[0], -7);
    EXPECT_THROW(ply_property_values<float>(v, "d"), PlyError);
    EXPECT_THROW(ply_property_values<int32_t>(v, "u"), PlyError);
    EXPECT_THROW(ply_property_values<uint8_t>(v, "f"), PlyError);
    EXPECT_THROW(ply_property_values<float>(v, "missing"), PlyError);
    try {
        ply_element(f, "face");
        FAIL();
    } catch (const PlyError& e) {
        EXPECT_STREQ(e.what(), "PLY parser: no element with name: face");
    }
}

TEST(PlyFile, BadBodiesAreErrorsWithTheFileName) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"short.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nend_header\n" +
                          std::string(12, '\0')},
        // A count whose size overflows 64 bits, and one far past the file:
        // both fail before anything is allocated.
        {"overflow.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 4611686018427387904\n"
                         "property double x\nend_header\n" + std::string(16, '\0')},
        {"huge.ply", "ply\nformat binary_big_endian 1.0\nelement vertex 1000000000000\nproperty float x\nend_header\n"},
        {"ascii_huge.ply", "ply\nformat ascii 1.0\nelement vertex 1000000000000\nproperty float x\nend_header\n1\n"},
        {"ascii_short.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nend_header\n1 2\n3"},
        {"ascii_bad.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty uchar x\nend_header\n256\n"},
        {"ascii_text.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\nabc\n"},
        {"list_long.ply", "ply\nformat binary_little_endian 1.0\nelement f 1\nproperty list uint uchar i\nend_header\n" +
                              std::string("\xff\xff\xff\x7f", 4) + "ab"},
        {"list_negative.ply", "ply\nformat binary_little_endian 1.0\nelement f 1\nproperty list char uchar i\nend_header\n"
                              "\xff"},
        {"no_header_end.ply", "ply\nformat ascii 1.0\nelement vertex 1\n"},
        {"not_ply.ply", "solid cube\nfacet normal 0 0 1\n"},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.file(c.name);
        write_bytes(path, c.bytes);
        try {
            read_ply(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const PlyError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(read_ply(tmp.file("absent.ply")), PlyError);
    EXPECT_THROW(read_ply(tmp.path.string()), PlyError);
}

TEST(PlyFile, HeaderEndingAtTheFileEndIsAnEmptyBody) {
    TempDir tmp;
    write_bytes(tmp.file("e.ply"), "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nend_header");
    const PlyFile f = read_ply(tmp.file("e.ply"));
    EXPECT_EQ(ply_element(f, "vertex").count, 0u);
}

TEST(PlyWrite, AFailedWriteKeepsTheOldFile) {
    TempDir tmp;
    const PlyFile f = every_type_file();
    std::string error;
    // The target is a folder: the rename fails, the folder stays, no
    // temporary file is left behind.
    const std::string folder = tmp.file("taken");
    std::filesystem::create_directory(folder);
    write_bytes(folder + "/inside", "keep");
    EXPECT_FALSE(write_ply(folder, f, PlyFormat::BinaryLittleEndian, error));
    EXPECT_NE(error.find("left as it was"), std::string::npos) << error;
    EXPECT_EQ(read_bytes(folder + "/inside"), "keep");
    // A folder that does not exist: it is named.
    EXPECT_FALSE(write_ply(tmp.file("missing/x.ply"), f, PlyFormat::Ascii, error));
    EXPECT_NE(error.find("the folder " + tmp.file("missing") + " does not exist"), std::string::npos) << error;
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path)) entries += e.path().filename() != "taken";
    EXPECT_EQ(entries, 0u);
}

}  // namespace
