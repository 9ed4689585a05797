#pragma once
// The audio engine: plays the scene's sound sources on the default output
// device through FAudio (the XAudio2 voice model: one source voice per
// playing source, each mixed into the mastering voice by an output matrix),
// decodes sound files to interleaved 32-bit float with FFmpeg, and keeps the
// clip library (media/audio_clips.h).
//
// construct (static) -> start_audio_engine (start-up; loads the clip library
// with or without a device) -> each frame update_audio -> stop_audio_engine
// (shutdown). Without an output device the engine stays stopped and logs
// "[audio] no audio output device": nothing plays, decoding and the clip
// library still work. Main thread only; FAudio mixes on its own threads from
// buffers the decoded cache keeps alive for the engine's life.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "media/audio_clips.h"

struct FAudio;
struct FAudioVoice;  // FAudio's source and mastering voices are both this

// One decoded file; an entry is made on first use and kept, failures too.
struct DecodedAudio {
    std::vector<float> samples;  // interleaved
    uint32_t channels = 2;
    uint32_t sample_rate = 44100;
    bool failed = false;
};

// A source voice; destroying the record stops and destroys the voice.
struct PlayingVoice {
    uint32_t uid = 0;  // the sound source's; 0 for the preview
    std::string clip;  // the clip id it was made for
    FAudioVoice* voice = nullptr;
    int32_t channels = 0;

    PlayingVoice() = default;
    PlayingVoice(const PlayingVoice&) = delete;
    PlayingVoice& operator=(const PlayingVoice&) = delete;
    ~PlayingVoice();
};

// What one sound source asks of the engine in a frame.
struct AudioVoice {
    uint32_t uid = 0;
    std::string clip;  // clip id or plain file path
    glm::vec3 position{0.0f};
    float volume = 1.0f;
    float radius = 10.0f;  // distance at which a spatial source falls silent
    bool loop = true;
    bool spatial = true;
    bool on = true;
};

struct AudioEngine {
    std::vector<AudioClip> clips;  // built-in first, then the user's
    std::map<std::string, DecodedAudio> decoded;
    std::vector<std::unique_ptr<PlayingVoice>> voices;
    std::unique_ptr<PlayingVoice> preview;
    FAudio* xaudio = nullptr;
    FAudioVoice* mastering_voice = nullptr;
    int32_t output_channels = 2;
    bool started = false;
    AudioClipFolders folders{builtin_audio_folder(), user_audio_folder()};

    AudioEngine() = default;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;
    ~AudioEngine();  // as stop_audio_engine
};

// The program's one engine.
extern AudioEngine audio;

// Creates FAudio and the mastering voice and loads the clip library (also
// when no device is there). True when running, also when already running.
// Failures log "[audio] XAudio2 unavailable (0x<code>)" or "[audio] no audio
// output device" and leave the engine stopped.
bool start_audio_engine(AudioEngine& engine);
// Destroys every voice, the preview, the mastering voice and FAudio; keeps
// the clips and the decoded cache.
void stop_audio_engine(AudioEngine& engine);

// The clip library operations on the engine's list and folders.
void load_clip_library(AudioEngine& engine);
std::string import_audio_clip(AudioEngine& engine, const std::string& source, std::string& error);
bool remove_audio_clip(AudioEngine& engine, const std::string& id);

// Decodes a whole local file to interleaved float at its own channel count
// and rate. Only regular files whose extension is_audio_file takes are
// opened, through FFmpeg's "file" protocol alone and only with the demuxers
// of those formats: a URL, a pseudo-protocol ("concat:", "pipe:") or any
// other prefix is never opened. False with the reason in error: "could not
// open the file", "no audio stream", "no decoder for this format" or "empty
// or unreadable audio stream".
bool decode_audio_file(const std::string& path, DecodedAudio& out, std::string& error);

// The cached decode of a clip id, decoding on first use; a failure logs
// "[audio] could not decode <id>: <reason>" once and is cached as failed.
const DecodedAudio& decoded_clip(AudioEngine& engine, const std::string& id);

// Plays a clip once at volume 0.8 (replacing any preview); only while started.
void preview_audio_clip(AudioEngine& engine, const std::string& id);
bool is_previewing(const AudioEngine& engine);
void stop_preview(AudioEngine& engine);

// The per-frame reconcile and mix with the listener's pose: ends the voices
// of sources that went off, changed clip or left the list; starts at most one
// new voice whose clip had to be decoded this call (sources whose clip is
// already cached start at once, so a clip that failed before never holds
// the others back); sets every voice's output matrix and volume.
void update_audio(AudioEngine& engine, const std::vector<AudioVoice>& sources, const glm::vec3& listener,
                  const glm::vec3& forward, const glm::vec3& up);

// The output levels of one source for the listener (the layout of an output
// matrix: output o, source s at [o * source_channels + s]); spatial sources
// fade with distance and pan left and right.
std::vector<float> source_output_levels(const AudioVoice& source, int32_t source_channels, int32_t output_channels,
                                        const glm::vec3& listener, const glm::vec3& forward, const glm::vec3& up);

// The largest level of the output matrix of the source's voice, as FAudio
// holds it; false when the source has no voice.
bool sound_output_gain(const AudioEngine& engine, uint32_t uid, float& gain);
