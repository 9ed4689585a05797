#include "document/json_forms.h"

#include <cstring>

#include <gtest/gtest.h>

using nlohmann::json;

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
    for (const Case& c : cases) EXPECT_EQ(vec3_from_json(json::parse(c.text)), c.expected) << c.text;
}

TEST(JsonForms, DefaultIsKeptForMissingKeyAndEmptyObject) {
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    json object = json::object();
    EXPECT_EQ(vec3_from_json_or(json_member(object, "normal"), up), up);
    EXPECT_EQ(vec3_from_json_or(object, up), up);
    EXPECT_TRUE(object.empty()) << "reading must not insert the key";
    EXPECT_EQ(vec2_from_json_or(json::parse("[10]"), glm::vec2(70.0f, -50.0f)), glm::vec2(70.0f, -50.0f));
    EXPECT_EQ(vec2_from_json_or(json::parse("[5, 6]"), glm::vec2(70.0f, -50.0f)), glm::vec2(5.0f, 6.0f));
}

TEST(JsonForms, NonNumberElementRaisesTheLibraryTypeError) {
    try {
        vec3_from_json(json::parse(R"([1, "x", 3])"));
        FAIL() << "no error raised";
    } catch (const json::type_error& e) {
        EXPECT_NE(std::strstr(e.what(), "type must be number, but is string"), nullptr) << e.what();
    }
    EXPECT_THROW(mat4_from_json(json::parse("[1,0,0,0, 0,1,0,0, 0,0,1,0, null,0,0,1]")), json::type_error);
}

TEST(JsonForms, MatrixIsStoredColumnByColumn) {
    EXPECT_EQ(mat4_from_json(json::parse("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]")), glm::mat4(1.0f));
    glm::mat4 m = mat4_from_json(json::parse("[1,0,0,0, 0,1,0,0, 0,0,1,0, 5,0,0,1]"));
    EXPECT_EQ(m[3][0], 5.0f);  // translation x
    EXPECT_EQ(m[0][3], 0.0f);

    glm::mat4 a(1.0f);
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
    EXPECT_EQ(std::memcmp(&back, &origin, sizeof back), 0);

    json v = vec3_to_json(glm::vec3(0.1f, 0.0f, 0.0f));
    EXPECT_EQ(v[0].get<double>(), double(0.1f));
    EXPECT_EQ(v.dump(), "[0.10000000149011612,0.0,0.0]");
    EXPECT_EQ(vec3_from_json(json::parse(v.dump())), glm::vec3(0.1f, 0.0f, 0.0f));
}
