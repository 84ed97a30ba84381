#pragma once

// The part of the sherpa-onnx C interface the program calls (offline speaker diarization and the
// Silero voice-activity detector), as the prebuilt library of version 1.13.3 expects it. The
// library ships without a header; the records below are declared here field by field. Their layout
// must match that exact version: later versions add fields (a window shift ratio in the pyannote
// record, a confidence flag in the clustering record, a confidence in the result segment), and a
// library that reads a record with a different layout crashes or returns garbage. So the library is
// loaded at run time, its version is checked first, and `check_config_layout` /
// `check_vad_config_layout` let the library itself echo a configuration back before anything relies
// on it.
//
// Zero-initialise every record before filling it (the value-initialisation `{}` does that).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/errors.h"

namespace clipwise::speech::sherpa {

inline constexpr const char* kRequiredVersion = "1.13.3";

struct OfflineSpeakerSegmentationPyannoteModelConfig {
    const char* model;
};

struct OfflineSpeakerSegmentationModelConfig {
    OfflineSpeakerSegmentationPyannoteModelConfig pyannote;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
};

struct SpeakerEmbeddingExtractorConfig {
    const char* model;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
};

struct FastClusteringConfig {
    std::int32_t num_clusters;  // positive: that many speakers; otherwise the threshold decides
    float threshold;
};

struct OfflineSpeakerDiarizationConfig {
    OfflineSpeakerSegmentationModelConfig segmentation;
    SpeakerEmbeddingExtractorConfig embedding;
    FastClusteringConfig clustering;
    float min_duration_on;   // seconds
    float min_duration_off;  // seconds
};

struct OfflineSpeakerDiarizationSegment {
    float start;  // seconds
    float end;
    std::int32_t speaker;  // 0-based cluster index
};

// The voice-activity detector. Version 1.13.3 reads exactly these fields; its Silero settings
// also know a lower threshold that ends speech, but the C interface leaves it at the library's
// default (the threshold minus 0.15).
struct SileroVadModelConfig {
    const char* model;
    float threshold;             // a window scoring above this is speech
    float min_silence_duration;  // seconds of non-speech that end a stretch of speech
    float min_speech_duration;   // seconds; shorter stretches are not reported
    std::int32_t window_size;    // samples per scored window (512 at 16 kHz)
    float max_speech_duration;   // seconds; longer stretches are closed at the next short dip
};

// The other detector model the library knows; left empty, it is not used.
struct TenVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    std::int32_t window_size;
    float max_speech_duration;
};

struct VadModelConfig {
    SileroVadModelConfig silero_vad;
    std::int32_t sample_rate;
    std::int32_t num_threads;
    const char* provider;
    std::int32_t debug;
    TenVadModelConfig ten_vad;
};

// A stretch of speech the detector found: `n` samples from sample `start` of the audio fed.
struct SpeechSegment {
    std::int32_t start;
    float* samples;
    std::int32_t n;
};

// Opaque objects of the library.
struct OfflineSpeakerDiarization;
struct OfflineSpeakerDiarizationResult;
struct VoiceActivityDetector;

// The natural C layout on the 64-bit platforms the program ships for.
static_assert(sizeof(void*) == 8, "the declared layouts assume 64-bit pointers");
static_assert(sizeof(OfflineSpeakerSegmentationModelConfig) == 24);
static_assert(sizeof(SpeakerEmbeddingExtractorConfig) == 24);
static_assert(sizeof(FastClusteringConfig) == 8);
static_assert(sizeof(OfflineSpeakerDiarizationConfig) == 64);
static_assert(sizeof(OfflineSpeakerDiarizationSegment) == 12);
static_assert(sizeof(SileroVadModelConfig) == 32);
static_assert(sizeof(VadModelConfig) == 88);
static_assert(sizeof(SpeechSegment) == 24);

// The library's functions, resolved by name.
struct Api {
    const char* (*get_version)();
    const char* (*get_git_sha1)();
    const OfflineSpeakerDiarization* (*create)(const OfflineSpeakerDiarizationConfig*);
    void (*destroy)(const OfflineSpeakerDiarization*);
    std::int32_t (*get_sample_rate)(const OfflineSpeakerDiarization*);
    const OfflineSpeakerDiarizationResult* (*process)(const OfflineSpeakerDiarization*,
                                                      const float* samples, std::int32_t count);
    std::int32_t (*result_num_speakers)(const OfflineSpeakerDiarizationResult*);
    std::int32_t (*result_num_segments)(const OfflineSpeakerDiarizationResult*);
    const OfflineSpeakerDiarizationSegment* (*result_sorted_segments)(
        const OfflineSpeakerDiarizationResult*);
    void (*destroy_segments)(const OfflineSpeakerDiarizationSegment*);
    void (*destroy_result)(const OfflineSpeakerDiarizationResult*);

    // The voice-activity detector: fed in windows, it queues the stretches of speech it found.
    const VoiceActivityDetector* (*vad_create)(const VadModelConfig*, float buffer_size_in_seconds);
    void (*vad_destroy)(const VoiceActivityDetector*);
    void (*vad_accept_waveform)(const VoiceActivityDetector*, const float* samples,
                                std::int32_t count);
    std::int32_t (*vad_empty)(const VoiceActivityDetector*);
    const SpeechSegment* (*vad_front)(const VoiceActivityDetector*);
    void (*vad_pop)(const VoiceActivityDetector*);
    void (*vad_destroy_segment)(const SpeechSegment*);
    // Closes a stretch still open at the end of the audio.
    void (*vad_flush)(const VoiceActivityDetector*);
};

// The runtime cannot be used: missing, unloadable, of another version, or laid out differently.
class RuntimeError : public Error {
public:
    using Error::Error;
};

// The folder the runtime libraries are loaded from: the program's own folder.
std::filesystem::path runtime_dir();
// The file name of the C-interface library on this platform.
std::string library_file_name();

// A loaded library of the required version. The library stays loaded for the life of the
// process (native code may keep threads or handlers around).
class Runtime {
public:
    // Loads the library from `dir`, resolves every function and checks the version. Throws
    // RuntimeError with the reason.
    static std::shared_ptr<const Runtime> load(const std::filesystem::path& dir);

    const Api& api() const { return api_; }
    std::string version() const;

private:
    Runtime() = default;
    Api api_{};
};

// Asks the library to read a configuration with distinctive values (and model paths that do not
// exist, so nothing is loaded) and to print it back, then compares that text with the values
// written. Throws RuntimeError when the library read anything else, i.e. when the declared
// layout is not the library's. Writes to standard error are collected while it runs.
void check_config_layout(const Runtime& runtime);

// The text the library prints for a configuration it has read (its own rendering).
std::string describe_config(const OfflineSpeakerDiarizationConfig& config);

// The same check for the voice-activity detector's configuration.
void check_vad_config_layout(const Runtime& runtime);
std::string describe_vad_config(const VadModelConfig& config);

}  // namespace clipwise::speech::sherpa
