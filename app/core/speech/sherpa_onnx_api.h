#pragma once

// The part of the sherpa-onnx C interface the program calls (offline speaker diarization), as the
// prebuilt library of version 1.13.3 expects it. The
// library ships without a header; the records below are declared here field by field. Their layout
// must match that exact version: later versions add fields (a window shift ratio in the pyannote
// record, a confidence flag in the clustering record, a confidence in the result segment), and a
// library that reads a record with a different layout crashes or returns garbage. So the library is
// loaded at run time, its version is checked first, and `check_config_layout` lets the library
// itself echo a configuration back before anything relies on it.
//
// Zero-initialise every record before filling it (the value-initialisation `{}` does that).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/base/errors.h"
#include "core/base/platform.h"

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

// Opaque objects of the library.
struct OfflineSpeakerDiarization;
struct OfflineSpeakerDiarizationResult;
struct SpeakerEmbeddingExtractor;
struct OnlineStream;

// The natural C layout on the 64-bit platforms the program ships for.
static_assert(sizeof(void*) == 8, "the declared layouts assume 64-bit pointers");
static_assert(sizeof(OfflineSpeakerSegmentationModelConfig) == 24);
static_assert(sizeof(SpeakerEmbeddingExtractorConfig) == 24);
static_assert(sizeof(FastClusteringConfig) == 8);
static_assert(sizeof(OfflineSpeakerDiarizationConfig) == 64);
static_assert(sizeof(OfflineSpeakerDiarizationSegment) == 12);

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

    // The speaker-embedding extractor on its own (one voice embedding of a stretch of audio).
    const SpeakerEmbeddingExtractor* (*create_extractor)(const SpeakerEmbeddingExtractorConfig*);
    void (*destroy_extractor)(const SpeakerEmbeddingExtractor*);
    std::int32_t (*extractor_dim)(const SpeakerEmbeddingExtractor*);
    const OnlineStream* (*extractor_create_stream)(const SpeakerEmbeddingExtractor*);
    void (*stream_accept_waveform)(const OnlineStream*, std::int32_t sample_rate,
                                   const float* samples, std::int32_t count);
    void (*stream_input_finished)(const OnlineStream*);
    std::int32_t (*extractor_is_ready)(const SpeakerEmbeddingExtractor*, const OnlineStream*);
    const float* (*extractor_compute)(const SpeakerEmbeddingExtractor*, const OnlineStream*);
    void (*extractor_destroy_embedding)(const float*);
    void (*destroy_stream)(const OnlineStream*);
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
    // Runs `body` and returns what the library (and the program) wrote to standard error
    // meanwhile.
    std::string capture_errors(const std::function<void()>& body) const;

private:
    Runtime() = default;
    Api api_{};
    std::shared_ptr<const platform::LibraryErrorOutput> errors_;
};

// Asks the library to read a configuration with distinctive values (and model paths that do not
// exist, so nothing is loaded) and to print it back, then compares that text with the values
// written. Throws RuntimeError when the library read anything else, i.e. when the declared
// layout is not the library's. Writes to standard error are collected while it runs.
void check_config_layout(const Runtime& runtime);

// The text the library prints for a configuration it has read (its own rendering).
std::string describe_config(const OfflineSpeakerDiarizationConfig& config);

}  // namespace clipwise::speech::sherpa
