/*
 * Checks the JSON forms of vectors and matrices, the typed member reads and the replacement of
 * numbers that are not finite. Most cases parse a short literal, pass it to one reader and compare
 * the result with the default or with the exact error text. Wrong shapes must give the default,
 * while wrong element types must raise DocumentValueError. The later tests write values and read
 * them back, which ties the writers and readers to one layout. No test here touches scene state,
 * so they can run in any order.
 */
#include "document/json_forms.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

using nlohmann::json;

// The size is checked as a whole: [1, 2, 3, 4] is not cut to its first three numbers, and [1, 2]
// is not padded with a zero. The last two rows have the right size and show that a boolean, a
// negative and the largest unsigned 64-bit integer all convert.
TEST(JsonForms, VectorArraysOfTheWrongSizeReadAsTheDefault) {
    struct Case {
        const char* text;
        glm::vec3 expected;
    };
    const Case cases[] = {
        {"[1, 2]", glm::vec3(0.0f)},
        {"[1, 2, 3, 4]", glm::vec3(0.0f)},
        {"null", glm::vec3(0.0f)},
        {"{}", glm::vec3(0.0f)},
        {"7", glm::vec3(0.0f)},
        {"[true, 0, 2]", glm::vec3(1.0f, 0.0f, 2.0f)},
        {"[-1, 18446744073709551615, 0.5]", glm::vec3(-1.0f, 18446744073709551615.0f, 0.5f)},
    };
    // The literal is printed on failure because all rows share this one line.
    for (const Case& c : cases) EXPECT_EQ(vec3_from_json(json::parse(c.text)), c.expected) << c.text;
}

TEST(JsonForms, DefaultIsKeptForMissingKeyAndEmptyObject) {
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    json object = json::object();
    EXPECT_EQ(vec3_from_json_or(json_member(object, "normal"), up), up);
    // Here the object itself is the value, not a member of it, so it is a wrong shape rather than
    // a missing key.
    EXPECT_EQ(vec3_from_json_or(object, up), up);
    EXPECT_TRUE(object.empty()) << "reading must not insert the key";
    // One element is too few for a vec2, so the whole fallback comes back; 10 does not replace
    // only its x.
    EXPECT_EQ(vec2_from_json_or(json::parse("[10]"), glm::vec2(70.0f, -50.0f)), glm::vec2(70.0f, -50.0f));
    EXPECT_EQ(vec2_from_json_or(json::parse("[5, 6]"), glm::vec2(70.0f, -50.0f)), glm::vec2(5.0f, 6.0f));
}

TEST(JsonForms, NonNumberElementRaisesAnErrorNamingItsPlace) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"target": [1, "x", 3]})", "target[1]: expected a number, found text"},
        {R"({"target": [1, 2, {}]})", "target[2]: expected a number, found an object"},
        {R"({"target": [null, 2, 3]})", "target[0]: expected a number, found null"},
    };
    for (const auto& [text, message] : cases) {
        try {
            // The result is dropped because only the exception matters; reaching the next line
            // means the bad element was accepted.
            vec3_member(json::parse(text), "target");
            ADD_FAILURE() << "no error raised for " << text;
        } catch (const DocumentValueError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // The place grows from the inside out. The reader knows only "[12]"; within("baseXf") makes it
    // "baseXf[12]", and within("meshes[0]") then gives "meshes[0].baseXf[12]". A dot goes before a
    // key but not before a bracket. The error is caught by non-const reference because within
    // changes it.
    try {
        mat4_from_json(json::parse("[1,0,0,0, 0,1,0,0, 0,0,1,0, null,0,0,1]"));
        ADD_FAILURE() << "no error raised";
    } catch (DocumentValueError& e) {
        EXPECT_EQ(e.where(), "[12]");
        e.within("baseXf");
        e.within("meshes[0]");
        EXPECT_STREQ(e.what(), "meshes[0].baseXf[12]: expected a number, found null");
    }
}

TEST(JsonForms, MemberReadsNameTheKeyAndWhatWasExpected) {
    const json e = json::parse(R"({"name": 5, "visible": 1, "dist": "far", "ok": true, "n": false})");
    // Turns a read into its error text, so that a read which wrongly succeeds shows up as "no
    // error" in the comparison.
    auto message = [&](auto read) {
        try {
            read();
        } catch (const DocumentValueError& err) {
            return std::string(err.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { member_or<std::string>(e, "name", ""); }), "name: expected text, found a number");
    // The conversion goes one way: a boolean is accepted as a number, but the number 1 is not
    // accepted as a boolean.
    EXPECT_EQ(message([&] { member_or<bool>(e, "visible", false); }), "visible: expected true or false, found a number");
    EXPECT_EQ(message([&] { member_or<double>(e, "dist", 0.0); }), "dist: expected a number, found text");
    EXPECT_EQ(message([&] { array_member(e, "name"); }), "name: expected an array, found a number");
    EXPECT_EQ(message([&] { object_member(e, "ok"); }), "ok: expected an object, found a boolean");
    EXPECT_EQ(member_or<bool>(e, "ok", false), true);
    // The fallback 7 differs from both 0 and 1, so a result of 0 can only come from the stored
    // false.
    EXPECT_EQ(member_or<int32_t>(e, "n", 7), 0) << "a boolean counts as 0 or 1";
    // Every number type takes a boolean the same way.
    EXPECT_EQ(member_or<double>(e, "ok", 7.0), 1.0);
    EXPECT_EQ(member_or<uint64_t>(e, "ok", 7), 1u);
    EXPECT_EQ(member_or<int64_t>(e, "n", 7), 0);
    EXPECT_EQ(member_or<float>(e, "ok", 7.0f), 1.0f);
    EXPECT_EQ(member_or<std::string>(e, "missing", "x"), "x");
    EXPECT_EQ(array_member(e, "missing"), json::array());
}

// The largest float is about 3.4e38. So 3e38 is kept, while -1e39 and 1e308, both finite as
// doubles, become infinite when narrowed and bring back the whole fallback, not just one
// component.
TEST(JsonForms, ValuesThatOverflowAFloatReadAsTheDefault) {
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(vec3_from_json_or(json::parse("[0, 1e308, 0]"), up), up);
    EXPECT_EQ(vec3_from_json_or(json::parse("[0, -1e39, 0]"), up), up);
    EXPECT_EQ(vec3_from_json_or(json::parse("[0, 3e38, 0]"), up), glm::vec3(0.0f, 3e38f, 0.0f));
    EXPECT_EQ(mat4_from_json(json::parse("[1e300,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]")), glm::mat4(1.0f));
    EXPECT_EQ(float_member_or(json::parse(R"({"dist": 1e300})"), "dist", 5.0f), 5.0f);
    EXPECT_EQ(float_member_or(json::parse(R"({"dist": 2.5})"), "dist", 5.0f), 2.5f);
    EXPECT_EQ(dvec3_from_json(json::parse("[1e308, -1e308, 0]")), glm::dvec3(1e308, -1e308, 0.0)) << "a double keeps it";
}

TEST(JsonForms, NumbersThatAreNotFiniteBecomeTheirDefaults) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    json doc = {{"camera", {{"target", {1.0, nan, 3.0}}, {"dist", inf}}},
                {"xf", mat4_to_json(glm::mat4(1.0f))},
                {"pts", {{1.0, 2.0, 3.0}, {-inf, 0.0, 0.0}}},
                {"offset", {nan, 1.0}},
                {"mixed", {1.0, "a", nan}},
                {"fine", 1e308}};
    // Element 13 is column 3, row 1. One bad element costs the whole matrix, which becomes the
    // identity.
    doc["xf"][13] = nan;
    // A vector or matrix replaced as a whole counts once: target, dist, xf, pts[1], offset and
    // mixed[2] make 6.
    EXPECT_EQ(replace_non_finite_numbers(doc), 6u);
    EXPECT_EQ(doc["camera"]["target"], json::parse("[0.0, 0.0, 0.0]")) << "a vector goes as a whole";
    EXPECT_EQ(doc["camera"]["dist"], 0.0);
    EXPECT_EQ(doc["xf"], mat4_to_json(glm::mat4(1.0f)));
    // pts has two elements, but they are arrays and not numbers, so it is searched one level down
    // and its first point survives.
    EXPECT_EQ(doc["pts"], json::parse("[[1.0, 2.0, 3.0], [0.0, 0.0, 0.0]]"));
    EXPECT_EQ(doc["offset"], json::parse("[0.0, 0.0]"));
    // Three elements, but one is text, so this is no vector and only the bad number becomes 0.
    EXPECT_EQ(doc["mixed"], json::parse(R"([1.0, "a", 0.0])"));
    EXPECT_EQ(doc["fine"], 1e308);
    // The library writes NaN and infinity as null, so a missed one would show up in the text.
    EXPECT_EQ(doc.dump().find("null"), std::string::npos);

    EXPECT_EQ(finite_or(glm::vec3(0.0f, float(inf), 0.0f), glm::vec3(0, 0, 1), "camera.dir"), glm::vec3(0, 0, 1));
    EXPECT_EQ(finite_or(2.0, 1.0, "meshes.opacity"), 2.0);
}

TEST(JsonForms, MatrixIsStoredColumnByColumn) {
    // Fifteen numbers, one short of a matrix.
    EXPECT_EQ(mat4_from_json(json::parse("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]")), glm::mat4(1.0f));
    // The 5 stands at index 12, which is column 3, row 0. Read row by row it would land in m[0][3]
    // instead, which is why both places are checked.
    glm::mat4 m = mat4_from_json(json::parse("[1,0,0,0, 0,1,0,0, 0,0,1,0, 5,0,0,1]"));
    EXPECT_EQ(m[3][0], 5.0f);  // translation x
    EXPECT_EQ(m[0][3], 0.0f);

    glm::mat4 a(1.0f);
    // Each element gets its own value, so any swap shows, and quarters are exact in a float: index
    // 13 holds 13 * 0.25 = 3.25.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) a[c][r] = float(c * 4 + r) * 0.25f;
    json j = mat4_to_json(a);
    ASSERT_EQ(j.size(), 16u);
    EXPECT_EQ(j[13].get<double>(), 3.25);  // column 3, row 1
    EXPECT_EQ(mat4_from_json(j), a);
}

TEST(JsonForms, OriginSurvivesBitForBitAndFloatsWidenExactly) {
    const glm::dvec3 origin(1234567.123456789, 0.0, -0.0);
    json written = json::parse(dvec3_to_json(origin).dump());
    glm::dvec3 back = dvec3_from_json(written);
    // Compared as bytes because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::memcmp(&back, &origin, sizeof back), 0);

    json v = vec3_to_json(glm::vec3(0.1f, 0.0f, 0.0f));
    // The float nearest to 0.1 is written as the double of the same value, hence the long decimal
    // text; narrowing it again gives back the same float.
    EXPECT_EQ(v[0].get<double>(), double(0.1f));
    EXPECT_EQ(v.dump(), "[0.10000000149011612,0.0,0.0]");
    EXPECT_EQ(vec3_from_json(json::parse(v.dump())), glm::vec3(0.1f, 0.0f, 0.0f));
}
