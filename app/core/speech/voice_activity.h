#pragma once

// The voice-activity filter: a model scores short windows of 16 kHz audio with a speech
// probability; the scores become speech chunks (with hysteresis, minimum lengths and padding);
// only the chunks are decoded, and times found in the joined chunks are mapped back onto the
// original audio.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace clipwise::speech {

struct VadOptions {
    float threshold = 0.5f;  // a window at or above this starts or continues speech
    // Speech ends only below this; negative means threshold - 0.15.
    float neg_threshold = -1.0f;
    int min_speech_duration_ms = 0;  // shorter chunks are dropped
    double max_speech_duration_s = std::numeric_limits<double>::infinity();  // longer are split
    int min_silence_duration_ms = 2000;  // shorter pauses do not end a chunk
    int speech_pad_ms = 400;             // added on both sides of each chunk
};

// [start, end) in samples.
struct SpeechChunk {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const SpeechChunk&) const = default;
};

// A speech-probability model (Silero VAD).
class VoiceActivityModel {
public:
    virtual ~VoiceActivityModel() = default;
    // Samples per scored window.
    virtual int window_samples() const = 0;
    // One probability per window of `audio` (16 kHz mono); the last window is zero-padded.
    virtual std::vector<float> speech_probabilities(std::span<const float> audio) = 0;
};

// The model for the weights, or nullptr when this build has no runtime that can run them: the
// ONNX runtime is not linked into the core library yet, so today the answer is always nullptr
// and callers transcribe all audio.
std::unique_ptr<VoiceActivityModel> load_voice_activity_model(const std::filesystem::path& weights);

// Speech chunks from per-window probabilities (window i covers samples
// [i * window_samples, (i + 1) * window_samples)).
std::vector<SpeechChunk> speech_chunks(std::span<const float> probabilities, int window_samples,
                                       std::size_t total_samples, const VadOptions& options,
                                       int sample_rate = 16000);

// The chunks joined end to end, and the way back from a time in the joined audio to the
// original one.
class SpeechTimeline {
public:
    SpeechTimeline(std::vector<SpeechChunk> chunks, int sample_rate = 16000);
    // The samples of all chunks, in order.
    std::vector<float> gather(std::span<const float> audio) const;
    // The original time of `seconds` in the joined audio. A time that falls exactly on the
    // border of two chunks belongs to the earlier chunk when it is a segment's end
    // (`is_end`), to the later one when it is a start.
    double original_time(double seconds, bool is_end) const;
    const std::vector<SpeechChunk>& chunks() const { return chunks_; }

private:
    std::vector<SpeechChunk> chunks_;
    std::vector<std::size_t> joined_starts_;  // where each chunk begins in the joined audio
    int sample_rate_;
};

}  // namespace clipwise::speech
