#pragma once

// Speech windows for batched decoding: planned from whole stretches as the detector runs ahead.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include "core/base/callbacks.h"
#include "core/speech/log_mel.h"
#include "core/speech/voice_activity.h"
#include "core/speech/wav_reader.h"
#include "core/speech/whisper_engine.h"

namespace clipwise::speech {

// Each window holds at most this much speech when windows are decoded in batches: the model's
// whole window.
inline constexpr std::size_t kBatchWindowSamples = 30 * kWhisperSampleRate;

// A run's audio: samples in memory, or a 16 kHz 16-bit mono WAV file read where needed, so that
// a long recording is never held whole.
class AudioSource {
public:
    explicit AudioSource(std::vector<float> samples);
    // Throws WhisperAudioError when the file cannot be opened.
    AudioSource(const std::filesystem::path& path, const WavInfo& info);

    std::size_t size() const { return size_; }

    // Samples [first, first + count), fewer at the end of the audio. Throws WhisperAudioError.
    std::vector<float> read(std::size_t first, std::size_t count);

    // All samples, handed over (the source is empty afterwards).
    std::vector<float> take_all();

private:
    std::vector<float> samples_;
    std::ifstream file_;
    std::uint64_t data_offset_ = 0;
    std::size_t size_ = 0;
};

// The features of the first 30 seconds of `samples`, padded with silence as a whole window of the
// model is, written at `out` (mel_bins x kWhisperWindowFrames values).
void window_features(std::span<const float> samples, int mel_bins, float* out);

// The next windows of a batch: their features side by side, each one's speech joined, and the
// timeline that maps its time back onto the recording.
struct WindowBatch {
    std::vector<float> features;
    std::vector<SpeechTimeline> timelines;
    std::vector<std::vector<float>> samples;
};

// The windows of a run, planned as the speech detector reads the audio ahead of the decoding.
// A window is made of whole stretches of speech, so windows can be decoded independently of one
// another; the detector runs only as far ahead as the next batch needs.
class WindowPlan {
public:
    // `vad` as asked; short pauses then end a stretch here, so that a window ends between
    // sentences (a stretch cut at the window's length would split a sentence, often a word).
    WindowPlan(AudioSource& source, VoiceActivityModel& detector, const VadOptions& vad);

    // Runs the detector until `wanted` windows past the ones taken are settled, or the audio
    // ends. False on a stop request.
    bool run_ahead(std::size_t wanted, const CancelFn& cancel);

    bool more() const { return !detection_done_ || next_window_ < windows_.size(); }
    bool at_start() const { return next_window_ == 0; }
    // Settled windows not taken yet.
    std::size_t ready() const { return windows_.size() - next_window_; }
    // Seconds of speech in the settled windows.
    double speech_seconds() const { return speech_seconds_; }

    // The next `count` settled windows (not taken until `take`).
    WindowBatch prepare(std::size_t count, int mel_bins);
    void take(std::size_t count) { next_window_ += count; }

private:
    void plan_windows();

    AudioSource& source_;
    VadOptions vad_;
    std::unique_ptr<SpeechDetection> detection_;
    std::vector<SpeechChunk> speech_;
    std::size_t detected_until_ = 0;
    bool detection_done_ = false;
    std::vector<std::vector<SpeechChunk>> windows_;
    std::size_t next_window_ = 0;
    double speech_seconds_ = 0.0;
};

}  // namespace clipwise::speech
