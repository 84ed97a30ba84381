// Decoding attempts for Whisper windows: temperature fallback, its checks and its seeded sampling.

#include "core/speech/whisper_attempts.h"

#include <ctranslate2/ops/concat.h>
#include <ctranslate2/random.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "core/base/callbacks.h"
#include "core/speech/whisper_decoding.h"

namespace clipwise::speech {

namespace {

namespace ct2 = ctranslate2;

std::vector<float> attempt_temperatures(const WhisperTranscribeOptions& options) {
    return options.temperatures.empty() ? std::vector<float>{0.0f} : options.temperatures;
}

ct2::models::WhisperOptions decoding_options(const WhisperTranscribeOptions& options,
                                             float temperature) {
    ct2::models::WhisperOptions decode;
    if (temperature > 0.0f) {
        decode.beam_size = 1;
        decode.num_hypotheses = static_cast<std::size_t>(std::max(1, options.best_of));
        decode.sampling_topk = 0;
        decode.sampling_temperature = temperature;
    } else {
        decode.beam_size = static_cast<std::size_t>(std::max(1, options.beam_size));
        decode.num_hypotheses = 1;
    }
    decode.patience = options.patience;
    decode.length_penalty = options.length_penalty;
    decode.repetition_penalty = options.repetition_penalty;
    decode.no_repeat_ngram_size = static_cast<std::size_t>(options.no_repeat_ngram_size);
    decode.max_length = kMaxDecodeLength;
    decode.return_scores = true;
    decode.return_no_speech_prob = true;
    decode.suppress_blank = options.suppress_blank;
    decode.max_initial_timestamp_index =
        static_cast<std::size_t>(std::max(0, options.max_initial_timestamp_index));
    return decode;
}

// The seed of one attempt at one window (named by where its audio starts): the same window gets
// the same draws on every run, whatever was decoded before it.
std::uint32_t sampling_seed(std::size_t window_key, std::size_t attempt) {
    std::uint64_t x = (static_cast<std::uint64_t>(window_key) << 8) ^ attempt;
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
}

bool needs_fallback(const WhisperTranscribeOptions& options, const WindowResult& result) {
    if (options.compression_ratio_threshold &&
        result.compression_ratio > *options.compression_ratio_threshold) {
        return true;
    }
    if (options.log_prob_threshold && result.avg_logprob < *options.log_prob_threshold) {
        // A silent window is not retried: it will be skipped.
        const bool silent =
            options.no_speech_threshold && result.no_speech_prob > *options.no_speech_threshold;
        return !silent;
    }
    return false;
}

// When every attempt failed a check: the most likely one that does not loop, else the last one.
WindowResult best_attempt(std::vector<WindowResult> attempts,
                          const WhisperTranscribeOptions& options) {
    if (attempts.empty()) {
        return WindowResult{};
    }
    const WindowResult* best = nullptr;
    for (const auto& attempt : attempts) {
        const bool loops = options.compression_ratio_threshold &&
                           attempt.compression_ratio > *options.compression_ratio_threshold;
        if (!loops && (!best || attempt.avg_logprob > best->avg_logprob)) {
            best = &attempt;
        }
    }
    return best ? *best : std::move(attempts.back());
}

}  // namespace

// A window the model thinks holds no speech: it yields no segments.
bool is_silent(const WhisperTranscribeOptions& options, const WindowResult& result) {
    return options.no_speech_threshold && result.no_speech_prob > *options.no_speech_threshold &&
           !(options.log_prob_threshold && result.avg_logprob > *options.log_prob_threshold);
}

// One attempt at a batch of encoded windows, each with its prompt; `keys` name the windows for
// the sampling seed.
std::vector<WindowResult> WindowDecoder::attempt(const ct2::StorageView& encoded,
                                                 std::vector<std::vector<std::size_t>> prompts,
                                                 const std::vector<std::size_t>& keys,
                                                 std::size_t attempt_index) const {
    const float temperature = attempt_temperatures(options_)[attempt_index];
    const auto decode = decoding_options(options_, temperature);
    std::vector<ct2::models::WhisperGenerationResult> generated;
    if (temperature > 0.0f) {
        // Sampling draws from the model worker's own generator, reseeded on that thread just
        // before the run.
        const std::uint32_t seed = sampling_seed(keys.front(), attempt_index);
        generated = guarded([&] {
            return whisper_
                .post<std::vector<ct2::models::WhisperGenerationResult>>(
                    [&](ct2::models::WhisperReplica& replica) {
                        ct2::get_random_generator().seed(seed);
                        return replica.generate(encoded, prompts, decode);
                    })
                .get();
        });
    } else {
        generated = guarded([&] {
            std::vector<ct2::models::WhisperGenerationResult> results;
            for (auto& future : whisper_.generate(encoded, std::move(prompts), decode)) {
                results.push_back(future.get());
            }
            return results;
        });
    }
    std::vector<WindowResult> results;
    for (auto& one : generated) {
        WindowResult result;
        result.temperature = temperature;
        result.no_speech_prob = one.no_speech_prob;
        if (!one.sequences_ids.empty()) {
            // Hypotheses come sorted by score, the best first.
            result.tokens = std::move(one.sequences_ids.front());
            const double length = static_cast<double>(result.tokens.size());
            const double score = one.scores.empty() ? 0.0 : one.scores.front();
            // The runtime divides the summed log-probability by length^penalty; the average
            // counts the end-of-text token too.
            const double summed = score * std::pow(std::max(length, 1.0), options_.length_penalty);
            result.avg_logprob = summed / (length + 1.0);
            result.compression_ratio = compression_ratio(tokenizer_.decode(result.tokens));
        }
        results.push_back(std::move(result));
    }
    return results;
}

std::optional<std::vector<WindowResult>> WindowDecoder::decode(
    const ct2::StorageView& encoded, const std::vector<const ct2::StorageView*>& windows,
    const std::vector<std::size_t>& keys, std::vector<std::vector<std::size_t>> prompts) const {
    const std::size_t count = windows.size();
    std::vector<WindowResult> results(count);
    std::vector<std::vector<WindowResult>> failed(count);
    std::vector<std::size_t> open(count);
    std::iota(open.begin(), open.end(), std::size_t{0});
    const std::size_t attempts = attempt_temperatures(options_).size();
    for (std::size_t index = 0; index < attempts && !open.empty(); ++index) {
        if (index > 0 && cancel_requested(options_.cancel)) {
            return std::nullopt;
        }
        ct2::StorageView batch;
        std::vector<std::size_t> open_keys;
        std::vector<const ct2::StorageView*> parts;
        for (std::size_t i : open) {
            open_keys.push_back(keys[i]);
            parts.push_back(windows[i]);
        }
        if (open.size() == count) {
            batch = encoded;
        } else {
            guarded([&] { ct2::ops::Concat(0)(parts, batch); });
        }
        std::vector<std::vector<std::size_t>> open_prompts;
        for (std::size_t i : open) {
            open_prompts.push_back(prompts[i]);
        }
        auto outputs = attempt(batch, std::move(open_prompts), open_keys, index);
        std::vector<std::size_t> still_open;
        for (std::size_t k = 0; k < open.size(); ++k) {
            const std::size_t i = open[k];
            if (needs_fallback(options_, outputs[k])) {
                failed[i].push_back(std::move(outputs[k]));
                still_open.push_back(i);
            } else {
                results[i] = std::move(outputs[k]);
            }
        }
        open = std::move(still_open);
    }
    for (std::size_t i : open) {
        results[i] = best_attempt(std::move(failed[i]), options_);
    }
    return results;
}

}  // namespace clipwise::speech
