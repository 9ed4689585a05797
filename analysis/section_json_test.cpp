// The section tool's JSON form: every key written, defaults for what is
// missing, the normal repaired, and wrongly typed scalars refused.

#include "analysis/section_json.h"

#include <gtest/gtest.h>

#include "platform/json_members.h"

using nlohmann::json;

TEST(SectionJson, WritesAllThirteenKeysAndReadsThemBack) {
    SectionState s;
    s.on = true;
    s.mode = 1;
    s.normal = {0.0f, 1.0f, 0.0f};
    s.offset = 2.5f;
    s.planePoint = {1, 2, 3};
    s.boxCentre = {4, 5, 6};
    s.boxSize = {7, 8, 9};
    s.boxEuler = {10, 20, 30};
    s.caps = false;
    s.outline = false;
    s.capColour = {0.1f, 0.2f, 0.3f};
    s.scan = 1;
    s.sliceBand = 0.5f;
    const json j = section_box_to_json(s);
    EXPECT_EQ(j.size(), 13u);
    const SectionState r = section_box_from_json(j);
    EXPECT_EQ(r.on, s.on);
    EXPECT_EQ(r.mode, s.mode);
    EXPECT_EQ(r.normal, s.normal);
    EXPECT_EQ(r.offset, s.offset);
    EXPECT_EQ(r.planePoint, s.planePoint);
    EXPECT_EQ(r.boxCentre, s.boxCentre);
    EXPECT_EQ(r.boxSize, s.boxSize);
    EXPECT_EQ(r.boxEuler, s.boxEuler);
    EXPECT_EQ(r.caps, s.caps);
    EXPECT_EQ(r.outline, s.outline);
    EXPECT_EQ(r.capColour, s.capColour);
    EXPECT_EQ(r.scan, s.scan);
    EXPECT_EQ(r.sliceBand, s.sliceBand);
}

TEST(SectionJson, NormalsAreRepairedAndModeTakenAsRead) {
    struct Case {
        const char* text;
        glm::vec3 normal;
    };
    const Case cases[] = {
        {R"({"normal": [0, 0, 0]})", {0, 0, 1}},
        {R"({"normal": [0, 3, 4]})", {0, 0.6f, 0.8f}},
        {R"({"normal": [1, 0]})", {0, 0, 1}},
        {R"({"normal": [1, "x", 0]})", {0, 0, 1}},
        {R"({})", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const SectionState s = section_box_from_json(json::parse(c.text));
        EXPECT_NEAR(s.normal.x, c.normal.x, 1e-6f) << c.text;
        EXPECT_NEAR(s.normal.y, c.normal.y, 1e-6f) << c.text;
        EXPECT_NEAR(s.normal.z, c.normal.z, 1e-6f) << c.text;
    }
    EXPECT_EQ(section_box_from_json(json::parse(R"({"mode": 5})")).mode, 5);
    const SectionState d = section_box_from_json(json::object());
    EXPECT_FALSE(d.on);
    EXPECT_TRUE(d.caps && d.outline);
    EXPECT_EQ(d.boxSize, glm::vec3(2.0f));
    EXPECT_FLOAT_EQ(d.sliceBand, 0.02f);
}

TEST(SectionJson, AWronglyTypedScalarRaisesNamingIt) {
    for (const char* text : {R"({"on": "yes"})", R"({"d": "far"})", R"({"mode": [1]})"}) {
        try {
            section_box_from_json(json::parse(text));
            ADD_FAILURE() << text << " was read";
        } catch (const JsonMemberError& e) {
            EXPECT_NE(std::string(e.what()).find("expected"), std::string::npos) << e.what();
        }
    }
}
