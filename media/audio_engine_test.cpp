// The audio engine on the dummy audio driver (ctest sets SDL_AUDIODRIVER):
// decoding a synthesized WAV and refusing anything that is not a local sound
// file, the output levels of a spatial source read back from FAudio, and
// one failing clip that must not hold other sources back.

#include "media/audio_engine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/secure_random.h"
#include "tests/support/temp_dir.h"

namespace {

// A mono 16-bit PCM WAV of a 440 Hz sine, amplitude 8000.
std::string sine_wav(uint32_t samples, uint32_t rate = 44100) {
    std::string data;
    for (uint32_t i = 0; i < samples; ++i) {
        const int16_t v = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
        data.append(reinterpret_cast<const char*>(&v), 2);
    }
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string wav = "RIFF" + u32(uint32_t(36 + data.size())) + "WAVE";
    wav += "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    wav += "data" + u32(uint32_t(data.size())) + data;
    return wav;
}

struct AudioEngineTest : ::testing::Test {
    TempDir dir;
    AudioEngine engine;
    std::string wav;
    void SetUp() override {
        engine.folders = {dir.file("builtin"), dir.file("user")};
        wav = dir.write("tone.wav", sine_wav(22050));
    }
};

TEST_F(AudioEngineTest, DecodesASynthesizedWav) {
    DecodedAudio d;
    std::string error;
    ASSERT_TRUE(decode_audio_file(wav, d, error)) << error;
    EXPECT_EQ(d.channels, 1u);
    EXPECT_EQ(d.sample_rate, 44100u);
    ASSERT_EQ(d.samples.size(), 22050u);
    EXPECT_NEAR(d.samples[1], std::sin(2.0 * M_PI * 440.0 / 44100.0) * 8000.0 / 32768.0, 1e-3);
}

TEST_F(AudioEngineTest, RefusesWhatIsNotALocalSoundFile) {
    std::vector<uint8_t> noise(4096);
    random_bytes(noise.data(), noise.size());
    const std::string broken = dir.write("x.wav", std::string(noise.begin(), noise.end()));
    const std::string text = dir.write("notes.txt", std::string(sine_wav(100)));
    struct Case {
        std::string ref;
        const char* reason;
    };
    const Case cases[] = {
        {broken, nullptr},  // random bytes: FFmpeg's reason, whichever it is
        {"http://127.0.0.1:9/tone.wav", "could not open the file"},
        {"concat:" + wav + "|" + wav, "could not open the file"},
        {"file:" + wav, "could not open the file"},
        {"pipe:0.wav", "could not open the file"},
        {text, "could not open the file"},  // a WAV under another extension
        {dir.file("missing.wav"), "could not open the file"},
        {dir.path.string() + "/", "could not open the file"},
        {"", "could not open the file"},
    };
    for (const Case& c : cases) {
        DecodedAudio d;
        std::string error;
        EXPECT_FALSE(decode_audio_file(c.ref, d, error)) << c.ref;
        EXPECT_TRUE(d.samples.empty()) << c.ref;
        EXPECT_FALSE(error.empty()) << c.ref;
        if (c.reason) {
            EXPECT_EQ(error, c.reason) << c.ref;
        }
        // The cache keeps the failure under the id and logs it once.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const DecodedAudio& cached = decoded_clip(engine, c.ref);
        const std::string logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_TRUE(cached.failed) << c.ref;
        EXPECT_NE(logged.find("[audio] could not decode " + c.ref + ": " + error), std::string::npos)
            << c.ref << "\n" << logged;
    }
}

TEST_F(AudioEngineTest, StartsOnTheDummyDriverAndLoadsTheLibraryWithoutADevice) {
    dir.write("user/rain.wav", sine_wav(100));
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const std::string kept = driver ? driver : "";
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(start_audio_engine(engine));
    const std::string logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("[audio] no audio output device"), std::string::npos) << logged;
    EXPECT_FALSE(engine.started);
    ASSERT_EQ(engine.clips.size(), 1u);  // listed with or without a device
    EXPECT_EQ(engine.clips[0].id, "user:audio/rain.wav");
    update_audio(engine, {AudioVoice{1, wav}}, {}, {0, 1, 0}, {0, 0, 1});  // stopped: nothing happens
    EXPECT_TRUE(engine.voices.empty());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(start_audio_engine(engine));
    EXPECT_TRUE(start_audio_engine(engine));  // already running
    EXPECT_EQ(engine.output_channels, 2);
    stop_audio_engine(engine);
    EXPECT_FALSE(engine.started);
    EXPECT_EQ(engine.clips.size(), 1u);
    if (driver) setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
}

// The levels of one mono spatial source of radius 10 at the origin, heard
// facing +Y with +Z up, so the listener's right is +X.
TEST_F(AudioEngineTest, SpatialLevelsFadeAndPan) {
    const float a = std::pow(1.0f - 0.0025f, 2.0f);  // at distance 0.5
    const float c = std::cos(float(M_PI) / 4.0f);
    struct Case {
        const char* what;
        glm::vec3 listener;
        float radius;
        int32_t outputs;
        std::vector<float> want;  // output-major
    };
    const Case cases[] = {
        {"source to the left", {0.5f, 0, 0}, 10.0f, 2, {a, 0.0f}},
        {"far beyond the radius", {500, 0, 0}, 10.0f, 2, {0.0f, 0.0f}},
        {"source to the right", {-0.5f, 0, 0}, 10.0f, 2, {0.0f, a}},
        {"straight ahead", {0, -0.5f, 0}, 10.0f, 2, {a * c, a * c}},
        {"at the listener", {0, 0, 0}, 10.0f, 2, {c, c}},
        {"radius 0 acts as 0.01", {0.005f, 0, 0}, 0.0f, 2, {std::pow(1.0f - 0.25f, 2.0f), 0.0f}},
        {"negative radius too", {0.005f, 0, 0}, -3.0f, 2, {std::pow(1.0f - 0.25f, 2.0f), 0.0f}},
        {"mono device", {0.5f, 0, 0}, 10.0f, 1, {a * 0.5f}},
    };
    for (const Case& k : cases) {
        AudioVoice v;
        v.radius = k.radius;
        const std::vector<float> got = source_output_levels(v, 1, k.outputs, k.listener, {0, 1, 0}, {0, 0, 1});
        ASSERT_EQ(got.size(), k.want.size()) << k.what;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.want[i], 1e-4f) << k.what << " " << i;
    }
    // A stereo source splits each side over its two channels; a source that
    // is not spatial plays at 1/n on both sides wherever it is.
    AudioVoice v;
    std::vector<float> stereo = source_output_levels(v, 2, 2, {0.5f, 0, 0}, {0, 1, 0}, {0, 0, 1});
    EXPECT_EQ(stereo, (std::vector<float>{a / 2, a / 2, 0.0f, 0.0f}));
    v.spatial = false;
    EXPECT_EQ(source_output_levels(v, 2, 2, {500, 0, 0}, {0, 1, 0}, {0, 0, 1}),
              (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST_F(AudioEngineTest, OutputMatrixReadBackFromFAudio) {
    ASSERT_TRUE(start_audio_engine(engine));
    const glm::vec3 f{0, 1, 0}, u{0, 0, 1};
    AudioVoice v{777001, wav};
    float near = -1.0f, far = -1.0f;
    update_audio(engine, {v}, {0.5f, 0, 0}, f, u);
    ASSERT_TRUE(sound_output_gain(engine, v.uid, near));
    update_audio(engine, {v}, {500, 0, 0}, f, u);
    ASSERT_TRUE(sound_output_gain(engine, v.uid, far));
    EXPECT_NEAR(near, std::pow(1.0f - 0.0025f, 2.0f), 1e-4f);
    EXPECT_EQ(far, 0.0f);
    v.on = false;
    update_audio(engine, {v}, {0.5f, 0, 0}, f, u);
    EXPECT_FALSE(sound_output_gain(engine, v.uid, near));
    stop_audio_engine(engine);
}

// A source whose clip cannot be decoded, listed first, used to spend every
// frame's one lookup; now only a lookup that has to decode counts.
TEST_F(AudioEngineTest, AFailingClipDoesNotKeepLaterSourcesSilent) {
    ASSERT_TRUE(start_audio_engine(engine));
    const std::vector<AudioVoice> sources = {AudioVoice{1, "http://127.0.0.1:9/a.wav"}, AudioVoice{2, wav},
                                             AudioVoice{3, wav}};
    float gain = 0.0f;
    update_audio(engine, sources, {}, {0, 1, 0}, {0, 0, 1});  // decodes the failing one
    EXPECT_TRUE(engine.voices.empty());
    update_audio(engine, sources, {}, {0, 1, 0}, {0, 0, 1});  // decodes the tone; 3 shares it
    EXPECT_TRUE(sound_output_gain(engine, 2, gain));
    EXPECT_TRUE(sound_output_gain(engine, 3, gain));
    EXPECT_FALSE(sound_output_gain(engine, 1, gain));
    EXPECT_EQ(engine.voices.size(), 2u);
    // Changing a source's clip or dropping it ends its voice.
    update_audio(engine, {AudioVoice{2, ""}, AudioVoice{3, wav}}, {}, {0, 1, 0}, {0, 0, 1});
    EXPECT_FALSE(sound_output_gain(engine, 2, gain));
    EXPECT_TRUE(sound_output_gain(engine, 3, gain));
    stop_audio_engine(engine);
    EXPECT_TRUE(engine.voices.empty());
}

TEST_F(AudioEngineTest, PreviewPlaysOnceAndStops) {
    preview_audio_clip(engine, wav);  // stopped: nothing
    EXPECT_FALSE(is_previewing(engine));
    ASSERT_TRUE(start_audio_engine(engine));
    preview_audio_clip(engine, wav);
    EXPECT_TRUE(is_previewing(engine));
    stop_preview(engine);
    EXPECT_FALSE(is_previewing(engine));
    preview_audio_clip(engine, "concat:" + wav);
    EXPECT_FALSE(is_previewing(engine));
    stop_audio_engine(engine);
}

}  // namespace
