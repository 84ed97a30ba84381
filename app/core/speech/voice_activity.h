#pragma once

// The voice-activity filter: Silero VAD (run by the ONNX Runtime beside the program)
// finds the stretches of speech in 16 kHz audio; each stretch is padded, only the stretches are
// decoded, and times found in the joined stretches are mapped back onto the original audio.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base/callbacks.h"
#include "core/speech/whisper_errors.h"

namespace clipwise::speech {

struct VadOptions {
    // A window scoring above this starts speech; speech ends when the score stays below
    // threshold - 0.15 for `min_silence_duration_ms`.
    float threshold = 0.5f;
    int min_speech_duration_ms = 0;      // shorter stretches are dropped
    int min_silence_duration_ms = 2000;  // shorter pauses do not end a stretch
    // A stretch that runs longer is closed at its next short dip (its neighbours are joined
    // again by the padding); it bounds the audio the detector holds at a time.
    double max_speech_duration_s = 30.0;
    int speech_pad_ms = 400;  // added on both sides of each stretch
};

// [start, end) in samples.
struct SpeechChunk {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const SpeechChunk&) const = default;
};

// The voice-activity model or its runtime cannot be used; the message says why.
class VoiceActivityError : public WhisperError {
public:
    using WhisperError::WhisperError;
};

// One pass of a speech detector over audio handed to it in pieces, in order.
class SpeechDetection {
public:
    virtual ~SpeechDetection() = default;
    // Takes the next samples; returns the stretches (unpadded, in order, in samples from the
    // start of the pass) that are known to have ended.
    virtual std::vector<SpeechChunk> feed(std::span<const float> samples) = 0;
    // The end of the audio: returns the stretches still open.
    virtual std::vector<SpeechChunk> finish() = 0;
};

// A speech detector.
class VoiceActivityModel {
public:
    virtual ~VoiceActivityModel() = default;
    // Starts a pass over audio that comes in pieces (a long recording need not be in memory).
    virtual std::unique_ptr<SpeechDetection> start_detection(const VadOptions& options) = 0;
    // The stretches of `audio` (16 kHz mono) that hold speech, in order and unpadded. The cancel
    // callable is polled about once per second of audio; nullopt after a stop request.
    std::optional<std::vector<SpeechChunk>> detect_speech(std::span<const float> audio,
                                                          const VadOptions& options,
                                                          const CancelFn& cancel);
};

// The Silero weights the program ships, beside its other built resources.
std::filesystem::path default_voice_activity_weights();

// Silero VAD with these weights on the ONNX Runtime. The weights must be the pinned file (its
// SHA-256 is checked on the bytes the runtime is then given). Throws VoiceActivityError when
// the runtime is missing or of another layout, or the weights are missing, different or refused.
std::unique_ptr<VoiceActivityModel> load_voice_activity_model(const std::filesystem::path& weights);

// Pads detected stretches by `speech_pad_ms` on both sides, within [0, total_samples); where
// two stretches are closer than two paddings, the pause between them is split in the middle.
std::vector<SpeechChunk> pad_speech_chunks(std::vector<SpeechChunk> chunks,
                                           std::size_t total_samples, const VadOptions& options,
                                           int sample_rate = 16000);

// Groups padded stretches, in order, into decoding windows holding at most `max_samples` of
// speech each, so that each window ends in a pause: a window takes whole stretches while they
// fit. When the next one does not, the window ends after the stretch followed by the longest
// pause (`pauses[i]`: the silence after stretch i before padding, in samples) among those that
// leave the window at least `min_fill` full; without pauses, before the stretch that does not
// fit. A stretch longer than a window is cut into parts of `max_samples` that each make a window.
std::vector<std::vector<SpeechChunk>> group_speech_windows(const std::vector<SpeechChunk>& chunks,
                                                           std::size_t max_samples,
                                                           std::span<const std::size_t> pauses = {},
                                                           std::size_t min_fill = 0);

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
    // The original times of a span [start, end) of the joined audio. Chunks with at most
    // `joinable_cut` seconds of silence cut out between them (none when they touch) make one
    // run, which a span may cover whole. A span over the border of two runs would cover the
    // silence cut out between them: it is placed in the run that holds most of it (the earlier
    // one on a tie), clipped to that run.
    std::pair<double, double> original_span(double start, double end,
                                            double joinable_cut = 0.0) const;
    const std::vector<SpeechChunk>& chunks() const { return chunks_; }

private:
    std::vector<SpeechChunk> chunks_;
    std::vector<std::size_t> joined_starts_;  // where each chunk begins in the joined audio
    int sample_rate_;
};

}  // namespace clipwise::speech
