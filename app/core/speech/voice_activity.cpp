#include "core/speech/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace clipwise::speech {

std::unique_ptr<VoiceActivityModel> load_voice_activity_model(const std::filesystem::path&) {
    return nullptr;
}

std::vector<SpeechChunk> speech_chunks(std::span<const float> probabilities, int window_samples,
                                       std::size_t total_samples, const VadOptions& options,
                                       int sample_rate) {
    const auto window = static_cast<std::size_t>(window_samples);
    const float neg_threshold = options.neg_threshold >= 0.0f
                                    ? options.neg_threshold
                                    : std::max(options.threshold - 0.15f, 0.01f);
    const auto per_ms = static_cast<double>(sample_rate) / 1000.0;
    const auto min_speech = static_cast<std::size_t>(per_ms * options.min_speech_duration_ms);
    const auto pad = static_cast<std::size_t>(per_ms * options.speech_pad_ms);
    const auto min_silence = static_cast<std::size_t>(per_ms * options.min_silence_duration_ms);
    // When a chunk runs too long, it is cut at the last pause of at least 98 ms, if any.
    const auto min_silence_at_max_speech = static_cast<std::size_t>(per_ms * 98);
    const double max_speech_value =
        static_cast<double>(sample_rate) * options.max_speech_duration_s -
        static_cast<double>(window) - 2.0 * static_cast<double>(pad);
    const bool limit_length = std::isfinite(max_speech_value);
    const auto max_speech =
        limit_length ? static_cast<std::size_t>(std::max(max_speech_value, 0.0)) : std::size_t{0};

    std::vector<SpeechChunk> chunks;
    bool triggered = false;
    SpeechChunk current;
    std::size_t temp_end = 0;    // where the current pause began (0: no pause)
    std::size_t prev_end = 0;    // the last pause long enough to cut at
    std::size_t next_start = 0;  // where speech resumed after that pause

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const std::size_t position = window * i;
        if (p >= options.threshold && temp_end != 0) {
            temp_end = 0;
            if (next_start < prev_end) {
                next_start = position;
            }
        }
        if (p >= options.threshold && !triggered) {
            triggered = true;
            current.start = position;
            continue;
        }
        if (triggered && limit_length && position - current.start > max_speech) {
            if (prev_end != 0) {
                current.end = prev_end;
                chunks.push_back(current);
                if (next_start < prev_end) {
                    triggered = false;
                } else {
                    current.start = next_start;
                }
            } else {
                current.end = position;
                chunks.push_back(current);
                triggered = false;
            }
            prev_end = next_start = temp_end = 0;
            continue;
        }
        if (p < neg_threshold && triggered) {
            if (temp_end == 0) {
                temp_end = position;
            }
            if (position - temp_end > min_silence_at_max_speech) {
                prev_end = temp_end;
            }
            if (position - temp_end < min_silence) {
                continue;
            }
            current.end = temp_end;
            if (current.end - current.start > min_speech) {
                chunks.push_back(current);
            }
            prev_end = next_start = temp_end = 0;
            triggered = false;
        }
    }
    if (triggered && total_samples > current.start && total_samples - current.start > min_speech) {
        current.end = total_samples;
        chunks.push_back(current);
    }

    // Padding: each chunk grows by `pad` on both sides; where two chunks would overlap, the pause
    // between them is split in the middle.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto& chunk = chunks[i];
        if (i == 0) {
            chunk.start = chunk.start > pad ? chunk.start - pad : 0;
        }
        if (i + 1 < chunks.size()) {
            auto& following = chunks[i + 1];
            const std::size_t silence = following.start - chunk.end;
            if (silence < 2 * pad) {
                chunk.end += silence / 2;
                following.start -= silence / 2;
            } else {
                chunk.end = std::min(total_samples, chunk.end + pad);
                following.start = following.start > pad ? following.start - pad : 0;
            }
        } else {
            chunk.end = std::min(total_samples, chunk.end + pad);
        }
    }
    return chunks;
}

SpeechTimeline::SpeechTimeline(std::vector<SpeechChunk> chunks, int sample_rate)
    : chunks_(std::move(chunks)), sample_rate_(sample_rate) {
    std::size_t joined = 0;
    for (const auto& chunk : chunks_) {
        joined_starts_.push_back(joined);
        joined += chunk.end - chunk.start;
    }
}

std::vector<float> SpeechTimeline::gather(std::span<const float> audio) const {
    std::vector<float> joined;
    for (const auto& chunk : chunks_) {
        const auto end = std::min(chunk.end, audio.size());
        if (chunk.start < end) {
            joined.insert(joined.end(), audio.begin() + static_cast<std::ptrdiff_t>(chunk.start),
                          audio.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return joined;
}

double SpeechTimeline::original_time(double seconds, bool is_end) const {
    if (chunks_.empty()) {
        return seconds;
    }
    const double sample = std::max(0.0, seconds * sample_rate_);
    // The chunk whose joined range holds the sample; a border sample goes to the earlier chunk
    // for ends and to the later one for starts.
    std::size_t index = 0;
    for (std::size_t i = 1; i < chunks_.size(); ++i) {
        const auto border = static_cast<double>(joined_starts_[i]);
        if (is_end ? sample > border : sample >= border) {
            index = i;
        }
    }
    const double offset =
        static_cast<double>(chunks_[index].start) - static_cast<double>(joined_starts_[index]);
    return (sample + offset) / sample_rate_;
}

}  // namespace clipwise::speech
