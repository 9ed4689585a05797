// The "measurementRefs" section: the volume tool's base plane saved and
// restored by measurement index, mapped past measurements a load skips.

#include <gtest/gtest.h>

#include "document/sections.h"
#include "scene/items.h"
#include "scene/test_support.h"

using nlohmann::json;

namespace {

// The measurement list and the three references are globals, so they are reset both before and
// after each test. -1 means that no measurement is referred to.
struct MeasurementRefs : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        measurements.clear();
        angle_readout_a = angle_readout_b = volume_plane_ref = -1;
    }
    void TearDown() override {
        measurements.clear();
        angle_readout_a = angle_readout_b = volume_plane_ref = -1;
        SceneTest::TearDown();
    }
    // Each call builds its own SectionContext, so two sections read in a row do not share one.
    static void read(const char* key, const json& value) {
        SectionContext ctx;
        document_section(key)->read(value, ctx);
    }
};

TEST_F(MeasurementRefs, TheVolumePlaneIsWrittenAndReadBack) {
    volume_plane_ref = 1;
    angle_readout_a = 0;
    // The list is still empty here: the references are written as they stand, without a check
    // against it.
    const json refs = document_section("measurementRefs")->write(SectionContext{});
    EXPECT_EQ(refs, json::parse(R"({"angleA": 0, "angleB": -1, "volumePlane": 1})"));
    // Cleared so that the values checked below can only come from the read.
    volume_plane_ref = angle_readout_a = -1;
    read("measurements", json::parse(R"([{"mode": 0}, {"mode": 7}])"));
    read("measurementRefs", refs);
    EXPECT_EQ(volume_plane_ref, 1);
    EXPECT_EQ(angle_readout_a, 0);
}

TEST_F(MeasurementRefs, TheVolumePlaneFollowsItsMeasurementPastSkippedOnes) {
    struct Case {
        const char* list;
        int volume_plane;
        int32_t expected;
    };
    const Case cases[] = {
        {R"([{"mode": 99}, {"mode": 7}])", 1, 0},  // the first is skipped: the plane moves up
        {R"([{"mode": 7}, {"mode": 99}])", 1, -1},  // it named the skipped one
        {R"([{"mode": 7}])", 5, -1},                // past the list
        {R"([{"mode": 7}])", -1, -1},
    };
    for (const Case& c : cases) {
        // No row expects 3, so a reader that left the old reference in place would fail every row.
        volume_plane_ref = 3;
        read("measurements", json::parse(c.list));
        // Read after the measurements, since the saved index has to be mapped through that load.
        read("measurementRefs", json{{"volumePlane", c.volume_plane}});
        EXPECT_EQ(volume_plane_ref, c.expected) << c.list << " " << c.volume_plane;
    }
    // Null for both sections must also drop the old reference.
    volume_plane_ref = 3;
    read("measurements", json());
    read("measurementRefs", json());
    EXPECT_EQ(volume_plane_ref, -1);
}

}  // namespace
