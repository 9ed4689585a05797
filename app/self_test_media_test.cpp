// The self-tests of explodes, procedures and audio and the sample maker's
// box, on scenes built in memory: the explode test on a model it passes on,
// the procedure test on a model too small for it, the audio test on a scene
// that already holds a sound and on a part under a turned group.

#include <cmath>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/sample_maker.h"
#include "app/self_test_media.h"
#include "edit/explode_test_scene.h"
#include "media/audio_engine.h"
#include "media/procedure_player.h"
#include "media/procedures.h"
#include "media/sound_sources.h"
#include "scene/undo.h"
#include "tests/support/temp_dir.h"

namespace {

struct MediaSelfTest : ExplodeTest {
    void SetUp() override {
        ExplodeTest::SetUp();
        scene_sounds.clear();
        procedures.clear();
    }
    void TearDown() override {
        scene_sounds.clear();
        procedures.clear();
        procedure_player = ProcedurePlayer{};
        ExplodeTest::TearDown();
    }
};

// Fifteen nodes: parts at nodes 0, 7 and 14 beside three groups of three
// parts (one with a nested group), no wrapper above them.
SceneMesh fifteen_node_plant() {
    static const glm::vec3 p[] = {{-8, 0, 0}, {2, 4, 0},   {4, 4, 0},   {3, 6, 0},   {2, -4, 0},  {4, -4, 0},
                                  {3, -6, 1}, {-3, -5, 0}, {-4, -6, 0}, {-5, -7, 2}, {8, 1, 3}};
    return placed_model("plant", {-1, -1, 1, 1, 1, -1, 5, 5, 5, -1, 9, 9, 9, 12, -1},
                        {&p[0], nullptr, &p[1], &p[2], &p[3], nullptr, &p[4], &p[5], &p[6], nullptr, &p[7], &p[8],
                         nullptr, &p[9], &p[10]});
}

}  // namespace

TEST_F(MediaSelfTest, ExplodeTestPassesOnAModelWithSubAssembliesAndPartsAtMultiplesOfSeven) {
    scene_models.push_back(fifteen_node_plant());
    const std::vector<std::string> lines = explode_test_lines(0);
    ASSERT_EQ(lines.size(), 8u);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_EQ(lines.back(), "[explode] OK") << all;
    EXPECT_EQ(lines[6], "[explode] 3 selected parts: offsets 3, picked moved 3, others moved 0") << all;
    EXPECT_EQ(lines[1], "[explode] animated to 50 %") << all;
    // The explode "Test" stays, collapsed, with one callout per node it moves.
    ASSERT_EQ(explodes.size(), 1u);
    EXPECT_EQ(explodes[0].name, "Test");
    EXPECT_EQ(explodes[0].applied, 0.0f);
    EXPECT_EQ(callouts.size(), explodes[0].offsets.size());
}

TEST_F(MediaSelfTest, ExplodeTestFailsTheDepthCheckWithoutASubAssembly) {
    static const glm::vec3 p[] = {{-2, 0, 0}, {2, 0, 0}};
    scene_models.push_back(placed_model("pair", {-1, -1}, {&p[0], &p[1]}));
    const std::vector<std::string> lines = explode_test_lines(0);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.back(), "[explode] FAIL");
    EXPECT_TRUE(lines[5].starts_with("[explode] depth: children only ")) << lines[5];
}

TEST_F(MediaSelfTest, ProcTestOnAModelWithThreePartsFailsAndTouchesNothing) {
    static const glm::vec3 p[] = {{-2, 0, 0}, {2, 0, 0}, {0, 3, 0}};
    scene_models.push_back(placed_model("three", {-1, 0, 0, 0}, {nullptr, &p[0], &p[1], &p[2]}));
    const std::vector<NodeEdit> edits = scene_models[0].nodeEdits;
    const std::vector<std::string> lines = proc_test_lines(0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[proc] FAIL");
    EXPECT_TRUE(procedures.empty());
    EXPECT_TRUE(callouts.empty());
    EXPECT_FALSE(procedure_player.playing);
    for (size_t i = 0; i < edits.size(); ++i) EXPECT_FALSE(node_edit_or_offset_set(scene_models[0].nodeEdits[i]));
}

TEST_F(MediaSelfTest, AudioTestPassesOnASceneWithASoundAndAPartUnderATurnedGroup) {
    TempDir folders;
    const AudioClipFolders kept = audio.folders;
    audio.folders = {folders.file("builtin"), folders.file("user")};
    static const glm::vec3 p[] = {{1, 0, 0}};
    SceneMesh m = placed_model("turned", {-1, 0}, {nullptr, &p[0]});
    m.nodeEdits[0].euler = glm::vec3(0.0f, 0.0f, 90.0f);  // the group turned about Z
    m.nodeEdits[0].scale = glm::vec3(2.0f);
    m.trsEuler = glm::vec3(10.0f, 0.0f, 0.0f);
    update_model_nodes(m);
    scene_models.push_back(m);
    SceneSound existing;
    existing.uid = 4242;
    existing.name = "Existing";
    scene_sounds.push_back(existing);
    const std::string before = sound_to_json(scene_sounds).dump();

    const std::vector<std::string> lines = audio_test_lines(0);
    audio.folders = kept;
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[audio] OK") << all;
    EXPECT_EQ(all.find("FAIL"), std::string::npos) << all;
    EXPECT_EQ(sound_to_json(scene_sounds).dump(), before);
    EXPECT_TRUE(audio.clips.empty() || !find_audio_clip(audio.clips, "user:audio/korvan_audio_test.wav"));
}

TEST(TestToneWav, IsAMono16BitPcmFileOfHalfASecond) {
    const std::string wav = test_tone_wav();
    ASSERT_EQ(wav.size(), 44u + 22050u * 2u);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, wav.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, wav.data() + at, 2);
        return v;
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), 22050u * 2u + 36u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(28), 88200u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 22050u * 2u);
    // Sample 25: sin(2 pi 440 x 25 / 44100) x 8000, truncated.
    EXPECT_EQ(int16_t(u16(44 + 2 * 25)), int16_t(std::sin(2.0 * 3.14159265358979323846 * 440.0 * 25.0 / 44100.0) * 8000.0));
}

namespace {

// n splats at x = 0 .. n - 1 (y = 2x, z = 3x), each of the given opacity.
std::vector<SplatRecord> splat_row(int n, float opacity) {
    std::vector<SplatRecord> row(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        row[size_t(i)].position = glm::vec3(float(i), 2.0f * float(i), 3.0f * float(i));
        row[size_t(i)].opacity = opacity;
    }
    return row;
}

}  // namespace

TEST(RobustSampleBox, PercentilesOfTheOpaqueSplatsElseOfAll) {
    struct Case {
        const char* what;
        std::vector<SplatRecord> splats;
        glm::vec3 lo, hi;
    };
    // 201 splats: index (count - 1) x p is 2 for 1 %, 198 for 99 %, 199 for 99.5 %.
    std::vector<SplatRecord> mixed = splat_row(201, 0.9f);
    for (int i = 0; i < 50; ++i) {
        SplatRecord faint;
        faint.position = glm::vec3(1000.0f);  // stray faint splats do not stretch the box
        faint.opacity = 0.5f;
        mixed.push_back(faint);
    }
    const Case cases[] = {
        {"opaque", splat_row(201, 0.9f), {2, 4, 6}, {198, 396, 597}},
        {"faint splats left out", mixed, {2, 4, 6}, {198, 396, 597}},
        {"none above half opacity", splat_row(201, 0.5f), {2, 4, 6}, {198, 396, 597}},
        {"one faint splat", splat_row(1, 0.1f), {0, 0, 0}, {0, 0, 0}},
        {"no splats", {}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SampleBox box = robust_sample_box(c.splats);
        EXPECT_EQ(box.lo, c.lo) << c.what;
        EXPECT_EQ(box.hi, c.hi) << c.what;
    }
}
