/*
 * Turns a sequence of window scores into speech stretches measured in samples from the start of
 * the audio. `push` advances `tail_` by one window, asks `is_speech` for the current state, and
 * opens or closes a stretch when that state changes. `head_` marks how far back a new stretch may
 * reach, which keeps stretches from overlapping. Scores must arrive in order, with `finish` after
 * the last one.
 */
#include "core/speech/speech_gate.h"

#include <algorithm>
#include <cmath>

namespace clipwise::speech {

namespace {

constexpr float kLongStretchThreshold = 0.9f;
constexpr double kShortDipSeconds = 0.1;
constexpr float kHysteresis = 0.15f;

// Negative durations count as 0. At 16000 Hz, 250 ms gives 4000 samples.
std::size_t samples_of_ms(int ms, int sample_rate) {
    return static_cast<std::size_t>(std::max(ms, 0)) * static_cast<std::size_t>(sample_rate) / 1000;
}

}  // namespace

SpeechGate::SpeechGate(const VadOptions& options, int sample_rate)
    : threshold_(std::clamp(options.threshold, 0.01f, 0.99f)),
      min_silence_(samples_of_ms(options.min_silence_duration_ms, sample_rate)),
      min_speech_(samples_of_ms(options.min_speech_duration_ms, sample_rate)),
      max_speech_(static_cast<std::size_t>(
          std::llround(std::clamp(options.max_speech_duration_s, 1.0, 600.0) * sample_rate))),
      short_dip_(static_cast<std::size_t>(std::llround(kShortDipSeconds * sample_rate))) {}

bool SpeechGate::is_speech(float score, float threshold, std::size_t min_silence) {
    // The floor keeps the lower bound positive: a threshold of 0.1 gives 0.01, not -0.05.
    const float lower = std::max(threshold - kHysteresis, 0.01f);
    if (score > threshold) {
        silence_start_ = 0;
        if (triggered_) {
            return true;
        }
        // `push` has already advanced `tail_`, so it is at least 512 here and 0 can stand for
        // "none".
        if (candidate_start_ == 0) {
            candidate_start_ = tail_;
            return false;
        }
        if (tail_ - candidate_start_ < min_speech_) {
            return false;
        }
        triggered_ = true;
        return true;
    }
    if (!triggered_) {
        // A score exactly equal to the threshold leaves a pending candidate as it is.
        if (score < threshold) {
            candidate_start_ = 0;
            silence_start_ = 0;
        }
        return false;
    }
    if (score > lower) {
        return true;
    }
    // Triggered, and the score at or below the lower threshold.
    if (silence_start_ == 0) {
        silence_start_ = tail_;
    }
    if (tail_ - silence_start_ < min_silence) {
        return true;
    }
    candidate_start_ = 0;
    silence_start_ = 0;
    triggered_ = false;
    return false;
}

std::optional<SpeechChunk> SpeechGate::push(float score) {
    // A stretch held too long is closed at its next short dip.
    const bool held_long = tail_ - head_ > max_speech_;
    const float threshold = held_long ? kLongStretchThreshold : threshold_;
    const std::size_t min_silence = held_long ? short_dip_ : min_silence_;
    tail_ += kGateWindow;
    // With `min_speech_` at 4000 this is 2 * (512 + 64) + 4000 = 5152 samples.
    const std::size_t lead = 2 * (kGateWindow + kGateLookahead) + min_speech_;
    if (is_speech(score, threshold, min_silence)) {
        if (!start_) {
            start_ = std::max(tail_ > lead ? tail_ - lead : 0, head_);
        }
        return std::nullopt;
    }
    std::optional<SpeechChunk> ended;
    if (start_) {
        // Takes the silence back off the end, but never to before the start.
        const std::size_t end = std::max(tail_ > min_silence ? tail_ - min_silence : 0, *start_);
        if (end > *start_) {
            ended = SpeechChunk{*start_, end};
        }
        head_ = std::max(head_, end);
        start_.reset();
    } else {
        // Trails `tail_` by the lead, so a later onset can still reach back.
        head_ = std::max(head_, tail_ > lead ? tail_ - lead : 0);
    }
    return ended;
}

std::optional<SpeechChunk> SpeechGate::finish() {
    std::optional<SpeechChunk> open;
    if (start_ && tail_ > *start_) {
        open = SpeechChunk{*start_, tail_};
    }
    start_.reset();
    head_ = tail_;
    return open;
}

}  // namespace clipwise::speech
