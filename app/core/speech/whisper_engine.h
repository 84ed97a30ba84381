#pragma once

// The Whisper speech-recognition engine as the program uses it: load a model folder on a device
// with a compute type, then transcribe 16 kHz mono audio into timed segments that are produced
// lazily, a window or a batch of windows at a time, as the caller pulls them. The implementation
// runs the models with CTranslate2 (whisper_ctranslate2.cpp with whisper_window_plan,
// whisper_attempts and whisper_segments); callers see only this interface, so a
// caller's tests can put an engine of their own in its place.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/callbacks.h"
#include "core/base/transcript.h"
#include "core/speech/voice_activity.h"
#include "core/speech/whisper_errors.h"

namespace clipwise::speech {

struct WhisperLoadOptions {
    // A CTranslate2 Whisper model folder: model.bin, config.json and a vocabulary
    // (vocabulary.json, vocabulary.txt or tokenizer.json), optionally preprocessor_config.json.
    std::filesystem::path model_dir;
    std::string device = "cpu";  // "cpu" or "cuda"
    int device_index = 0;
    // A runtime compute type: "int8", "int8_float32", "int8_float16", "int8_bfloat16", "int16",
    // "float16", "bfloat16", "float32", or "default" (as the model was saved), in any case.
    std::string compute_type = "default";
    int cpu_threads = 0;  // 0: automatic_cpu_threads()
    // Silero VAD weights for the voice-activity filter (default_voice_activity_weights() is the
    // shipped file); empty, or a filter that cannot run (logged), means all audio is decoded
    // (the run info says so).
    std::filesystem::path vad_weights;
};

struct WhisperTranscribeOptions {
    // Language code ("en", "de", ...); absent: detected from the first window on multilingual
    // models, "en" on English-only ones.
    std::optional<std::string> language;
    int beam_size = 5;
    // Speech windows encoded and decoded together. Batches are faster on long recordings; the
    // first window is always decoded alone so that the first segment is not late. 1 decodes one
    // window after another, each with the text of the windows before it as context. 0 chooses
    // automatic_batch_size() for the model's threads.
    int batch_size = 0;
    // Skip non-speech stretches before decoding (see voice_activity.h).
    bool vad_filter = true;
    VadOptions vad;

    // Decoding is retried at the next temperature when its text repeats itself too much
    // (compression ratio above the threshold) or its average log-probability is too low; a window
    // the model thinks silent (no-speech probability above the threshold with a low
    // log-probability) is skipped. Temperatures above zero sample `best_of` candidates.
    std::vector<float> temperatures{0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    int best_of = 5;
    float patience = 1.0f;
    float length_penalty = 1.0f;
    float repetition_penalty = 1.0f;
    int no_repeat_ngram_size = 0;
    std::optional<double> compression_ratio_threshold = 2.4;
    std::optional<double> log_prob_threshold = -1.0;
    std::optional<double> no_speech_threshold = 0.6;
    // The text of earlier windows is given to the decoder as context, until a window needed a
    // temperature above `prompt_reset_on_temperature`.
    bool condition_on_previous_text = true;
    float prompt_reset_on_temperature = 0.5f;
    bool suppress_blank = true;
    // The first timestamp of a window may be at most this many 0.02 s steps in.
    int max_initial_timestamp_index = 50;
    // Times every word of each decoded window against the audio (see word_alignment.h); costs
    // one more decoder pass per window.
    bool word_timestamps = true;

    // Polled before each window and each retry; true ends the sequence early.
    CancelFn cancel;
};

struct WhisperSegment {
    int id = 0;
    double start = 0.0;  // seconds in the original audio
    double end = 0.0;
    std::string text;  // as decoded, usually with a leading space
    float temperature = 0.0f;
    double avg_logprob = 0.0;
    double compression_ratio = 0.0;
    double no_speech_prob = 0.0;
    // Each word with its times in the original audio, inside [start, end]; absent when word
    // timings were off or could not be computed.
    std::optional<std::vector<Word>> words;
};

struct WhisperRunInfo {
    std::string language;               // detected or forced code
    double language_probability = 1.0;  // 1 when forced
    double duration = 0.0;              // seconds of audio given
    double duration_after_vad = 0.0;    // seconds actually decoded
    bool vad_applied = false;           // false when the filter was off or not available
};

// The segments of one run, decoded on demand: each `next()` decodes further windows until one
// yields a segment. Not thread-safe; one consumer.
class WhisperSegmentStream {
public:
    virtual ~WhisperSegmentStream() = default;
    virtual const WhisperRunInfo& info() const = 0;
    // The next segment, or nullopt at the end of the audio or after a stop request.
    virtual std::optional<WhisperSegment> next() = 0;
    // True when the sequence ended because the cancel callable asked for it.
    virtual bool stopped() const = 0;
};

class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;
    // Reads a WAV file (16 kHz; several channels are averaged). Throws WhisperAudioError.
    virtual std::unique_ptr<WhisperSegmentStream> transcribe(
        const std::filesystem::path& audio, const WhisperTranscribeOptions& options) = 0;
    // 16 kHz mono samples in [-1, 1].
    virtual std::unique_ptr<WhisperSegmentStream> transcribe(
        std::vector<float> samples, const WhisperTranscribeOptions& options) = 0;

    virtual std::string device() const = 0;
    // The compute type the runtime actually uses (it may differ from the requested one).
    virtual std::string compute_type() const = 0;
    virtual bool multilingual() const = 0;
    // True when the voice-activity filter can run in this build with the given weights.
    virtual bool voice_activity_available() const = 0;
    // False for a model that cannot time words (its segments then come without them).
    virtual bool word_timings_available() const { return true; }
};

// The intra-op threads a CPU engine runs when none are asked for: the processors this process
// may use (its affinity), at most 4. Whisper's matrix products on one window or a batch are too
// small to keep more threads busy: on a 15-core machine a 69-second clip took 7.6 s and 27 CPU
// seconds on 15 threads, where a peer on CTranslate2's default of 4 took 3.0 s and 11 CPU
// seconds; more threads only burn cores that other programs need.
int automatic_cpu_threads();

// The speech windows decoded together when none are asked for: one per engine thread, at least
// two. Each window of a batch holds its beams' attention keys and values over the whole encoded
// window, about 60 MB with the tiny model and its five beams; on two cores a 5-minute talk took
// the same 25 s at batches of 2, 3, 4 and 8, with a peak of 356, 446, 520 and 759 MB.
int automatic_batch_size(int cpu_threads);

// Loads a model with CTranslate2. Throws WhisperModelError (folder incomplete, unreadable, or
// the runtime refused it, with the runtime's reason).
std::unique_ptr<WhisperEngine> load_whisper_engine(const WhisperLoadOptions& options);

// The number of CUDA devices the runtime can use (0 when it was built without CUDA).
int whisper_cuda_device_count();

// True when the runtime can compute on the CPU here: a tiny matrix product runs and gives the
// right answer. A runtime built without a matrix-product backend loads but fails this check.
// Never throws.
bool whisper_runtime_works();

// Drains a stream: each segment goes to `on_segment` as soon as it is decoded; returns them all.
std::vector<WhisperSegment> collect_segments(
    WhisperSegmentStream& stream,
    const std::function<void(const WhisperSegment&)>& on_segment = {});

}  // namespace clipwise::speech
