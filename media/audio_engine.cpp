/*
 * Turns the frame's list of sound sources into running FAudio voices, with FFmpeg supplying the
 * samples. A clip id is resolved to a path, decoded once into the engine's cache, and handed by
 * pointer to a source voice, which reads that memory while it plays; cache entries must therefore
 * outlive the voices. Each update first ends voices that no longer match a source, then starts
 * missing ones, then sets levels for the listener. Starting must come before any playback, and
 * stopping takes the voices down before the mastering voice and FAudio itself.
 */
#include "media/audio_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <FAudio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/log.h"

namespace fs = std::filesystem;

// The default folders are looked up while this object is constructed, during static
// initialisation, so those lookups cannot depend on anything main sets up. Its destructor stops
// the engine at exit if nobody did before.
AudioEngine audio;

// A record without a voice is valid and does nothing here. Once the voice is destroyed, FAudio no
// longer reads the clip's samples.
PlayingVoice::~PlayingVoice() {
    if (!voice) return;
    FAudioSourceVoice_Stop(voice, 0, FAUDIO_COMMIT_NOW);
    FAudioVoice_DestroyVoice(voice);
}

AudioEngine::~AudioEngine() { stop_audio_engine(*this); }

// [SECTION] Start and stop

bool start_audio_engine(AudioEngine& engine) {
    // A repeated call returns before the library is read again, so the current clip list stays as
    // it is.
    if (engine.started) return true;
    // The library is read whether or not a device plays it, so imports made
    // without one keep the whole user index.
    load_clip_library(engine);
    FAudio* xaudio = nullptr;
    const uint32_t created = FAudioCreate(&xaudio, 0, FAUDIO_DEFAULT_PROCESSOR);
    if (created != 0 || !xaudio) {
        char code[16];
        std::snprintf(code, sizeof code, "%x", unsigned(created));
        log_line(std::string("[audio] XAudio2 unavailable (0x") + code + ")");
        return false;
    }
    FAudioMasteringVoice* master = nullptr;
    if (FAudio_CreateMasteringVoice(xaudio, &master, FAUDIO_DEFAULT_CHANNELS, FAUDIO_DEFAULT_SAMPLERATE, 0, 0,
                                    nullptr) != 0 ||
        !master) {
        log_line("[audio] no audio output device");
        FAudio_Release(xaudio);
        return false;
    }
    FAudioVoiceDetails details{};
    FAudioVoice_GetVoiceDetails(master, &details);
    // The master was asked for the device's own channel count, so the real one is read back. Every
    // output matrix must be sized by it; a reported 0 falls back to stereo.
    engine.output_channels = details.InputChannels > 0 ? int32_t(details.InputChannels) : 2;
    // The engine's fields are set only after every step has succeeded. A failed start thus leaves
    // both pointers null, and it can simply be tried again.
    engine.xaudio = xaudio;
    engine.mastering_voice = master;
    engine.started = true;
    return true;
}

void stop_audio_engine(AudioEngine& engine) {
    if (!engine.started) return;
    // Source voices send into the mastering voice, so they and the preview go first, then the
    // master, then FAudio. The cache is left alone, so clips need no new decoding after a restart.
    engine.voices.clear();
    engine.preview.reset();
    FAudioVoice_DestroyVoice(engine.mastering_voice);
    FAudio_Release(engine.xaudio);
    engine.mastering_voice = nullptr;
    engine.xaudio = nullptr;
    engine.started = false;
}

bool start_audio_engine() { return start_audio_engine(audio); }
void stop_audio_engine() { stop_audio_engine(audio); }

// [SECTION] Clip library

void load_clip_library(AudioEngine& engine) { engine.clips = load_clip_library(engine.folders); }

std::string import_audio_clip(AudioEngine& engine, const std::string& source, std::string& error) {
    return import_audio_clip(engine.clips, engine.folders, source, error);
}

bool remove_audio_clip(AudioEngine& engine, const std::string& id) {
    return remove_audio_clip(engine.clips, engine.folders, id);
}

// [SECTION] Decoding

namespace {

// The demuxers of the accepted extensions: WAV, MP3, ADTS AAC, ASF (WMA)
// and the MP4 family (M4A).
constexpr const char* kAudioDemuxers = "wav,mp3,aac,asf,mov,mp4,m4a,3gp,3g2,mj2";

// Owns every FFmpeg object of one decode, so each early return frees whatever exists by then. The
// free functions accept pointers that are still null.
struct DecodeState {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~DecodeState() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Appends a decoded frame as interleaved float at the source's channels and rate.
bool append_frame(DecodeState& s, int channels, DecodedAudio& out) {
    const int count = s.frame->nb_samples;
    if (count <= 0) return true;
    const size_t start = out.samples.size();
    // Makes room for the whole frame before converting: 1024 stereo samples add 2048 floats.
    // Interleaved output has a single plane, so one destination pointer is enough.
    out.samples.resize(start + size_t(count) * size_t(channels));
    uint8_t* dest = reinterpret_cast<uint8_t*>(out.samples.data() + start);
    const int made = swr_convert(s.resampler, &dest, count, const_cast<const uint8_t**>(s.frame->extended_data), count);
    if (made < 0) {
        out.samples.resize(start);
        return false;
    }
    // The resampler may deliver fewer samples than the room made for them; the surplus is cut so
    // that no silence is left between frames.
    out.samples.resize(start + size_t(made) * size_t(channels));
    return true;
}

}  // namespace

// Whenever this returns false, out.samples is empty. out.failed is not touched here; decoded_clip
// sets it.
bool decode_audio_file(const std::string& path, DecodedAudio& out, std::string& error) {
    out.samples.clear();
    error.clear();
    // Only a local regular file of an accepted kind is opened, by its
    // absolute path behind the "file:" protocol, so no text in a document or
    // a peer's message can make FFmpeg reach a URL or a pseudo-protocol.
    std::error_code ec;
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(fs::path(path), ec);
    if (path.empty() || ec || !is_audio_file(path) || !fs::is_regular_file(absolute, ec) || ec) {
        error = "could not open the file";
        return false;
    }
    DecodeState s;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The extension says nothing about the content, so the demuxer is limited as well: a playlist
    // renamed to x.wav is refused because its demuxer is not in the list.
    av_dict_set(&options, "format_whitelist", kAudioDemuxers, 0);
    const std::string url = "file:" + absolute.string();
    const int opened = avformat_open_input(&s.format, url.c_str(), nullptr, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed on success and
    // on failure alike.
    av_dict_free(&options);
    if (opened < 0) {
        error = "could not open the file";
        return false;
    }
    if (avformat_find_stream_info(s.format, nullptr) < 0) {
        error = "no audio stream";
        return false;
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0) {
        error = stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for this format" : "no audio stream";
        return false;
    }
    const AVCodecParameters* params = s.format->streams[stream]->codecpar;
    s.codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!s.codec || avcodec_parameters_to_context(s.codec, params) < 0 || avcodec_open2(s.codec, decoder, nullptr) < 0) {
        error = "no decoder for this format";
        return false;
    }
    AVChannelLayout layout{};
    if (s.codec->ch_layout.nb_channels > 0) av_channel_layout_copy(&layout, &s.codec->ch_layout);
    else av_channel_layout_default(&layout, 2);
    const int channels = layout.nb_channels;
    const int rate = s.codec->sample_rate > 0 ? s.codec->sample_rate : 44100;
    // Input and output share layout and rate, so only the sample format changes, for example from
    // 16-bit integers to float; there is no mixing or rate conversion. The channel count was read
    // above because the layout is cleared just below.
    const int made = swr_alloc_set_opts2(&s.resampler, &layout, AV_SAMPLE_FMT_FLT, rate, &layout, s.codec->sample_fmt,
                                         rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (made < 0 || swr_init(s.resampler) < 0) {
        error = "no decoder for this format";
        return false;
    }
    out.channels = uint32_t(channels);
    out.sample_rate = uint32_t(rate);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) {
        error = "empty or unreadable audio stream";
        return false;
    }
    // Reads until the end or the first error; what was decoded by then counts.
    bool reading = true;
    while (reading) {
        int r = av_read_frame(s.format, s.packet);
        if (r < 0) {
            // A null packet tells the decoder that no more input comes. The loop below then
            // collects the frames it still holds back.
            avcodec_send_packet(s.codec, nullptr);  // drain
            reading = false;
        } else {
            // The stream index is compared before the packet is released, since releasing resets
            // its fields. Packets of other streams, such as cover art, are dropped.
            const bool ours = s.packet->stream_index == stream;
            if (ours) r = avcodec_send_packet(s.codec, s.packet);
            av_packet_unref(s.packet);
            if (ours && r < 0 && r != AVERROR(EAGAIN)) break;
        }
        for (;;) {
            // One packet can give no frame, one or several. EAGAIN means the decoder wants another
            // packet, AVERROR_EOF that draining is complete; other errors end the reading below.
            r = avcodec_receive_frame(s.codec, s.frame);
            if (r < 0) break;
            const bool ok = append_frame(s, channels, out);
            av_frame_unref(s.frame);
            if (!ok) {
                // r is not negative after a failed conversion, so the check below would not stop
                // the outer loop; this flag does.
                reading = false;
                break;
            }
        }
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) break;
    }
    if (out.samples.empty()) {
        error = "empty or unreadable audio stream";
        return false;
    }
    return true;
}

// The key is the id text, not the resolved path, and an existing entry is returned without looking
// at the file again. Map entries do not move when others are added, so the reference and the
// sample pointers held by voices stay valid.
const DecodedAudio& decoded_clip(AudioEngine& engine, const std::string& id) {
    const auto found = engine.decoded.find(id);
    if (found != engine.decoded.end()) return found->second;
    DecodedAudio entry;
    std::string error;
    if (!decode_audio_file(resolve_clip_path(engine.clips, engine.folders, id), entry, error)) {
        log_line("[audio] could not decode " + id + ": " + error);
        // Drops the channel count and rate that a half-finished decode may have stored.
        entry = DecodedAudio{};
        entry.failed = true;
    }
    return engine.decoded.emplace(id, std::move(entry)).first->second;
}

// [SECTION] Voices

namespace {

// A started voice playing the whole clip once or without end; null when
// FAudio refuses it.
std::unique_ptr<PlayingVoice> start_voice(AudioEngine& engine, const DecodedAudio& clip, bool loop) {
    FAudioWaveFormatEx format{};
    format.wFormatTag = FAUDIO_FORMAT_IEEE_FLOAT;
    format.nChannels = uint16_t(clip.channels);
    format.nSamplesPerSec = clip.sample_rate;
    format.wBitsPerSample = 32;
    // One sample across all channels: stereo gives 8 bytes, and at 44100 Hz 352800 bytes per
    // second.
    format.nBlockAlign = uint16_t(4 * clip.channels);
    format.nAvgBytesPerSec = format.nBlockAlign * clip.sample_rate;
    format.cbSize = 0;
    FAudioSourceVoice* voice = nullptr;
    if (FAudio_CreateSourceVoice(engine.xaudio, &voice, &format, 0, 2.0f, nullptr, nullptr, nullptr) != 0 || !voice)
        return nullptr;
    auto playing = std::make_unique<PlayingVoice>();
    playing->voice = voice;
    playing->channels = int32_t(clip.channels);
    FAudioBuffer buffer{};
    buffer.Flags = FAUDIO_END_OF_STREAM;
    buffer.AudioBytes = uint32_t(clip.samples.size() * sizeof(float));
    // FAudio keeps this pointer and copies nothing, so the clip must be the cache's entry, never a
    // local one.
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(clip.samples.data());
    buffer.LoopCount = loop ? FAUDIO_LOOP_INFINITE : 0;
    if (FAudioSourceVoice_SubmitSourceBuffer(voice, &buffer, nullptr) != 0 ||
        FAudioSourceVoice_Start(voice, 0, FAUDIO_COMMIT_NOW) != 0)
        return nullptr;  // the record destroys the voice
    return playing;
}

// Also rejects failed entries, which the cache returns like any other. The channel limit keeps the
// 16-bit format fields in range.
bool playable(const DecodedAudio& clip) {
    return !clip.failed && !clip.samples.empty() && clip.channels > 0 && clip.channels <= 8 && clip.sample_rate > 0;
}

// The source that decides for a uid: the first with it that is on with a clip.
const AudioVoice* first_source_with(const std::vector<AudioVoice>& sources, uint32_t uid) {
    for (const AudioVoice& s : sources)
        if (s.uid == uid && s.on && !s.clip.empty()) return &s;
    return nullptr;
}

}  // namespace

void preview_audio_clip(AudioEngine& engine, const std::string& id) {
    if (!engine.started) return;
    // The old preview ends before the new clip is looked up, so an id that cannot be played leaves
    // silence. The decode happens at once, outside the limit that update_audio keeps.
    engine.preview.reset();
    const DecodedAudio& clip = decoded_clip(engine, id);
    if (!playable(clip)) return;
    std::unique_ptr<PlayingVoice> voice = start_voice(engine, clip, false);
    if (!voice) return;
    FAudioVoice_SetVolume(voice->voice, 0.8f, FAUDIO_COMMIT_NOW);
    voice->uid = 0;
    voice->clip = id;
    engine.preview = std::move(voice);
}

bool is_previewing(const AudioEngine& engine) { return engine.preview != nullptr; }
void stop_preview(AudioEngine& engine) { engine.preview.reset(); }

std::vector<float> source_output_levels(const AudioVoice& source, int32_t source_channels, int32_t output_channels,
                                        const glm::vec3& listener, const glm::vec3& forward, const glm::vec3& up) {
    const int32_t n = std::max(source_channels, 1);
    const int32_t m = std::max(output_channels, 1);
    std::vector<float> levels(size_t(n) * size_t(m), 0.0f);
    auto level = [&](int32_t s, int32_t o) -> float& { return levels[size_t(o) * size_t(n) + size_t(s)]; };
    if (!source.spatial) {
        for (int32_t s = 0; s < n; ++s) {
            // The source channels are averaged into each side: stereo gives 0.5 per channel.
            // Outputs beyond the first two stay at 0.
            level(s, 0) = 1.0f / float(n);
            if (m >= 2) level(s, 1) = 1.0f / float(n);
        }
        return levels;
    }
    glm::vec3 right = glm::cross(forward, up);
    const float right_length = glm::length(right);
    // Looking straight along the up vector gives a cross product near zero, which cannot be
    // normalised; +X stands in for the right side then.
    right = right_length > 1e-6f ? right / right_length : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 d = source.position - listener;
    const float distance = glm::length(d);
    const float t = std::clamp(distance / std::max(0.01f, source.radius), 0.0f, 1.0f);
    // Smooth fade that reaches exactly 0 at the radius: at distance 5 with radius 10, t is 0.5 and
    // a is 0.75 * 0.75 = 0.5625.
    const float a = (1.0f - t * t) * (1.0f - t * t);
    const float pan = distance > 0.0001f ? std::clamp(glm::dot(right, d) / distance, -1.0f, 1.0f) : 0.0f;
    // Maps pan -1..1 to an angle of 0..pi/2, so the squares of the two sides sum to a * a and
    // loudness holds while panning. Pan -1 gives all left; pan 0 gives about 0.707 * a on each
    // side.
    const float theta = (pan + 1.0f) * 0.25f * float(M_PI);
    const float left_level = std::cos(theta) * a;
    const float right_level = std::sin(theta) * a;
    for (int32_t s = 0; s < n; ++s) {
        if (m >= 2) {
            level(s, 0) = left_level / float(n);
            level(s, 1) = right_level / float(n);
        } else {
            level(s, 0) = (left_level + right_level) * 0.5f / float(n);
        }
    }
    return levels;
}

void update_audio(AudioEngine& engine, const std::vector<AudioVoice>& sources, const glm::vec3& listener,
                  const glm::vec3& forward, const glm::vec3& up) {
    if (!engine.started) return;
    if (engine.preview) {
        FAudioVoiceState state{};
        FAudioSourceVoice_GetState(engine.preview->voice, &state, 0);
        // A preview does not loop, so an empty queue means it has finished.
        if (state.BuffersQueued == 0) engine.preview.reset();
    }
    // A voice lives on while the first source with its uid is on with the same clip.
    std::erase_if(engine.voices, [&](const std::unique_ptr<PlayingVoice>& v) {
        const AudioVoice* s = first_source_with(sources, v->uid);
        // Finished one-shot voices are kept too, which stops the next loop from starting them
        // again; the source must go off or change clip first. A change of loop alone does not
        // restart a voice.
        return !s || s->clip != v->clip;
    });
    auto voice_of = [&](uint32_t uid) -> PlayingVoice* {
        for (const std::unique_ptr<PlayingVoice>& v : engine.voices)
            if (v->uid == uid) return v.get();
        return nullptr;
    };
    // Decoding blocks the frame, so at most one new clip is decoded per
    // call; a clip already in the cache (played or failed before) costs
    // nothing and never holds the sources after it back.
    bool decoded_this_call = false;
    for (const AudioVoice& s : sources) {
        if (!s.on || s.clip.empty() || voice_of(s.uid)) continue;
        const bool cached = engine.decoded.count(s.clip) != 0;
        // The source is tried again at the next call, so three sources with three new clips start
        // over three calls. Sources sharing one new clip start together, because the first lookup
        // caches it.
        if (!cached && decoded_this_call) continue;
        if (!cached) decoded_this_call = true;
        const DecodedAudio& clip = decoded_clip(engine, s.clip);
        if (!playable(clip)) continue;
        std::unique_ptr<PlayingVoice> voice = start_voice(engine, clip, s.loop);
        if (!voice) continue;
        voice->uid = s.uid;
        voice->clip = s.clip;
        engine.voices.push_back(std::move(voice));
    }
    for (const AudioVoice& s : sources) {
        if (!s.on || s.clip.empty()) continue;
        PlayingVoice* v = voice_of(s.uid);
        // Compares addresses, so of several entries with one uid only the deciding one sets the
        // levels.
        if (!v || first_source_with(sources, s.uid) != &s) continue;
        const std::vector<float> levels =
            source_output_levels(s, v->channels, engine.output_channels, listener, forward, up);
        FAudioVoice_SetOutputMatrix(v->voice, engine.mastering_voice, uint32_t(v->channels),
                                    uint32_t(engine.output_channels), levels.data(), FAUDIO_COMMIT_NOW);
        // The volume is held apart from the matrix, so sound_output_gain does not include it.
        FAudioVoice_SetVolume(v->voice, s.volume, FAUDIO_COMMIT_NOW);
    }
}

bool sound_output_gain(const AudioEngine& engine, uint32_t uid, float& gain) {
    for (const std::unique_ptr<PlayingVoice>& v : engine.voices) {
        if (v->uid != uid) continue;
        // Negative counts are raised to 0 before the conversion to size_t, which would otherwise
        // ask for a huge buffer. An empty matrix gives a gain of 0; without a voice, gain is left
        // unchanged.
        std::vector<float> levels(size_t(std::max(v->channels, 0)) * size_t(std::max(engine.output_channels, 0)));
        if (!levels.empty())
            FAudioVoice_GetOutputMatrix(v->voice, engine.mastering_voice, uint32_t(v->channels),
                                        uint32_t(engine.output_channels), levels.data());
        gain = 0.0f;
        for (float l : levels) gain = std::max(gain, l);
        return true;
    }
    return false;
}
