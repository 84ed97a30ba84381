#pragma once

// Turns the speech scores of a detector into stretches of speech. The detector scores audio in
// windows of `kGateWindow` samples, each seeing `kGateLookahead` samples of the next one; the
// gate takes the scores in order and says where speech starts and ends:
// - speech starts at a window scoring above the threshold (after `min_speech` samples of such
//   windows); the stretch begins two scored windows and `min_speech` samples before the window
//   that confirmed it, so that the onset the detector needed to hear is kept;
// - it goes on while the scores stay above the threshold minus 0.15, and ends after they stay
//   below the threshold for `min_silence` samples; the stretch ends where that silence began;
// - a stretch held longer than `max_speech` samples is closed at its next short dip: from then
//   on a score below 0.9 for a tenth of a second ends it.

#include <cstddef>
#include <optional>

#include "core/speech/voice_activity.h"

namespace clipwise::speech {

inline constexpr std::size_t kGateWindow = 512;
inline constexpr std::size_t kGateLookahead = 64;

class SpeechGate {
public:
    explicit SpeechGate(const VadOptions& options, int sample_rate = 16000);

    // The score of the next window; a stretch that this window ended, if any.
    std::optional<SpeechChunk> push(float score);
    // The end of the audio: the stretch still open, if any.
    std::optional<SpeechChunk> finish();

private:
    bool is_speech(float score, float threshold, std::size_t min_silence);

    float threshold_;
    std::size_t min_silence_;
    std::size_t min_speech_;
    std::size_t max_speech_;
    std::size_t short_dip_;

    std::size_t head_ = 0;  // earliest sample a stretch may still start at
    std::size_t tail_ = 0;
    std::optional<std::size_t> start_;  // of the stretch being reported
    bool triggered_ = false;
    std::size_t candidate_start_ = 0;  // 0: none
    std::size_t silence_start_ = 0;    // 0: none
};

}  // namespace clipwise::speech
